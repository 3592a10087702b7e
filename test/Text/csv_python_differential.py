#!/usr/bin/env python3
"""Reads generated RFC 4180 files with VLCSVReader (through VLCSVReaderDump)
and with Python's csv module and compares every record and field; compares
`orvvl-csv count` with the totals Python finds.

usage: csv_python_differential.py DUMP TOOL WORKDIR [EMULATOR]
"""
import csv
import os
import random
import subprocess
import sys

PIECES = ["", "a", "Zürich", "Ærø", "日本語", "😀", ",", ";", "\t", "|", '"', "'", "\r", "\n", "\r\n", " ",
          "x y", "1,5", "Straße \"Nord\"", "\u00a0", "\ufeff"]


def random_rows(rng):
    rows = []
    width = rng.randint(1, 6)
    for _ in range(rng.randint(0, 60)):
        if rng.random() < 0.05:
            rows.append([])
            continue
        n = width if rng.random() < 0.8 else rng.randint(1, 8)
        rows.append(["".join(rng.choice(PIECES) for _ in range(rng.randint(0, 4))) for _ in range(n)])
    return rows


def main():
    dump, tool, work = sys.argv[1:4]
    emulator = sys.argv[4:] if len(sys.argv) > 4 and sys.argv[4] else []
    os.makedirs(work, exist_ok=True)
    rng = random.Random(4180)
    failures = 0
    files = 0
    for round_ in range(120):
        delimiter = rng.choice([",", ";", "\t", "|"])
        terminator = rng.choice(["\r\n", "\n"])
        quoting = rng.choice([csv.QUOTE_MINIMAL, csv.QUOTE_ALL])
        rows = random_rows(rng)
        path = os.path.join(work, "table-%d.csv" % round_)
        with open(path, "w", encoding="utf-8", newline="") as f:
            writer = csv.writer(f, delimiter=delimiter, lineterminator=terminator, quoting=quoting)
            writer.writerows(rows)
            if rng.random() < 0.3 and rows and rows[-1]:
                f.write("tail")  # a last record without a line end
        with open(path, encoding="utf-8", newline="") as f:
            expected = list(csv.reader(f, delimiter=delimiter, strict=True))
        out = path + ".dump"
        result = subprocess.run(emulator + [dump, delimiter, path, out], capture_output=True, timeout=120)
        files += 1
        if result.returncode != 0:
            print("%s: VLCSVReaderDump failed: %s" % (path, result.stderr.decode(errors="replace")))
            failures += 1
            continue
        actual = []
        with open(out, "rb") as f:
            for line in f.read().decode().split("\n")[:-1]:
                parts = line.rstrip("\r").split(" ")
                count = int(parts[0])
                fields = [bytes.fromhex(p).decode("utf-8") for p in parts[1:]] if count else []
                if len(fields) != count:
                    fields = [""] * count
                actual.append(fields)
        if actual != expected:
            for i, (a, e) in enumerate(zip(actual, expected)):
                if a != e:
                    print("%s: record %d: VLCSVReader %r, Python %r" % (path, i, a, e))
                    break
            else:
                print("%s: %d records from VLCSVReader, %d from Python" % (path, len(actual), len(expected)))
            failures += 1
            continue
        count = subprocess.run(emulator + [tool, "count", "--delimiter", delimiter, path], capture_output=True,
                               timeout=120)
        line = "records %d fields %d" % (len(expected), sum(len(r) for r in expected))
        if count.returncode != 0 or count.stdout.decode().strip() != line:
            print("%s: orvvl-csv count printed %r, Python counts %r" % (path, count.stdout.decode(), line))
            failures += 1
        os.remove(out)
        if failures == 0:
            os.remove(path)
    print("compared %d files with Python %s's csv module: %d differ" % (files, sys.version.split()[0], failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

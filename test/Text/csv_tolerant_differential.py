#!/usr/bin/env python3
"""Reads generated malformed CSV texts with VLCSVReader in tolerant mode
(through VLCSVReaderDump) and with Python's csv.reader in its default dialect
(with the same delimiter) and compares every record and field. The texts mix
stray quotes inside fields, text after closing quotes, unclosed quotes, inch
marks, doubled quotes and every kind of line break.

usage: csv_tolerant_differential.py DUMP WORKDIR [EMULATOR]
"""
import csv
import io
import os
import random
import subprocess
import sys

PIECES = ["a", "Zürich", "日本語", "😀", " ", "x y", "5\"", "\"", "\"\"", "\"a\"", "\"a,b\"", "\"x\"y", "'",
          "\r", "\n", "\r\n", "1,5", "he said:\"wonderful.\"", "12\" pipe", "\u00a0", "\t"]


def random_text(rng, delimiter):
    parts = []
    for _ in range(rng.randint(0, 80)):
        r = rng.random()
        if r < 0.25:
            parts.append(delimiter)
        elif r < 0.35:
            parts.append(rng.choice(["\n", "\r\n", "\r"]))
        else:
            parts.append(rng.choice(PIECES).replace(",", delimiter))
    return "".join(parts)


def main():
    dump, work = sys.argv[1:3]
    emulator = sys.argv[3:] if len(sys.argv) > 3 and sys.argv[3] else []
    os.makedirs(work, exist_ok=True)
    csv.field_size_limit(1 << 30)
    rng = random.Random(2028)
    failures = 0
    rounds = 300
    for round_ in range(rounds):
        delimiter = rng.choice([",", ";", "\t", "|"])
        text = random_text(rng, delimiter)
        expected = list(csv.reader(io.StringIO(text, newline=""), delimiter=delimiter))
        path = os.path.join(work, "malformed-%d.csv" % round_)
        with open(path, "wb") as f:
            f.write(text.encode("utf-8"))
        out = path + ".dump"
        buffer_size = str(rng.choice([1, 2, 3, 7, 64, 4096]))
        result = subprocess.run(emulator + [dump, delimiter, path, out, "tolerant", buffer_size], capture_output=True,
                                timeout=120)
        if result.returncode != 0:
            print("%s: VLCSVReaderDump failed: %s" % (path, result.stderr.decode(errors="replace")))
            failures += 1
            continue
        actual = []
        with open(out, "rb") as f:
            for line in f.read().decode().split("\n")[:-1]:
                parts = line.split(" ")
                count = int(parts[0])
                fields = [bytes.fromhex(p).decode("utf-8") for p in parts[1:]] if count else []
                actual.append(fields)
        os.remove(out)
        if actual != expected:
            for i, (a, e) in enumerate(zip(actual, expected)):
                if a != e:
                    print("%s (buffer %s): record %d: VLCSVReader %r, Python %r" % (path, buffer_size, i, a, e))
                    break
            else:
                print("%s: %d records from VLCSVReader, %d from Python" % (path, len(actual), len(expected)))
            failures += 1
            continue
        os.remove(path)
    print("compared %d malformed texts with Python %s's csv module: %d differ" %
          (rounds, sys.version.split()[0], failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

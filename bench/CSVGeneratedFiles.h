// The generated CSV files that the CSV reading benchmarks share, written in
// 1 MiB pieces until at least `target` bytes: "mixed" (quoted UTF-8 names
// with commas, 10 % of the records with doubled quotes, 2 % with a line break
// inside quotes) and "numeric" (12 unquoted numeric columns). Both are the
// same on every run (fixed seeds). And the memchr line count the benchmarks
// measure the readers against.
#ifndef ORVVL_BENCH_CSVGENERATEDFILES_H
#define ORVVL_BENCH_CSVGENERATEDFILES_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace csvbench {

// ORVVL_BENCH_CSV_MB MiB, or `defaultMiB` MiB when it is unset or 0.
inline std::uint64_t targetBytes(std::uint64_t defaultMiB) {
  const char* megabytes = std::getenv("ORVVL_BENCH_CSV_MB");  // NOLINT(concurrency-mt-unsafe)
  const std::uint64_t value = megabytes != nullptr ? std::strtoull(megabytes, nullptr, 10) : 0;
  return (value != 0 ? value : defaultMiB) << 20;
}

// Writes `text` out and empties it once it holds more than 1 MiB, adding
// what it wrote to `written`.
inline void writeFullPiece(std::ofstream& out, std::string& text, std::uint64_t& written) {
  if (text.size() > (1U << 20)) {
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    written += text.size();
    text.clear();
  }
}

inline void writeMixed(std::ofstream& out, std::uint64_t target) {
  const char* const first[] = {"Anna", "Jürgen", "Zoë", "Łukasz", "太郎", "Søren", "José", "Ilse", "Björn", "Åsa"};
  const char* const last[] = {"Müller", "Schröder", "Weiß",   "Østergård", "山田",
                              "García", "Nowak",    "Dvořák", "O'Brien",   "Lefèvre"};
  const char* const cities[] = {"Köln", "München", "東京", "Zürich", "Kraków", "São Paulo", "Paris", "Århus"};
  std::mt19937 random(2027);
  std::string text = "id,name,city,comment,amount,date\n";
  std::uint64_t written = 0;
  for (std::uint64_t id = 0; written < target; ++id) {
    text += std::to_string(id);
    text += ",\"";
    text += last[random() % 10];
    text += ", ";
    text += first[random() % 10];
    text += "\",";
    text += cities[random() % 8];
    const unsigned kind = random() % 100;
    if (kind < 10) {
      text += R"(,"a ""quoted"" word, and more",)";
    } else if (kind < 12) {
      text += ",\"first line\nsecond line\",";
    } else {
      text += ",plain comment text,";
    }
    text += std::to_string(random() % 1000000);
    text += '.';
    text += std::to_string(random() % 100);
    text += ",2027-01-";
    text += std::to_string(1 + random() % 28);
    text += '\n';
    writeFullPiece(out, text, written);
  }
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

inline void writeNumeric(std::ofstream& out, std::uint64_t target) {
  std::mt19937 random(2028);
  std::string text = "c0,c1,c2,c3,c4,c5,c6,c7,c8,c9,c10,c11\n";
  std::uint64_t written = 0;
  for (std::uint64_t id = 0; written < target; ++id) {
    text += std::to_string(id);
    for (int column = 1; column < 12; ++column) {
      text += ',';
      if (column % 3 == 0) {
        text += std::to_string(random() % 100000);
      } else {
        text += std::to_string(static_cast<int>(random() % 20000) - 10000);
        text += '.';
        text += std::to_string(random() % 1000);
      }
    }
    text += '\n';
    writeFullPiece(out, text, written);
  }
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

// The line breaks of `in` to its end, counted with memchr in reads of the
// size of `buffer`: the speed of touching every byte once.
inline std::uint64_t countLineBreaks(std::FILE* in, std::vector<char>& buffer) {
  std::uint64_t lines = 0;
  std::size_t got = 0;
  while ((got = std::fread(buffer.data(), 1, buffer.size(), in)) != 0) {
    const char* p = buffer.data();
    const char* const end = p + got;
    while ((p = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)))) != nullptr) {
      ++lines;
      ++p;
    }
  }
  return lines;
}

}  // namespace csvbench

#endif  // ORVVL_BENCH_CSVGENERATEDFILES_H

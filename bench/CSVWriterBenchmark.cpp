// Writing one generated table of about 20 MB of UTF-8 (8 fields a record:
// ids, names with commas, 10 % with doubled quotes, 2 % with line breaks,
// prices, dates) to /dev/null: VLCSVWriter against libcsv's csv_fwrite (which
// quotes every field) over a FILE* with a 64 KiB buffer, and against a plain
// copy loop that appends every field's written form (quoted beforehand where
// the field needs it, so the loop writes the writer's very bytes) and its
// delimiter to a 64 KiB buffer and hands it on as the writer does, deciding
// and checking nothing. Throughput counts the bytes of the fields.
#include <Utility/VLCSVWriter.h>

#include <benchmark/benchmark.h>
#include <csv.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

using Orvane::Vistrel::Utility::VLCSVLineEnd;
using Orvane::Vistrel::Utility::VLCSVWriteOptions;
using Orvane::Vistrel::Utility::VLCSVWriter;
using Record = std::vector<std::string>;

constexpr std::size_t kTargetBytes = std::size_t{20} << 20;
constexpr std::size_t kBuffer = std::size_t{64} << 10;

struct Table {
  std::vector<Record> records;
  std::vector<Record> writtenForms;  // each field as the writer writes it
  std::int64_t bytes = 0;
};

std::string writtenForm(const std::string& field) {
  if (field.find_first_of(",\"\r\n") == std::string::npos) {
    return field;
  }
  std::string out = "\"";
  for (const char c : field) {
    out += c;
    if (c == '"') {
      out += '"';
    }
  }
  return out + '"';
}

const Table& table() {
  static const Table instance = [] {
    const char* const names[] = {"Müller, Hans", "Schröder",   "Weiß, Anna-Lena", "Ærøskøbing",
                                 "山田太郎",     "佐藤, 花子", "Smith",           "O'Brien, Patrick"};
    std::mt19937 random(2027);
    std::vector<Record> generated;
    std::int64_t bytes = 0;
    while (bytes < static_cast<std::int64_t>(kTargetBytes)) {
      Record record;
      record.push_back(std::to_string(generated.size()));
      record.emplace_back(names[random() % 8]);
      const unsigned kind = random() % 100;
      if (kind < 10) {
        record.emplace_back(R"(Pipe 3" long, "steel")");
      } else if (kind < 12) {
        record.emplace_back("first line\nsecond line");
      } else {
        record.emplace_back("plain comment text");
      }
      record.push_back(std::to_string(random() % 100000) + '.' + std::to_string(random() % 100));
      record.push_back("2027-01-" + std::to_string(1 + random() % 28));
      record.push_back("X" + std::to_string(random()));
      record.emplace_back(random() % 2 == 0 ? "ok" : "nachgeprüft");
      record.push_back(std::to_string(random() % 1000));
      for (const std::string& field : record) {
        bytes += static_cast<std::int64_t>(field.size());
      }
      generated.push_back(std::move(record));
    }
    // Both sides' tables made the same way, each in one pass, so that their
    // strings lie in memory alike.
    Table t;
    t.bytes = bytes;
    t.records = generated;
    t.writtenForms.reserve(generated.size());
    for (const Record& record : generated) {
      Record written;
      written.reserve(record.size());
      for (const std::string& field : record) {
        written.push_back(writtenForm(field));
      }
      t.writtenForms.push_back(std::move(written));
    }
    return t;
  }();
  return instance;
}

void writeOurs(benchmark::State& state) {
  const Table& t = table();
  std::ofstream out("/dev/null", std::ios::binary);
  VLCSVWriteOptions options;
  options.lineEnd = VLCSVLineEnd::Lf;
  VLCSVWriter writer = VLCSVWriter::toStream(out, options);
  for (auto _ : state) {
    for (const Record& record : t.records) {
      writer.writeRecord(record);
    }
    writer.flush();
  }
  state.SetBytesProcessed(state.iterations() * t.bytes);
}

void writeLibcsv(benchmark::State& state) {
  const Table& t = table();
  std::FILE* const file = std::fopen("/dev/null", "wb");
  if (file == nullptr) {
    state.SkipWithError("cannot open /dev/null");
    return;
  }
  std::vector<char> buffer(kBuffer);
  std::setvbuf(file, buffer.data(), _IOFBF, buffer.size());
  for (auto _ : state) {
    for (const Record& record : t.records) {
      for (std::size_t i = 0; i < record.size(); ++i) {
        if (i != 0) {
          std::fputc(',', file);
        }
        csv_fwrite(file, record[i].data(), record[i].size());
      }
      std::fputc('\n', file);
    }
    std::fflush(file);
  }
  std::fclose(file);
  state.SetBytesProcessed(state.iterations() * t.bytes);
}

void writeCopy(benchmark::State& state) {
  const Table& t = table();
  std::ofstream out("/dev/null", std::ios::binary);
  std::string pending;
  pending.reserve(kBuffer + 4096);
  for (auto _ : state) {
    for (const Record& record : t.writtenForms) {
      for (const std::string& field : record) {
        pending.append(field);
        pending.push_back(',');
      }
      pending.back() = '\n';
      if (pending.size() >= kBuffer) {
        out.write(pending.data(), static_cast<std::streamsize>(pending.size()));
        pending.clear();
      }
    }
    out.write(pending.data(), static_cast<std::streamsize>(pending.size()));
    pending.clear();
    out.flush();
  }
  state.SetBytesProcessed(state.iterations() * t.bytes);
}

BENCHMARK(writeOurs)->Name("CSVWrite:ours")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(writeLibcsv)->Name("CSVWrite:libcsv")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(writeCopy)->Name("CSVWrite:copy")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

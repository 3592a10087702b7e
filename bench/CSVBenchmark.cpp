// CSV parsing and composing on one generated table of about 50 MB of wide
// text, against libcsv building the same table from the same text in narrow
// characters, against a bare scan of the text for the code units the parser
// acts on (plainly and vectorised), and against copying the table's characters into one string.
// Every throughput figure counts the bytes of the wide text, so the figures
// of one group compare directly.
#include <Utility/VLCSVParser.h>

#include <benchmark/benchmark.h>
#include <csv.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#elif defined(__ARM_NEON) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#define ORVVL_BENCH_NEON 1
#include <arm_neon.h>
#endif

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

using Orvane::Vistrel::Utility::VLCSVParser;

using Row = std::vector<std::wstring>;
using Table = std::vector<Row>;
using NarrowTable = std::vector<std::vector<std::string>>;

constexpr std::size_t kTargetBytes = 50u << 20;
constexpr int kFieldsPerRow = 8;

// The same text, wide and narrow (it is all ASCII), and the table it parses to.
struct Data {
  std::wstring wide;
  std::string narrow;
  Table table;
};

std::string randomWord(std::mt19937& random, std::size_t minLength, std::size_t maxLength) {
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._-";
  const std::size_t length = minLength + random() % (maxLength - minLength + 1);
  std::string word(length, 'x');
  for (char& c : word) {
    c = kLetters[random() % (sizeof(kLetters) - 1)];
  }
  return word;
}

// Fields: 70 % plain (3 to 14 characters), 10 % each quoted without need,
// quoted holding a comma (with a doubled quote now and then), and quoted
// holding a line break.
std::string generateText() {
  std::mt19937 random(12345);
  std::string text;
  text.reserve(kTargetBytes / sizeof(wchar_t) + 1024);
  while (text.size() * sizeof(wchar_t) < kTargetBytes) {
    for (int field = 0; field < kFieldsPerRow; ++field) {
      const unsigned kind = random() % 10;
      if (kind < 7) {
        text += randomWord(random, 3, 14);
      } else if (kind == 7) {
        text += '"' + randomWord(random, 3, 14) + '"';
      } else if (kind == 8) {
        const char* quote = random() % 4 == 0 ? "\"\"" : "";
        text += '"' + randomWord(random, 2, 8) + ", " + quote + randomWord(random, 2, 8) + '"';
      } else {
        text += '"' + randomWord(random, 2, 8) + '\n' + randomWord(random, 2, 8) + '"';
      }
      text += field + 1 < kFieldsPerRow ? ',' : '\n';
    }
  }
  return text;
}

struct LibcsvBuilder {
  NarrowTable table;
  std::vector<std::string> row;
};

void libcsvField(void* field, std::size_t length, void* data) {
  static_cast<LibcsvBuilder*>(data)->row.emplace_back(static_cast<const char*>(field), length);
}

void libcsvRow(int, void* data) {
  auto* builder = static_cast<LibcsvBuilder*>(data);
  builder->table.push_back(std::move(builder->row));
  builder->row = std::vector<std::string>();
}

NarrowTable parseWithLibcsv(const std::string& text) {
  csv_parser parser;
  if (csv_init(&parser, 0) != 0) {
    std::abort();
  }
  LibcsvBuilder builder;
  if (csv_parse(&parser, text.data(), text.size(), libcsvField, libcsvRow, &builder) != text.size()) {
    std::abort();
  }
  csv_fini(&parser, libcsvField, libcsvRow, &builder);
  csv_free(&parser);
  return std::move(builder.table);
}

bool sameTable(const Table& wide, const NarrowTable& narrow) {
  if (wide.size() != narrow.size()) {
    return false;
  }
  for (std::size_t r = 0; r < wide.size(); ++r) {
    if (wide[r].size() != narrow[r].size()) {
      return false;
    }
    for (std::size_t f = 0; f < wide[r].size(); ++f) {
      if (wide[r][f] != std::wstring(narrow[r][f].begin(), narrow[r][f].end())) {
        return false;
      }
    }
  }
  return true;
}

const Data& data() {
  static const Data instance = [] {
    Data d;
    d.narrow = generateText();
    d.wide.assign(d.narrow.begin(), d.narrow.end());
    d.table = VLCSVParser::parse(d.wide);
    if (!sameTable(d.table, parseWithLibcsv(d.narrow))) {
      std::fprintf(stderr, "libcsv and VLCSVParser disagree on the benchmark text\n");
      std::abort();
    }
    return d;
  }();
  return instance;
}

std::int64_t wideBytes() { return static_cast<std::int64_t>(data().wide.size() * sizeof(wchar_t)); }

// Parsing builds the table; its destruction is paused out and measured by
// CSVDestroy.
void parseOurs(benchmark::State& state) {
  const std::wstring& text = data().wide;
  for (auto _ : state) {
    Table table = VLCSVParser::parse(text);
    benchmark::DoNotOptimize(table.data());
    state.PauseTiming();
    table = Table();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * wideBytes());
}

void parseLibcsv(benchmark::State& state) {
  const std::string& text = data().narrow;
  for (auto _ : state) {
    NarrowTable table = parseWithLibcsv(text);
    benchmark::DoNotOptimize(table.data());
    state.PauseTiming();
    table = NarrowTable();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * wideBytes());
}

// Visits every code unit and counts the ones the parser acts on, by kind:
// the least a parser does, written plainly.
void parseBareScan(benchmark::State& state) {
  const std::wstring& text = data().wide;
  for (auto _ : state) {
    std::size_t counts[4] = {};
    for (const wchar_t c : text) {
      switch (c) {
        case L',':
          ++counts[0];
          break;
        case L'"':
          ++counts[1];
          break;
        case L'\n':
          ++counts[2];
          break;
        case L'\r':
          ++counts[3];
          break;
        default:
          break;
      }
    }
    benchmark::DoNotOptimize(counts);
  }
  state.SetBytesProcessed(state.iterations() * wideBytes());
}

#if defined(__SSE2__) || defined(ORVVL_BENCH_NEON)
#define ORVVL_BENCH_VECTOR_SCAN 1
static_assert(sizeof(wchar_t) == 4, "the vector scan compares 32-bit code units");

// The lane of the first of the four code units at `p` that is special, or 4.
inline unsigned firstSpecialLane(const wchar_t* p) {
#if defined(__SSE2__)
  const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i hits = _mm_or_si128(
      _mm_or_si128(_mm_cmpeq_epi32(units, _mm_set1_epi32(L',')), _mm_cmpeq_epi32(units, _mm_set1_epi32(L'"'))),
      _mm_or_si128(_mm_cmpeq_epi32(units, _mm_set1_epi32(L'\n')), _mm_cmpeq_epi32(units, _mm_set1_epi32(L'\r'))));
  const auto lanes = static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(hits)));
  return lanes == 0 ? 4 : static_cast<unsigned>(__builtin_ctz(lanes));
#else
  const uint32x4_t units = vreinterpretq_u32_u8(vld1q_u8(reinterpret_cast<const std::uint8_t*>(p)));
  const uint32x4_t hits =
      vorrq_u32(vorrq_u32(vceqq_u32(units, vdupq_n_u32(L',')), vceqq_u32(units, vdupq_n_u32(L'"'))),
                vorrq_u32(vceqq_u32(units, vdupq_n_u32(L'\n')), vceqq_u32(units, vdupq_n_u32(L'\r'))));
  const std::uint64_t lanes = vget_lane_u64(vreinterpret_u64_u16(vmovn_u32(hits)), 0);
  return lanes == 0 ? 4 : static_cast<unsigned>(__builtin_ctzll(lanes) / 16);
#endif
}

// The same visit, finding the next special code unit four at a time (SSE2 or
// NEON) as the parser does: the ceiling of a parser that acts on each one.
// NOLINTNEXTLINE(readability-function-cognitive-complexity): one scan loop, kept whole to mirror the parser
void parseVectorScan(benchmark::State& state) {
  const std::wstring& text = data().wide;
  for (auto _ : state) {
    std::size_t counts[4] = {};
    const wchar_t* p = text.data();
    const wchar_t* const end = p + text.size();
    for (;;) {
      while (end - p >= 4) {
        const unsigned lane = firstSpecialLane(p);
        p += lane;
        if (lane != 4) {
          break;
        }
      }
      while (p != end && *p != L',' && *p != L'"' && *p != L'\n' && *p != L'\r') {
        ++p;
      }
      if (p == end) {
        break;
      }
      ++counts[*p == L',' ? 0 : *p == L'"' ? 1 : *p == L'\n' ? 2 : 3];
      ++p;
    }
    benchmark::DoNotOptimize(counts);
  }
  state.SetBytesProcessed(state.iterations() * wideBytes());
}
#endif

void destroyOurs(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    Table table = data().table;
    state.ResumeTiming();
    table = Table();
    benchmark::DoNotOptimize(table.data());
  }
  state.SetBytesProcessed(state.iterations() * wideBytes());
}

void destroyLibcsv(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    NarrowTable table = parseWithLibcsv(data().narrow);
    state.ResumeTiming();
    table = NarrowTable();
    benchmark::DoNotOptimize(table.data());
  }
  state.SetBytesProcessed(state.iterations() * wideBytes());
}

void composeOurs(benchmark::State& state) {
  const Table& table = data().table;
  std::int64_t bytes = 0;
  for (auto _ : state) {
    const std::wstring text = VLCSVParser::compose(table);
    benchmark::DoNotOptimize(text.data());
    bytes = static_cast<std::int64_t>(text.size() * sizeof(wchar_t));
  }
  state.SetBytesProcessed(state.iterations() * bytes);
}

// The fields' characters and one separator after each, written into a
// string sized beforehand: composing without quoting.
void composeCopy(benchmark::State& state) {
  const Table& table = data().table;
  std::int64_t bytes = 0;
  for (auto _ : state) {
    std::size_t size = 0;
    for (const Row& row : table) {
      for (const std::wstring& field : row) {
        size += field.size() + 1;
      }
    }
    std::wstring text(size, L',');
    wchar_t* out = text.data();
    for (const Row& row : table) {
      for (const std::wstring& field : row) {
        out = std::copy(field.begin(), field.end(), out) + 1;
      }
    }
    benchmark::DoNotOptimize(text.data());
    bytes = static_cast<std::int64_t>(text.size() * sizeof(wchar_t));
  }
  state.SetBytesProcessed(state.iterations() * bytes);
}

// Parsing time must grow linearly on runs of special code units: compare
// the two sizes of each.
void parseRun(benchmark::State& state, const std::wstring& piece) {
  std::wstring text;
  while (text.size() < static_cast<std::size_t>(state.range(0))) {
    text += piece;
  }
  for (auto _ : state) {
    Table table = VLCSVParser::parse(text);
    benchmark::DoNotOptimize(table.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size() * sizeof(wchar_t)));
}

BENCHMARK(parseOurs)->Name("CSVParse:ours")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(parseLibcsv)->Name("CSVParse:libcsv")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(parseBareScan)->Name("CSVParse:scan")->Unit(benchmark::kMillisecond)->UseRealTime();
#if defined(ORVVL_BENCH_VECTOR_SCAN)
BENCHMARK(parseVectorScan)->Name("CSVParse:vectorscan")->Unit(benchmark::kMillisecond)->UseRealTime();
#endif
BENCHMARK(destroyOurs)->Name("CSVDestroy:ours")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(destroyLibcsv)->Name("CSVDestroy:libcsv")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(composeOurs)->Name("CSVCompose:ours")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(composeCopy)->Name("CSVCompose:copy")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(parseRun, quotes, std::wstring(L"\""))
    ->Name("CSVParseRun/quotes")
    ->Arg(1 << 20)
    ->Arg(1 << 22)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(parseRun, commas, std::wstring(L","))
    ->Name("CSVParseRun/commas")
    ->Arg(1 << 20)
    ->Arg(1 << 22)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(parseRun, breaks, std::wstring(L"\n"))
    ->Name("CSVParseRun/breaks")
    ->Arg(1 << 20)
    ->Arg(1 << 22)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(parseRun, reopened, std::wstring(L"x\",\""))
    ->Name("CSVParseRun/reopened")
    ->Arg(1 << 20)
    ->Arg(1 << 22)
    ->Unit(benchmark::kMillisecond);

}  // namespace

// Trailing-zero number output against plain fixed insertion, a fresh string
// stream per number, and std::to_chars or snprintf into a buffer with the
// same trimming; the version comparer against glibc's strverscmp();
// VLNumberParser::parseDouble against std::from_chars on the same texts.
#include <Utility/RemoveTrailingZeros.h>
#include <Utility/VLNumberParser.h>
#include <Utility/VLVersionComparer.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ios>
#include <ostream>
#include <random>
#include <sstream>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Orvane::Vistrel::Utility::RemoveTrailingZeros;
using Orvane::Vistrel::Utility::VLVersionComparer;

// A stream buffer that forgets what it is given, like a file buffer that never
// needs to write.
class DiscardBuffer : public std::streambuf {
 public:
  DiscardBuffer() { setp(m_area, m_area + sizeof m_area); }

 protected:
  int_type overflow(int_type c) override {
    // Rewinding the put area throws away the full buffer. It has to come before sputc(), which
    // would otherwise find no room and call overflow() again without end.
    setp(m_area, m_area + sizeof m_area);
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      sputc(traits_type::to_char_type(c));
    }
    return traits_type::not_eof(c);
  }

 private:
  char m_area[4096];
};

// Coordinates as they come: mostly a few decimals, so fixed text has zeros to cut.
const std::vector<double>& numbers() {
  static const std::vector<double> values = [] {
    std::mt19937_64 random(7);
    std::uniform_real_distribution<double> magnitude(-10000.0, 10000.0);
    std::vector<double> out(1024);
    for (std::size_t i = 0; i < out.size(); ++i) {
      // The scale cycles through 10^0 to 10^6, so values are rounded to 0 to 6 decimals: at i = 8
      // it is 10, and a drawn 123.456 would be stored as 123.5.
      const double scale = std::pow(10.0, static_cast<double>(i % 7));
      out[i] = std::round(magnitude(random) * scale) / scale;
    }
    return out;
  }();
  return values;
}

// Formats one number per iteration, going round the 1024 values. The list is fetched before the
// loop so that building it is not timed, and the precision is set once for the whole run.
template <typename Write>
void writeNumbers(benchmark::State& state, Write write) {
  DiscardBuffer buffer;
  std::ostream os(&buffer);
  os.precision(state.range(0));
  const std::vector<double>& values = numbers();
  std::size_t next = 0;
  for (auto _ : state) {
    write(os, values[next]);
    next = (next + 1) % values.size();
  }
  benchmark::DoNotOptimize(os.rdstate());
  state.SetItemsProcessed(state.iterations());
}

void trailingZerosOurs(benchmark::State& state) {
  writeNumbers(state, [](std::ostream& os, double value) { os << RemoveTrailingZeros(value); });
}

void trailingZerosFixed(benchmark::State& state) {
  writeNumbers(state, [](std::ostream& os, double value) { os << std::fixed << value; });
}

// The formatting done the obvious way: a fresh string stream per number.
void trailingZerosStringStream(benchmark::State& state) {
  writeNumbers(state, [](std::ostream& os, double value) {
    std::ostringstream fixedText;
    // A new stream starts with precision 6, so the setting of os has to be carried over.
    fixedText.precision(static_cast<std::int32_t>(os.precision()));
    fixedText << std::fixed << value;
    std::string text = fixedText.str();
    // Without a point the zeros are significant: at precision 0, 100 must stay 100.
    if (text.find('.') != std::string::npos) {
      // In 12.500000 the last character other than 0 is at index 3, so the text is cut from index
      // 4 to 12.5. For 3.000000 the search stops at the point, which goes too, leaving 3.
      const std::size_t last = text.find_last_not_of('0');
      text.erase(text[last] == '.' ? last : last + 1);
    }
    os << text;
  });
}

// The zeros of fixed text cut as RemoveTrailingZeros cuts them.
std::size_t trimmedLength(const char* text, std::size_t length) {
  if (std::memchr(text, '.', length) == nullptr) {
    return length;
  }
  while (text[length - 1] == '0') {
    --length;
  }
  return text[length - 1] == '.' ? length - 1 : length;
}

// What the library does when rounding to nearest: std::to_chars, then the cut.
void trailingZerosToChars(benchmark::State& state) {
  writeNumbers(state, [](std::ostream& os, double value) {
    char text[400];
    const std::to_chars_result result =
        std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, static_cast<int>(os.precision()));
    os.write(text, static_cast<std::streamsize>(trimmedLength(text, static_cast<std::size_t>(result.ptr - text))));
  });
}

// snprintf("%.*f") into a buffer, then the cut.
void trailingZerosSnprintf(benchmark::State& state) {
  writeNumbers(state, [](std::ostream& os, double value) {
    char text[400];
    const int length = std::snprintf(text, sizeof text, "%.*f", static_cast<int>(os.precision()), value);
    os.write(text, static_cast<std::streamsize>(trimmedLength(text, static_cast<std::size_t>(length))));
  });
}

BENCHMARK(trailingZerosOurs)->Name("TrailingZeros:ours")->ArgName("precision")->Arg(2)->Arg(6)->Arg(17);
BENCHMARK(trailingZerosFixed)->Name("TrailingZeros:fixed")->ArgName("precision")->Arg(2)->Arg(6)->Arg(17);
BENCHMARK(trailingZerosStringStream)->Name("TrailingZeros:stringstream")->ArgName("precision")->Arg(2)->Arg(6)->Arg(17);
BENCHMARK(trailingZerosToChars)->Name("TrailingZeros:to_chars")->ArgName("precision")->Arg(2)->Arg(6)->Arg(17);
BENCHMARK(trailingZerosSnprintf)->Name("TrailingZeros:snprintf")->ArgName("precision")->Arg(2)->Arg(6)->Arg(17);

// Equal up to the fourth component, so compareBySplitting() reads all four before it can decide.
const std::wstring kCandidate = L"10.0.19045.3803";
const std::wstring kReference = L"10.0.19045.3693";

void versionCompareOurs(benchmark::State& state) {
  for (auto _ : state) {
    // Constructed inside the loop, so its cost is counted along with getComparison().
    const VLVersionComparer comparer(kCandidate, kReference);
    benchmark::DoNotOptimize(comparer.getComparison());
  }
}

// glibc's version comparison, on the same texts in narrow form (made once):
// it reads and compares the numeric components in one pass, as ours does.
const std::string kCandidateNarrow(kCandidate.begin(), kCandidate.end());
const std::string kReferenceNarrow(kReference.begin(), kReference.end());

void versionCompareStrverscmp(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(strverscmp(kCandidateNarrow.c_str(), kReferenceNarrow.c_str()));
  }
}

BENCHMARK(versionCompareOurs)->Name("VersionCompare:ours");
BENCHMARK(versionCompareStrverscmp)->Name("VersionCompare:strverscmp");

// Numbers as CSV files hold them: prices with two decimals, coordinates with
// up to seven, integers, and some in exponent form; 4096 texts of which each
// iteration reads all.
const std::vector<std::string>& numberTexts() {
  static const std::vector<std::string> texts = [] {
    std::mt19937_64 random(11);
    std::vector<std::string> out;
    char buffer[64];
    for (int i = 0; i < 4096; ++i) {
      const double magnitude = std::uniform_real_distribution<double>(-100000.0, 100000.0)(random);
      const char* format[] = {"%.2f", "%.7f", "%.0f", "%.6e", "%.3f", "%.15g"};
      std::snprintf(buffer, sizeof buffer, format[i % 6], magnitude);
      out.emplace_back(buffer);
    }
    return out;
  }();
  return texts;
}

template <typename Parse>
void parseNumbers(benchmark::State& state, Parse parse) {
  const std::vector<std::string>& texts = numberTexts();
  std::vector<std::string_view> views(texts.begin(), texts.end());
  std::size_t bytes = 0;
  for (const std::string& text : texts) {
    bytes += text.size();
  }
  for (auto _ : state) {
    double sum = 0;
    for (const std::string_view text : views) {
      sum += parse(text);
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(texts.size()));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
}

void parseDoubleOurs(benchmark::State& state) {
  parseNumbers(state, [](std::string_view text) {
    double value = 0;
    const auto result = Orvane::Vistrel::Utility::VLNumberParser::parseDouble(text, value);
    benchmark::DoNotOptimize(result);
    return value;
  });
}

void parseDoubleTrimmed(benchmark::State& state) {
  Orvane::Vistrel::Utility::VLNumberFormat format;
  format.trimSpaces = true;
  parseNumbers(state, [&format](std::string_view text) {
    double value = 0;
    const auto result = Orvane::Vistrel::Utility::VLNumberParser::parseDouble(text, value, format);
    benchmark::DoNotOptimize(result);
    return value;
  });
}

void parseDoubleFromChars(benchmark::State& state) {
  parseNumbers(state, [](std::string_view text) {
    double value = 0;
    const std::from_chars_result result = std::from_chars(text.data(), text.data() + text.size(), value);
    benchmark::DoNotOptimize(result);
    return value;
  });
}

BENCHMARK(parseDoubleOurs)->Name("ParseDouble:ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(parseDoubleTrimmed)->Name("ParseDouble:ours_trimmed")->Unit(benchmark::kMicrosecond);
BENCHMARK(parseDoubleFromChars)->Name("ParseDouble:from_chars")->Unit(benchmark::kMicrosecond);

}  // namespace

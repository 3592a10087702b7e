// Trailing-zero number output against plain fixed insertion and against the
// obvious fresh-string-stream version; the version comparer against a
// split-into-strings-and-stoi version; VLNumberParser::parseDouble against
// std::from_chars on the same texts.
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
using Orvane::Vistrel::Utility::VersionComparison;
using Orvane::Vistrel::Utility::VLVersionComparer;

// A stream buffer that forgets what it is given, like a file buffer that never
// needs to write.
class DiscardBuffer : public std::streambuf {
 public:
  DiscardBuffer() { setp(m_area, m_area + sizeof m_area); }

 protected:
  int_type overflow(int_type c) override {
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
      const double scale = std::pow(10.0, static_cast<double>(i % 7));
      out[i] = std::round(magnitude(random) * scale) / scale;
    }
    return out;
  }();
  return values;
}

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
    fixedText.precision(static_cast<std::int32_t>(os.precision()));
    fixedText << std::fixed << value;
    std::string text = fixedText.str();
    if (text.find('.') != std::string::npos) {
      const std::size_t last = text.find_last_not_of('0');
      text.erase(text[last] == '.' ? last : last + 1);
    }
    os << text;
  });
}

BENCHMARK(trailingZerosOurs)->Name("TrailingZeros:ours")->ArgName("precision")->Arg(2)->Arg(6)->Arg(17);
BENCHMARK(trailingZerosFixed)->Name("TrailingZeros:fixed")->ArgName("precision")->Arg(2)->Arg(6)->Arg(17);
BENCHMARK(trailingZerosStringStream)->Name("TrailingZeros:stringstream")->ArgName("precision")->Arg(2)->Arg(6)->Arg(17);

const std::wstring kCandidate = L"10.0.19045.3803";
const std::wstring kReference = L"10.0.19045.3693";

void versionCompareOurs(benchmark::State& state) {
  for (auto _ : state) {
    const VLVersionComparer comparer(kCandidate, kReference);
    benchmark::DoNotOptimize(comparer.getComparison());
  }
}

// Split into a vector of strings, trim, and read each component with std::stoi.
std::vector<std::wstring> splitVersion(const std::wstring& text) {
  const std::wstring spaces = L" \t\n\v\f\r";
  const std::size_t first = text.find_first_not_of(spaces);
  std::vector<std::wstring> components;
  if (first == std::wstring::npos) {
    return components;
  }
  const std::wstring trimmed = text.substr(first, text.find_last_not_of(spaces) - first + 1);
  std::size_t start = 0;
  for (std::size_t dot = trimmed.find(L'.'); dot != std::wstring::npos; dot = trimmed.find(L'.', start)) {
    components.push_back(trimmed.substr(start, dot - start));
    start = dot + 1;
  }
  if (trimmed.find_first_not_of(spaces, start) != std::wstring::npos) {
    components.push_back(trimmed.substr(start));
  }
  return components;
}

VersionComparison compareBySplitting(const std::wstring& candidate, const std::wstring& reference) {
  const std::vector<std::wstring> ours = splitVersion(candidate);
  const std::vector<std::wstring> theirs = splitVersion(reference);
  const std::size_t shared = std::min(ours.size(), theirs.size());
  try {
    for (std::size_t i = 0; i < shared; ++i) {
      const int a = std::stoi(ours[i]);
      const int b = std::stoi(theirs[i]);
      if (a != b) {
        return a < b ? Orvane::Vistrel::Utility::OlderVersion
                     : static_cast<VersionComparison>(std::min<std::size_t>(i, 2));
      }
    }
  } catch (const std::logic_error&) {
    return Orvane::Vistrel::Utility::InvalidVersion;
  }
  if (ours.size() == theirs.size()) {
    return Orvane::Vistrel::Utility::SameVersion;
  }
  return ours.size() < theirs.size() ? Orvane::Vistrel::Utility::OlderVersion
                                     : static_cast<VersionComparison>(std::min<std::size_t>(theirs.size(), 2));
}

void versionCompareSplitStoi(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(compareBySplitting(kCandidate, kReference));
  }
}

BENCHMARK(versionCompareOurs)->Name("VersionCompare:ours");
BENCHMARK(versionCompareSplitStoi)->Name("VersionCompare:splitStoi");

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

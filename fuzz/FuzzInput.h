// Turns fuzzer bytes into the wide text the library works on: each byte is
// one code unit, except that 0xFF introduces a code unit made of the next two
// bytes, so that the special code units are cheap to reach and the others
// still reachable.
#ifndef ORVVL_FUZZ_FUZZINPUT_H
#define ORVVL_FUZZ_FUZZINPUT_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace fuzzing {

inline std::wstring toWide(const std::uint8_t* data, std::size_t size) {
  std::wstring text;
  text.reserve(size);
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0xFF && i + 2 < size) {
      text.push_back(static_cast<wchar_t>(data[i + 1] | (data[i + 2] << 8)));
      i += 2;
    } else {
      text.push_back(static_cast<wchar_t>(data[i]));
    }
  }
  return text;
}

// A broken property: report and abort so that the fuzzer keeps the input.
[[noreturn]] inline void fail(const char* what) {
  std::fprintf(stderr, "property violated: %s\n", what);
  std::abort();
}

}  // namespace fuzzing

#endif  // ORVVL_FUZZ_FUZZINPUT_H

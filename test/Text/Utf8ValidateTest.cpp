// The vector UTF-8 validation against the portable loop it stands in for: the
// same valid prefix on random and adversarial byte strings, at every
// alignment, with sequences cut at the end of a 64-byte block.
#include "Text/detail/Utf8Validate.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <random>
#include <string>
#include <vector>

namespace {

using Orvane::Vistrel::Utility::detail::fastValidUtf8Prefix;
using Orvane::Vistrel::Utility::detail::validUtf8Prefix;

// The valid prefix's length by both, for the bytes from every offset below
// `offsets` (by default 64, so every alignment of the blocks).
void expectSame(const std::string& text, std::size_t offsets = 64) {
  const auto* begin = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = begin + text.size();
  for (std::size_t from = 0; from < offsets && from <= text.size(); ++from) {
    const auto expected = validUtf8Prefix(begin + from, end) - begin;
    const auto got = fastValidUtf8Prefix(begin + from, end) - begin;
    ASSERT_EQ(got, expected) << "from " << from << " of " << text.size() << " bytes";
  }
#if defined(ORVVL_UTF8_AVX2)
  if (Orvane::Vistrel::Utility::detail::hasAvx2()) {
    ASSERT_EQ(Orvane::Vistrel::Utility::detail::avx2::validPrefix(begin, end), validUtf8Prefix(begin, end));
  }
#endif
}

// Characters of every length and the byte patterns next to the limits of
// valid UTF-8.
const std::vector<std::string>& pieces() {
  static const std::vector<std::string> all = {
      "a", ",", "\n", std::string(1, '\0'), "\x7F", "\xC2\x80", "\xDF\xBF", "\xC3\xA4", "\xE0\xA0\x80", "\xE2\x82\xAC",
      "\xED\x9F\xBF", "\xEE\x80\x80", "\xEF\xBF\xBF", "\xF0\x90\x80\x80", "\xF4\x8F\xBF\xBF", "\xF3\xBF\xBF\xBF",
      // invalid: lone continuations, overlongs, surrogates, too large, cut
      "\x80", "\xBF", "\xC0\x80", "\xC1\xBF", "\xE0\x80\x80", "\xE0\x9F\xBF", "\xED\xA0\x80", "\xED\xBF\xBF",
      "\xF0\x80\x80\x80", "\xF0\x8F\xBF\xBF", "\xF4\x90\x80\x80", "\xF5\x80\x80\x80", "\xFF", "\xFE", "\xC3",
      "\xE2\x82", "\xF0\x90\x80", "\xE2", "\xF0", "\xC3\xA4\xA4"};
  return all;
}

TEST(Utf8Validate, RandomTextsOfValidAndInvalidPieces) {
  std::mt19937 random(7);
  const auto& all = pieces();
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    const int length = static_cast<int>(random() % 300);
    // Mostly valid pieces, so the first error sits anywhere in the text.
    const std::size_t validPieces = 16;
    const bool withErrors = round % 2 == 0;
    for (int i = 0; i < length; ++i) {
      const bool invalid = withErrors && random() % 200 == 0;
      text += invalid ? all[validPieces + random() % (all.size() - validPieces)] : all[random() % validPieces];
    }
    expectSame(text);
  }
}

TEST(Utf8Validate, RandomBytes) {
  std::mt19937 random(11);
  for (int round = 0; round < 2000; ++round) {
    std::string text(random() % 200, '\0');
    // Biased to high bytes so multi-byte sequences are common.
    for (char& c : text) {
      c = static_cast<char>(random() % 3 == 0 ? random() % 0x80 : 0x80 + random() % 0x80);
    }
    expectSame(text);
  }
}

// Every piece at every place around the end of the first and the second
// 64-byte block, in ASCII and in multi-byte text, and cut at the end.
TEST(Utf8Validate, PiecesAtBlockEnds) {
  for (const std::string& filler : {std::string("x"), std::string("\xC3\xA4"), std::string("\xE6\x97\xA5")}) {
    for (const std::string& piece : pieces()) {
      for (std::size_t at = 50; at < 140; ++at) {
        std::string text;
        while (text.size() < at) {
          text += filler;
        }
        text += piece;
        expectSame(text);
        for (std::size_t keep = 1; keep < piece.size(); ++keep) {
          expectSame(text.substr(0, text.size() - piece.size() + keep));
        }
        text += std::string(100, 'y');
        expectSame(text);
        text += filler + filler;
        expectSame(text);
      }
    }
  }
}

// Every piece around the ends of the first two 4 KiB chunks, which valid text
// passes in one step, after ASCII and multi-byte text that a chunk's end may
// cut, and cut at the end.
TEST(Utf8Validate, PiecesAtChunkEnds) {
  for (const std::string& filler : {std::string("x"), std::string("\xC3\xA4"), std::string("\xE6\x97\xA5")}) {
    for (const std::size_t chunkEnd : {std::size_t{4096}, std::size_t{8192}}) {
      for (const std::string& piece : pieces()) {
        for (std::size_t at = chunkEnd - 6; at < chunkEnd + 6; ++at) {
          std::string text;
          while (text.size() < at) {
            text += filler;
          }
          const std::size_t head = text.size();
          text.append(piece, 0, piece.size() - 1);
          expectSame(text, 3);  // cut at the end
          text.resize(head);
          text += piece;
          expectSame(text, 3);
          text += std::string(200, 'y');
          expectSame(text, 3);
          text.resize(head + piece.size());
          text += filler;
          text += std::string(90, 'z');
          expectSame(text, 3);
        }
      }
    }
  }
}

TEST(Utf8Validate, LongValidTextsOfEachLength) {
  const std::string samples[] = {"abc,def\n", "\xC3\xA4\xC3\xB6", "\xE6\x97\xA5\xE6\x9C\xAC", "\xF0\x9F\x98\x80",
                                 "a\xC3\xA4\xE6\x97\xA5\xF0\x9F\x98\x80"};
  for (const std::string& sample : samples) {
    std::string text;
    while (text.size() < 5000) {
      text += sample;
    }
    expectSame(text);
    const auto* begin = reinterpret_cast<const unsigned char*>(text.data());
    EXPECT_EQ(fastValidUtf8Prefix(begin, begin + text.size()), begin + text.size());
  }
}

}  // namespace

// The CSV reader's decoder: turns the input into valid UTF-8, one buffer at a
// time, and knows the input offset of every byte it hands out. Valid UTF-8 is
// read into the buffer and handed out in place; UTF-16 and text with
// replacements are converted into a second buffer.
#ifndef ORVVL_UTILITY_TEXT_DETAIL_CSVDECODER_H
#define ORVVL_UTILITY_TEXT_DETAIL_CSVDECODER_H

#include <Utility/VLCSVReader.h>

#include "Text/detail/CSVByteSource.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Orvane::Vistrel::Utility::detail {

class CSVDecoder {
 public:
  // Without an encoding, the decoder takes UTF-8 or UTF-16 by the input's
  // byte-order mark and stops at the NUL pattern of UTF-16 without one.
  CSVDecoder(std::unique_ptr<CSVByteSource> source, std::size_t bufferSize, VLCSVInvalidText invalidText,
             std::optional<VLCSVEncoding> encoding);

  // Replaces the buffer by the next one; false at the end of the input (or at
  // invalid text, see invalid()).
  bool refill();

  // Before the first refill(): the source holds the input from offset
  // `origin` on, in `encoding`, so no byte-order mark is looked for and the
  // offsets count from there.
  void startAt(std::uint64_t origin, VLCSVEncoding encoding) noexcept {
    m_headerChecked = true;
    m_encoding = encoding;
    m_rawOffset = origin;
  }

  [[nodiscard]] const char* data() const noexcept { return m_data; }
  [[nodiscard]] std::size_t size() const noexcept { return m_size; }
  // The input offset of byte `index` of the buffer; `size()` gives the
  // offset after the last byte, or of the invalid byte that stopped decoding.
  [[nodiscard]] std::uint64_t originOf(std::size_t index) const noexcept {
    if (index >= m_size) {
      return m_endOrigin;
    }
    return m_mapped ? m_origins[index] : m_outOrigin + index;
  }
  // Decoding stopped at invalid text (VLCSVInvalidText::Error).
  [[nodiscard]] bool invalid() const noexcept { return m_invalid; }
  // What stopped it, for the error: the byte or the code unit, or the NUL
  // pattern of UTF-16 without a byte-order mark.
  [[nodiscard]] const std::string& invalidDescription() const noexcept { return m_invalidDescription; }
  [[nodiscard]] VLCSVEncoding encoding() const noexcept { return m_encoding; }

 private:
  void readHead();
  void sniffUtf16(const unsigned char* head, std::size_t size);
  void decodeSingleByte(const unsigned char* p, std::size_t size, std::uint64_t origin);
  void describeInvalid(const std::string& what);
  void setView(const char* data, std::size_t size, std::uint64_t origin, std::uint64_t endOrigin);
  void fillUtf8();
  void fillConverted();
  void append(const unsigned char* p, std::size_t size, std::uint64_t origin);
  void appendCodePoint(char32_t codePoint, std::uint64_t origin, std::uint64_t endOrigin);
  void startMapping();
  bool invalidText(std::uint64_t origin, std::uint64_t endOrigin);
  void decodeUtf8(const unsigned char* p, std::size_t size, std::uint64_t origin, bool last);
  [[nodiscard]] unsigned unit16(const unsigned char* p) const;
  void decodeUtf16(const unsigned char* p, std::size_t size, std::uint64_t origin, bool last);

  std::unique_ptr<CSVByteSource> m_source;
  std::size_t m_readSize;
  std::unique_ptr<char[]> m_buffer;
  bool m_replace;
  VLCSVEncoding m_encoding;
  bool m_encodingGiven;
  std::string m_invalidDescription;
  bool m_headerChecked = false;
  std::string m_head;  // the first bytes, until the byte-order mark is known
  bool m_finished = false;
  bool m_invalid = false;
  std::uint64_t m_rawOffset = 0;
  // The bytes after the last complete sequence of a read, and their offset.
  std::string m_carry;
  std::uint64_t m_carryOrigin = 0;
  // What is handed out: m_buffer in place or m_out. Its offsets are
  // m_outOrigin + index until a byte does not follow the one before it in
  // the input; then m_origins holds them all.
  const char* m_data = nullptr;
  std::size_t m_size = 0;
  std::string m_out;
  std::uint64_t m_outOrigin = 0;
  bool m_mapped = false;
  std::vector<std::uint64_t> m_origins;
  std::uint64_t m_endOrigin = 0;
};

}  // namespace Orvane::Vistrel::Utility::detail

#endif  // ORVVL_UTILITY_TEXT_DETAIL_CSVDECODER_H

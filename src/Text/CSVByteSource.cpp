/*
 * Supplies raw bytes from a stream, a file or a block of memory through read calls of one shape.
 * Each call copies up to `size` bytes, advances its source and returns the count, so 0 for a
 * nonzero `size` means the end.
 */
#include "Text/detail/CSVByteSource.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <istream>
#include <system_error>

namespace Orvane::Vistrel::Utility::detail {

std::size_t CSVStreamSource::read(char* to, std::size_t size) {
  try {
    m_in.read(to, static_cast<std::streamsize>(size));
  } catch (const std::ios_base::failure&) {
    // A stream set to throw on failbit or eofbit also throws at a short last read; that is only
    // the end, and its bytes still count.
    if (m_in.bad() || !m_in.eof()) {
      throw;
    }
  }
  const auto got = static_cast<std::size_t>(m_in.gcount());
  // A stream that had already failed gives 0 bytes without eof, which must not pass for the end.
  if (m_in.bad() || (got < size && !m_in.eof())) {
    throw std::ios_base::failure("VLCSVReader: reading the stream failed");
  }
  return got;
}

CSVFileSource::CSVFileSource(const std::filesystem::path& path) : m_file(path, std::ios::binary) {
  if (!m_file.is_open()) {
    // Code 0 would read as success, so ENOENT replaces it.
    const int error = errno != 0 ? errno : ENOENT;
    throw std::filesystem::filesystem_error("VLCSVReader: cannot open", path,
                                            std::error_code(error, std::generic_category()));
  }
}

std::size_t CSVFileSource::read(char* to, std::size_t size) {
  const std::streamsize got = m_file.rdbuf()->sgetn(to, static_cast<std::streamsize>(size));
  if (got < 0) {
    throw std::ios_base::failure("VLCSVReader: reading the file failed");
  }
  return static_cast<std::size_t>(got);
}

std::size_t CSVBytesSource::read(char* to, std::size_t size) {
  // With 10 bytes left and `size` 8, the calls return 8, 2, then 0.
  const std::size_t count = std::min(size, m_left);
  // memcpy needs valid pointers even for 0 bytes.
  if (count != 0) {
    std::memcpy(to, m_data, count);
  }
  m_data += count;
  m_left -= count;
  return count;
}

}  // namespace Orvane::Vistrel::Utility::detail

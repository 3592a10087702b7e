// Where the CSV reader's bytes come from: a file it owns, a caller's
// std::istream or a caller's byte buffer.
#ifndef ORVVL_UTILITY_TEXT_DETAIL_CSVBYTESOURCE_H
#define ORVVL_UTILITY_TEXT_DETAIL_CSVBYTESOURCE_H

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iosfwd>

namespace Orvane::Vistrel::Utility::detail {

class CSVByteSource {
 public:
  CSVByteSource() = default;
  CSVByteSource(const CSVByteSource&) = delete;
  CSVByteSource& operator=(const CSVByteSource&) = delete;
  virtual ~CSVByteSource() = default;
  // Up to `size` bytes into `to`; 0 at the end.
  virtual std::size_t read(char* to, std::size_t size) = 0;
};

// A read stops short only at the end of the input or at a failure, so a
// short read without eof() is a failure: a stream that failed before the
// reading (a file stream that did not open) must not read as empty. A stream
// that throws on failbit throws at its end too; that is no error.
class CSVStreamSource final : public CSVByteSource {
 public:
  explicit CSVStreamSource(std::istream& in) : m_in(in) {}
  std::size_t read(char* to, std::size_t size) override;

 private:
  std::istream& m_in;
};

// Throws std::filesystem::filesystem_error when the file cannot be opened.
class CSVFileSource final : public CSVByteSource {
 public:
  explicit CSVFileSource(const std::filesystem::path& path);
  std::size_t read(char* to, std::size_t size) override;

 private:
  std::ifstream m_file;
};

class CSVBytesSource final : public CSVByteSource {
 public:
  CSVBytesSource(const char* data, std::size_t size) : m_data(data), m_left(size) {}
  std::size_t read(char* to, std::size_t size) override;

 private:
  const char* m_data;
  std::size_t m_left;
};

}  // namespace Orvane::Vistrel::Utility::detail

#endif  // ORVVL_UTILITY_TEXT_DETAIL_CSVBYTESOURCE_H

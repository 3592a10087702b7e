/*
 * Writes CSV records as UTF-8, either to a file the writer owns or to a stream that belongs to the
 * caller. The writeRecord overloads end in writeFields, which checks and quotes the fields and
 * appends them to one pending buffer. flush hands that buffer to the stream; it runs when the
 * buffer has grown large, on request, and when a writer is destroyed or assigned over. Failures in
 * those last two cases are swallowed, so a caller who needs to know about them calls flush first.
 * A moved-from writer has no state and throws when written to or flushed.
 */
#include <Utility/VLCSVWriter.h>

#include "Text/detail/CSVScan.h"
#include "Text/detail/Utf8.h"

#include <cerrno>
#include <fstream>
#include <ostream>
#include <stdexcept>
#include <system_error>
#include <utility>

#if defined(__GNUC__) && !defined(_WIN32)
#define ORVVL_CSV_INTERNAL __attribute__((visibility("hidden")))
#else
#define ORVVL_CSV_INTERNAL
#endif

namespace Orvane::Vistrel::Utility {

namespace {

constexpr std::size_t kFlushSize = std::size_t{64} << 10;

bool validUtf8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const unsigned char* const end = p + text.size();
  while (p != end) {
    p += detail::asciiPrefix(p, end);
    // The ASCII skip may have used up the text, and the decoder needs at least one byte.
    if (p == end) {
      break;
    }
    const detail::Utf8Step step = detail::decodeUtf8(p, end);
    if (step.status != detail::Utf8Status::Valid) {
      return false;
    }
    p += step.length;
  }
  return true;
}

std::string wideToUtf8(const std::wstring& wide) {
  std::string out;
  out.reserve(wide.size());
  for (std::size_t i = 0; i < wide.size(); ++i) {
    // Going through the unsigned type keeps a negative wchar_t from being sign-extended on
    // platforms with a narrow one; on 32-bit ones it becomes a huge value that the range check
    // below rejects.
    auto c = static_cast<char32_t>(static_cast<std::make_unsigned_t<wchar_t>>(wide[i]));
    if (c >= 0xD800 && c <= 0xDBFF && sizeof(wchar_t) == 2 && i + 1 < wide.size()) {
      const auto low = static_cast<char32_t>(static_cast<std::make_unsigned_t<wchar_t>>(wide[i + 1]));
      if (low >= 0xDC00 && low <= 0xDFFF) {
        // Each half carries 10 bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        c = 0x10000 + ((c - 0xD800) << 10U) + (low - 0xDC00);
        ++i;
      }
    }
    if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) {
      throw std::invalid_argument("VLCSVWriter: a wide field holds an unpaired surrogate or no code point");
    }
    detail::appendUtf8(out, c);
  }
  return out;
}

}  // namespace

// The state's own functions stay out of the library's interface (a nested
// type of an exported class would otherwise be exported with it).
struct ORVVL_CSV_INTERNAL VLCSVWriter::State {
  State(std::ostream& stream, const VLCSVWriteOptions& writeOptions) : out(&stream), options(writeOptions) {}

  // Null when writing to the caller's stream, which must then outlive the writer. Otherwise `out`
  // points at this stream, and stays valid when the pointer or the whole state moves, because the
  // stream itself stays put on the heap.
  std::unique_ptr<std::ofstream> file;
  std::ostream* out;
  VLCSVWriteOptions options;
  std::string pending;
  bool first = true;
};

VLCSVWriter::VLCSVWriter(std::unique_ptr<State> state) : m_state(std::move(state)) {
  const VLCSVDialect& dialect = m_state->options.dialect;
  if (!detail::validDialect(dialect.delimiter, dialect.quote)) {
    throw std::invalid_argument(
        "VLCSVWriter: the delimiter and the quote must be distinct ASCII characters, not CR or LF");
  }
  // The mark is only buffered here, so it precedes the first record and also reaches the output
  // when no record is written.
  if (m_state->options.byteOrderMark) {
    m_state->pending = "\xEF\xBB\xBF";
  }
}

VLCSVWriter VLCSVWriter::openFile(const std::filesystem::path& path, const VLCSVWriteOptions& options) {
  auto file = std::make_unique<std::ofstream>(path, std::ios::binary | std::ios::trunc);
  if (!file->is_open()) {
    // An error code of 0 would read as success in the exception, so EACCES stands in when errno
    // was not set.
    const int error = errno != 0 ? errno : EACCES;
    throw std::filesystem::filesystem_error("VLCSVWriter: cannot create", path,
                                            std::error_code(error, std::generic_category()));
  }
  auto state = std::make_unique<State>(*file, options);
  state->file = std::move(file);
  return VLCSVWriter(std::move(state));
}

VLCSVWriter VLCSVWriter::toStream(std::ostream& out, const VLCSVWriteOptions& options) {
  return VLCSVWriter(std::make_unique<State>(out, options));
}

VLCSVWriter::VLCSVWriter(VLCSVWriter&& other) noexcept = default;

// The writer being replaced hands on its output first, as its destructor
// would; only then may its state go.
VLCSVWriter& VLCSVWriter::operator=(VLCSVWriter&& other) noexcept {
  if (this != &other) {
    flushQuietly();
    m_state = std::move(other.m_state);
  }
  return *this;
}

VLCSVWriter::~VLCSVWriter() { flushQuietly(); }

void VLCSVWriter::flushQuietly() noexcept {
  if (!m_state) {
    return;
  }
  try {
    flush();
  } catch (const std::exception&) {  // NOLINT(bugprone-empty-catch): documented: flush() reports it
  }
}

void VLCSVWriter::writeFields(const std::string_view* fields, std::size_t count) {
  if (!m_state) {
    throw std::logic_error("VLCSVWriter: the writer was moved from");
  }
  // All fields are checked before anything is appended, so a rejected record leaves no partial
  // line in the buffer.
  for (std::size_t i = 0; i < count; ++i) {
    if (!validUtf8(fields[i])) {
      throw std::invalid_argument("VLCSVWriter: a field is not valid UTF-8");
    }
  }
  State& state = *m_state;
  const char delimiter = state.options.dialect.delimiter;
  const char quote = state.options.dialect.quote;
  // The view below takes four of these characters, so a NUL inside a field does not cause quoting.
  const char specials[] = {delimiter, quote, '\r', '\n', '\0'};
  std::string& out = state.pending;
  for (std::size_t i = 0; i < count; ++i) {
    const std::string_view field = fields[i];
    if (i != 0) {
      out.push_back(delimiter);
    }
    // Unquoted, these three bytes at the very start of the output could be taken for a byte order
    // mark and lost to the field.
    const bool bomFirst = state.first && i == 0 && field.substr(0, 3) == "\xEF\xBB\xBF";
    // A lone empty field is written as two quotes, since otherwise its record would look the same
    // as an empty line.
    const bool quoted = field.find_first_of(std::string_view(specials, 4)) != std::string_view::npos ||
                        (count == 1 && field.empty()) || bomFirst;
    if (!quoted) {
      out.append(field);
      continue;
    }
    out.push_back(quote);
    for (const char c : field) {
      out.push_back(c);
      // A quote inside the field is doubled: a"b is written as "a""b" when the quote is '"'.
      if (c == quote) {
        out.push_back(quote);
      }
    }
    out.push_back(quote);
  }
  out.append(state.options.lineEnd == VLCSVLineEnd::CrLf ? "\r\n" : "\n");
  state.first = false;
  // Checked only after a whole record, so the buffer can exceed 65536 bytes by the rest of that
  // record. A failure thrown from here comes after the record was taken into the buffer.
  if (out.size() >= kFlushSize) {
    flush();
  }
}

void VLCSVWriter::writeRecord(const std::vector<std::string_view>& fields) {
  writeFields(fields.data(), fields.size());
}

void VLCSVWriter::writeRecord(std::initializer_list<std::string_view> fields) {
  writeFields(fields.begin(), fields.size());
}

void VLCSVWriter::writeRecord(const std::vector<std::string>& fields) {
  const std::vector<std::string_view> views(fields.begin(), fields.end());
  writeFields(views.data(), views.size());
}

void VLCSVWriter::writeRecord(const std::vector<std::wstring>& fields) {
  std::vector<std::string> narrow;
  narrow.reserve(fields.size());
  for (const std::wstring& field : fields) {
    // Every field is converted before the record is written, so an invalid one throws while the
    // buffer is still unchanged.
    narrow.push_back(wideToUtf8(field));
  }
  writeRecord(narrow);
}

void VLCSVWriter::flush() {
  if (!m_state) {
    throw std::logic_error("VLCSVWriter: the writer was moved from");
  }
  State& state = *m_state;
  if (!state.pending.empty()) {
    state.out->write(state.pending.data(), static_cast<std::streamsize>(state.pending.size()));
    state.pending.clear();
  }
  state.out->flush();
  // The stream's state is tested after its own flush, so errors that surface only when buffered
  // bytes are really written are caught too.
  if (!*state.out) {
    throw std::ios_base::failure("VLCSVWriter: writing failed");
  }
}

}  // namespace Orvane::Vistrel::Utility

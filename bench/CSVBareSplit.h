// Floors for the one-thread reader on the numeric file: bare splitters that
// know only commas and LFs, check only that the bytes are ASCII and hand no
// record to anyone. They read as the reader reads (64 KiB reads), find the
// separators 64 bytes at a time, write every record's field bounds and visit
// the fields as the benchmark's loop visits a record's. Built on x86-64 with
// AVX2 and BMI only; elsewhere bareSplitSupported() is false.
#ifndef ORVVL_BENCH_CSVBARESPLIT_H
#define ORVVL_BENCH_CSVBARESPLIT_H

#include <cstdint>
#include <filesystem>

namespace csvbench {

// What the splitters return for a file that cannot be read, is not ASCII or
// has a record longer than one read (64 KiB).
constexpr std::uint64_t kBareSplitFailed = ~std::uint64_t{0};

[[nodiscard]] bool bareSplitSupported();

// Both return the bytes of all fields and count the records, the header and a
// last one without its LF included; the bytes after the last 64-byte block's
// last LF are counted without splitting them.
// Bounds as a VLCSVRecord keeps them (two size_t a field), each record's
// text copied, as a record owns it.
std::uint64_t bareSplitCopy(const std::filesystem::path& path, std::uint64_t& records);
// Two 32-bit offsets a field into the read buffer, nothing copied.
std::uint64_t bareSplitViews(const std::filesystem::path& path, std::uint64_t& records);

}  // namespace csvbench

#endif  // ORVVL_BENCH_CSVBARESPLIT_H

// The cache-line size the lock records are aligned to: a lock word is written
// on every acquire, and on a line of its own it does not drag unrelated heap
// data between processors.
#ifndef ORVVL_SRC_THREADING_DETAIL_CACHELINE_H
#define ORVVL_SRC_THREADING_DETAIL_CACHELINE_H

#include <cstddef>

namespace Orvane::Vistrel::Utility::Threading::detail {

constexpr std::size_t kCacheLine = 64;

}  // namespace Orvane::Vistrel::Utility::Threading::detail

#endif  // ORVVL_SRC_THREADING_DETAIL_CACHELINE_H

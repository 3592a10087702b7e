// Reference counting for the private records that copies of a wrapper share
// (a worker's callable, a spin mutex, a scope lock's hold). A record has a
// member `std::atomic<long> references` that starts at 1 for its creator.
#ifndef ORVVL_SRC_THREADING_DETAIL_SHAREDRECORD_H
#define ORVVL_SRC_THREADING_DETAIL_SHAREDRECORD_H

#include <atomic>

namespace Orvane::Vistrel::Utility::Threading::detail {

// Adds a sharer and returns the record.
template <typename Record>
Record* share(Record* record) noexcept {
  record->references.fetch_add(1, std::memory_order_relaxed);
  return record;
}

// Drops a sharer; the last one deletes the record. Acquire-release so that
// the deleting thread sees every other sharer's use of the record.
template <typename Record>
void release(Record* record) noexcept {
  if (record->references.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    delete record;
  }
}

}  // namespace Orvane::Vistrel::Utility::Threading::detail

#endif  // ORVVL_SRC_THREADING_DETAIL_SHAREDRECORD_H

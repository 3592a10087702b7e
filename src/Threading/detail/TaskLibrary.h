// The library's hold on oneTBB beyond a single parallel loop.
#ifndef ORVVL_SRC_THREADING_DETAIL_TASKLIBRARY_H
#define ORVVL_SRC_THREADING_DETAIL_TASKLIBRARY_H

namespace Orvane::Vistrel::Utility::Threading::detail {

// Makes oneTBB load now what it loads on first use (its allocator, its
// thread-pool server), without starting any thread. A parallel loop that a
// queued worker runs while dlclose() drains the queue then needs nothing
// from the dynamic loader, whose lock dlclose() holds. Only the first call
// does anything; safe from any thread; call it where the loader's lock is not
// held. Failure: std::bad_alloc from the first call.
void loadTaskLibraryFully();

}  // namespace Orvane::Vistrel::Utility::Threading::detail

#endif  // ORVVL_SRC_THREADING_DETAIL_TASKLIBRARY_H

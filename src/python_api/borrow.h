#pragma once
// The borrow counter every instance carries: 0 when free, n > 0 while n shared
// borrows are out, -1 while an exclusive borrow is out. A method holds a
// shared borrow of its receiver for the whole call; no method takes an
// exclusive one, so a shared borrow is only ever refused in theory.
#include <atomic>
#include <cstdint>

#include "python_api/call_error.h"

namespace vemra::py {

class SharedBorrow {
 public:
  explicit SharedBorrow(std::atomic<int64_t>& counter) : counter_(&counter) {
    int64_t seen = counter.load(std::memory_order_relaxed);
    do {
      if (seen < 0) throw_call_error(PyExc_RuntimeError, "Already mutably borrowed");
    } while (!counter.compare_exchange_weak(seen, seen + 1, std::memory_order_acquire, std::memory_order_relaxed));
  }
  SharedBorrow(const SharedBorrow&) = delete;
  SharedBorrow& operator=(const SharedBorrow&) = delete;
  ~SharedBorrow() { counter_->fetch_sub(1, std::memory_order_release); }

 private:
  std::atomic<int64_t>* counter_;
};

}  // namespace vemra::py

#pragma once
// A mutex that owns the value it guards and that can be poisoned.
//
// A failure (an exception) that leaves while a guard is held poisons the lock:
// the guarded value may be half-changed, so every later attempt to take the
// lock is itself a failure. Guard::release_clean() is the one way to give the
// lock back unpoisoned while a failure is under way.
#include <exception>
#include <mutex>
#include <string>
#include <utility>

#include "circuit/errors.h"

namespace vemra {

template <class T>
class PoisonableLock {
 public:
  template <class... Args>
  explicit PoisonableLock(Args&&... args) : value_(std::forward<Args>(args)...) {}
  PoisonableLock(const PoisonableLock&) = delete;
  PoisonableLock& operator=(const PoisonableLock&) = delete;

  class Guard {
   public:
    Guard(Guard&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)), exceptions_at_entry_(other.exceptions_at_entry_) {}
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (!owner_) return;
      if (std::uncaught_exceptions() > exceptions_at_entry_) owner_->poisoned_ = true;
      owner_->mutex_.unlock();
    }

    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }
    T& get() const { return owner_->value_; }

    // Gives the lock back now, unpoisoned, whatever is in flight.
    void release_clean() {
      if (!owner_) return;
      owner_->mutex_.unlock();
      owner_ = nullptr;
    }
    // Poisons the lock now and gives it back.
    void release_poisoned() {
      if (!owner_) return;
      owner_->poisoned_ = true;
      owner_->mutex_.unlock();
      owner_ = nullptr;
    }
    bool holds() const { return owner_ != nullptr; }

   private:
    friend class PoisonableLock;
    explicit Guard(PoisonableLock* owner) : owner_(owner), exceptions_at_entry_(std::uncaught_exceptions()) {}
    PoisonableLock* owner_;
    int exceptions_at_entry_;
  };

  // Takes the lock; a poisoned lock is an internal failure (the lock is not held then).
  Guard lock() {
    mutex_.lock();
    if (poisoned_) {
      mutex_.unlock();
      throw InternalError(poisoned_message());
    }
    return Guard(this);
  }

  bool is_poisoned() {
    std::lock_guard<std::mutex> hold(mutex_);
    return poisoned_;
  }

  static std::string poisoned_message() { return "lock poisoned by an earlier internal failure"; }

 private:
  std::mutex mutex_;
  bool poisoned_ = false;
  T value_;
};

// Runs op() under `guard`. An input refused before anything changed
// (RefusedInput) gives the lock back unpoisoned on its way out; any other
// failure passes the guard as usual and poisons the lock.
template <class Guard, class F>
decltype(auto) release_clean_on_refusal(Guard& guard, F&& op) {
  try {
    return std::forward<F>(op)();
  } catch (const RefusedInput&) {
    guard.release_clean();
    throw;
  }
}

}  // namespace vemra

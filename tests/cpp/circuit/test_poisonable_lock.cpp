/*
 * Checks PoisonableLock: lock() returns a guard that gives access to the value. An exception that
 * escapes while a guard is held poisons the lock, and every later lock() throws InternalError
 * instead of blocking. release_clean and release_poisoned end a hold explicitly with either
 * outcome, and two threads see exclusive access.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "circuit/errors.h"
#include "circuit/poisonable_lock.h"

namespace vemra {
namespace {

TEST(PoisonableLock, AFailureWhileHeldPoisonsTheLock) {
  PoisonableLock<int> lock(1);
  try {
    auto guard = lock.lock();
    *guard = 2;
    // The guard is destroyed while this exception propagates, which is the case that poisons the
    // lock.
    throw std::runtime_error("failed half way");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(lock.is_poisoned());
  EXPECT_THROW(lock.lock(), InternalError);
  // Taking the poisoned lock does not leave it held: it fails again, it does not block.
  EXPECT_THROW(lock.lock(), InternalError);
}

TEST(PoisonableLock, ReleaseCleanGivesTheLockBackUnpoisonedDuringAFailure) {
  PoisonableLock<int> lock(1);
  try {
    auto guard = lock.lock();
    guard.release_clean();
    EXPECT_FALSE(guard.holds());
    throw std::runtime_error("reported failure");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(lock.is_poisoned());
  EXPECT_EQ(*lock.lock(), 1);

  auto guard = lock.lock();
  guard.release_poisoned();
  EXPECT_THROW(lock.lock(), InternalError);
}

TEST(PoisonableLock, ExcludesOtherHolders) {
  PoisonableLock<long> lock(0);
  auto add = [&] {
    for (int i = 0; i < 10000; ++i) ++*lock.lock();
  };
  std::thread a(add), b(add);
  a.join();
  b.join();
  // Each thread adds 10000, so the total of 20000 shows no increment was lost to an overlapping
  // hold.
  EXPECT_EQ(*lock.lock(), 20000);
}

}  // namespace
}  // namespace vemra

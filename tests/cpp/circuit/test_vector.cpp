/*
 * Tests Vector's value behaviour: its constructors, copy-on-write sharing, move and assignment,
 * equality, and copies used on several threads. A copy shares storage with its source until a
 * write through set or mutable_data detaches it. shares_storage_with and unique report the sharing
 * state after each step. Equality counts NaN as equal to NaN and 0.0 as equal to -0.0, and it
 * compares lengths too.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <thread>
#include <vector>

#include "circuit/vector.h"

namespace vemra {
namespace {

const double kNan = std::numeric_limits<double>::quiet_NaN();

TEST(Vector, ConstructorsHoldTheGivenElements) {
  EXPECT_TRUE(Vector().empty());
  // Even an empty Vector returns a non-null data pointer, so callers do not need a null check
  // before reading.
  EXPECT_NE(Vector().data(), nullptr);
  EXPECT_EQ(Vector(3, 0.5), Vector({0.5, 0.5, 0.5}));
  const double raw[] = {1.0, 2.0};
  EXPECT_EQ(Vector(raw, 2), Vector({1.0, 2.0}));
  EXPECT_EQ(Vector(2).size(), 2u);
  EXPECT_EQ(Vector(2)[1], 0.0);
  // The storage start is cast to an integer; a remainder of zero against kAlignment shows the
  // allocation keeps that alignment.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(Vector(5).data()) % Vector::kAlignment, 0u);
}

TEST(Vector, CopySharesAndWriteDetaches) {
  Vector a{1.0, 2.0, 3.0};
  Vector b = a;
  EXPECT_TRUE(a.shares_storage_with(b));
  EXPECT_FALSE(a.unique());
  // b still shares a's storage here, so set must copy before writing; a keeps its 2.0.
  b.set(1, 9.0);
  EXPECT_FALSE(a.shares_storage_with(b));
  EXPECT_EQ(a, Vector({1.0, 2.0, 3.0}));
  EXPECT_EQ(b, Vector({1.0, 9.0, 3.0}));
  // A write to storage held by one Vector alone stays in place.
  const double* before = b.data();
  b.mutable_data()[0] = 7.0;
  EXPECT_EQ(b.data(), before);
  EXPECT_TRUE(b.unique());
}

TEST(Vector, MoveAndAssignKeepCountsRight) {
  Vector a{1.0};
  Vector b = std::move(a);
  EXPECT_TRUE(a.empty());  // NOLINT(bugprone-use-after-move): moved-from is empty by contract
  EXPECT_TRUE(b.unique());
  Vector c{5.0, 6.0};
  c = b;
  EXPECT_TRUE(c.shares_storage_with(b));
  c = c;  // self-assignment keeps the value
  EXPECT_EQ(c, Vector({1.0}));
  // clone gets fresh storage with equal elements, while copy-assignment above shares storage.
  Vector clone = c.clone();
  EXPECT_FALSE(clone.shares_storage_with(c));
  EXPECT_EQ(clone, c);
}

TEST(Vector, EqualityTreatsNanAsEqualAndLengthMatters) {
  EXPECT_EQ(Vector({kNan, 1.0}), Vector({kNan, 1.0}));
  EXPECT_EQ(Vector({0.0}), Vector({-0.0}));
  EXPECT_FALSE(Vector({1.0}) == Vector({1.0, 1.0}));
  EXPECT_FALSE(Vector({kNan}) == Vector({1.0}));
  // A default-constructed Vector and one of size zero compare equal.
  EXPECT_EQ(Vector(), Vector(0));
}

TEST(Vector, CopiesMayBeDroppedOnOtherThreads) {
  Vector shared(64, 1.0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([copy = shared]() mutable {
      for (int i = 0; i < 1000; ++i) {
        Vector local = copy;
        local.set(0, i);  // detaches: the shared storage is never written
      }
    });
  for (auto& t : threads) t.join();
  // No copy ever wrote into the shared storage, so it still holds 64 ones.
  EXPECT_EQ(shared, Vector(64, 1.0));
}

}  // namespace
}  // namespace vemra

/*
 * Runs NodeSet a and b side by side with std::set mirrors over 20000 steps of values below 300,
 * with a fixed seed so failures repeat. Inserts take seven of every ten steps, while clears and
 * swaps are rare so the sets grow. After each step membership and size must agree, and at the end
 * iteration, sorted() and a value far outside the range are checked.
 */
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "circuit/node_set.h"

namespace vemra {
namespace {

// Random inserts, erases, clears and swaps, checked against std::set.
TEST(NodeSet, BehavesLikeASetUnderRandomOperations) {
  std::mt19937 rng(3);
  NodeSet a, b;
  std::set<uint32_t> ra, rb;
  for (int step = 0; step < 20000; ++step) {
    const uint32_t n = rng() % 300;
    switch (rng() % 10) {
      case 0:
        EXPECT_EQ(a.erase(n), ra.erase(n));
        break;
      case 1:
        if (rng() % 50 == 0) {
          a.clear();
          ra.clear();
        }
        break;
      case 2:
        if (rng() % 20 == 0) {
          a.swap(b);
          std::swap(ra, rb);
        }
        break;
      default:
        EXPECT_EQ(a.insert(n), ra.insert(n).second);
    }
    EXPECT_EQ(a.contains(n), ra.count(n) == 1);
    ASSERT_EQ(a.size(), ra.size());
  }
  EXPECT_EQ(std::set<uint32_t>(a.begin(), a.end()), ra);
  EXPECT_EQ(std::set<uint32_t>(b.begin(), b.end()), rb);
  const std::vector<uint32_t> sorted = a.sorted();
  EXPECT_TRUE(std::is_sorted(sorted.begin(), sorted.end()));
  EXPECT_FALSE(a.contains(1000000));
  EXPECT_EQ(a.erase(1000000), 0u);
}

}  // namespace
}  // namespace vemra

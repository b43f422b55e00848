/*
 * Checks the two clustering functions against tables of cases. bin_indices puts each value in the
 * first boundary it does not exceed, or in one bin past the last boundary, and gives NaN and +inf
 * no bin. cluster_values then ranks the occupied bins from highest to lowest, so the top occupied
 * bin is class 0.
 */
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "channels/clustering.h"

namespace vemra {
namespace {

const double kNan = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();
const std::nullopt_t none = std::nullopt;

using Classes = std::vector<std::optional<uint64_t>>;

TEST(Clustering, BinIndices) {
  struct Case {
    std::string label;
    std::vector<double> values, boundaries;
    Classes bins;
  };
  // In the example, 0.5 and 0.2 are at most 1.0, so they go to bin 0. 2.5 and 3.0 are at most 3.0,
  // so they go to bin 2. 10.0 exceeds every boundary, so it takes bin 3, one past the last.
  const std::vector<Case> cases = {
      {"example", {0.5, 2.5, 10.0, 0.2, 3.0}, {1.0, 2.0, 3.0}, {0, 2, 3, 0, 2}},
      {"a value on a boundary is in its bin", {1.0, 1.5, 2.0}, {1.0, 2.0}, {0, 1, 1}},
      {"large finite values share the sentinel's bin", {2.5, 1e300, 1.7976931348623157e308}, {1.0, 2.0}, {2, 2, 2}},
      {"low values are in bin 0", {-3.0, 0.0, -kInf}, {1.0, 2.0}, {0, 0, 0}},
      {"no boundaries", {0.0, 5.0, 1e308}, {}, {0, 0, 0}},
      {"NaN and +inf find no bin", {kNan, 1.5, kInf, 0.5}, {1.0, 2.0}, {none, 1, none, 0}},
      {"a NaN boundary never matches", {0.5}, {kNan, 1.0}, {1}},
      {"unsorted boundaries: the first that fits", {1.5}, {3.0, 2.0}, {0}},
  };
  for (const Case& c : cases) EXPECT_EQ(bin_indices(c.values, c.boundaries), c.bins) << c.label;
}

TEST(Clustering, ClusterValues) {
  struct Case {
    std::string label;
    std::vector<double> values, boundaries;
    Classes classes;
  };
  // In the example, the values fall in bins {0, 2, 3, 0, 2}, so the occupied bins are 3, 2 and 0.
  // Those become classes 0, 1 and 2, and the unoccupied bin 1 gets no class.
  const std::vector<Case> cases = {
      {"example", {0.5, 2.5, 10.0, 0.2, 3.0}, {1.0, 2.0, 3.0}, {2, 1, 0, 2, 1}},
      {"a single value", {7.0}, {1.0, 2.0}, {0}},
      {"all in one bin", {1.2, 1.5, 1.9}, {1.0, 2.0}, {0, 0, 0}},
      {"no boundaries", {0.0, 5.0}, {}, {0, 0}},
      {"only occupied bins count", {0.5, 9.5}, {1, 2, 3, 4, 5}, {1, 0}},
      {"equal values, equal classes", {2.5, 0.5, 2.5}, {1.0, 2.0}, {0, 1, 0}},
      // A value without a bin keeps its place: the leaves after it keep theirs.
      {"NaN in the middle", {0.5, kNan, 2.5, 0.5}, {1.0, 2.0}, {1, none, 0, 1}},
      {"+inf first", {kInf, 0.5, 1.5}, {1.0, 2.0}, {none, 1, 0}},
      {"no value finds a bin", {kNan, kInf}, {1.0}, {none, none}},
      {"empty input", {}, {1.0, 2.0}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(cluster_values(c.values, c.boundaries), c.classes) << c.label;
}

}  // namespace
}  // namespace vemra

#pragma once
// Evaluation of the nodes of one level on the shared oneTBB pool.
//
// Nodes of one level never read each other (a memory edge always leads to a
// lower level), so they are evaluated in parallel; everything a worker reads
// (circuits, leaf values, edge memories, the pending set) is shared read-only
// and every worker writes only its own result slots. Levels too small to pay
// for waking the pool run inline on the calling thread.
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "circuit/algebraic_circuit.h"
#include "circuit/circuit_graph.h"
#include "circuit/errors.h"
#include "circuit/vector.h"

namespace vemra {

// Below this many element operations a level runs on the calling thread.
inline constexpr std::size_t kInlineLevelWork = std::size_t{1} << 14;

// ThreadSanitizer cannot see the synchronization inside the (uninstrumented)
// oneTBB library and reports every hand-over to a worker as a race, which
// would drown real reports about the circuit lock; such builds stay inline.
#if defined(__SANITIZE_THREAD__)
inline constexpr bool kParallelLevels = false;
#else
inline constexpr bool kParallelLevels = true;
#endif

// The rough cost of evaluating a node once, in element operations.
inline std::size_t evaluation_work(const AlgebraicCircuit& circuit) {
  return (circuit.inputs.size() + circuit.products.size() + 1) * (circuit.value_size + 1);
}

// Calls body(i) for every i in [0, n), in parallel pieces on the pool (minimum
// piece one, default adaptive splitting) unless `work` is small.
template <class Body>
void for_each_index(std::size_t n, std::size_t work, Body&& body) {
  if (n == 0) return;
  if (!kParallelLevels || n == 1 || work < kInlineLevelWork) {
    for (std::size_t i = 0; i < n; ++i) body(i);
    return;
  }
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, 1), [&](const tbb::blocked_range<std::size_t>& piece) {
    for (std::size_t i = piece.begin(); i != piece.end(); ++i) body(i);
  });
}

// Resolves a circuit input to the value it reads: a leaf's value or an edge's memory.
template <class Leaves>
struct InputValues {
  const CircuitGraph& graph;
  const Leaves& leafs;

  const Vector& operator()(const CircuitInput& input) const {
    if (input.is_leaf()) {
      if (input.index >= leafs.size()) {
        throw InternalError(fmt::format("Leaf {} is out of range: the circuit has {} leaves", input.index, leafs.size()));
      }
      return leafs[input.index].value;
    }
    if (!graph.contains_edge(input.index)) {
      throw InternalError(fmt::format("ReactiveCircuit memory edge {} is not live", input.index));
    }
    return *graph.edges[input.index].memory;
  }
};

// Evaluates the nodes of `level` that are in `pending` (every one must be
// live) and returns (node, value) pairs in the order of `level`, whatever the
// number of workers. Writes nothing.
template <class S, class Leaves, class Pending>
std::vector<std::pair<uint32_t, Vector>> evaluate_level(std::span<const uint32_t> level, const CircuitGraph& graph,
                                                        const Leaves& leafs, const Pending& pending) {
  std::vector<std::pair<uint32_t, Vector>> results;
  if (pending.empty()) return results;
  std::size_t work = 0;
  for (uint32_t node : level) {
    if (!pending.contains(node)) continue;
    results.emplace_back(node, Vector());
    work += evaluation_work(graph.circuit(node));
  }
  const InputValues<Leaves> values{graph, leafs};
  for_each_index(results.size(), work, [&](std::size_t i) {
    results[i].second = graph.circuit(results[i].first).template evaluate<S>(values);
  });
  return results;
}

}  // namespace vemra

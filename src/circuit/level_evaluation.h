#pragma once
// Evaluation of the nodes of one level on the shared oneTBB pool: the one
// evaluation path of the reactive update.
//
// Nodes of one level never read each other (a memory edge always leads to a
// lower level), so they are evaluated in parallel; everything a worker reads
// (circuits, leaf values, edge memories, the pending set) is shared read-only
// and every worker writes only elements of result values that are its own.
// A node whose work is large is cut into pieces by lanes (value_pieces.h),
// so that a level of one or two large nodes still keeps every worker busy.
// Levels too small to pay for waking the pool run inline on the calling
// thread.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <mutex>
#include <span>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <tbb/blocked_range.h>
#include <tbb/global_control.h>
#include <tbb/parallel_for.h>

#include "circuit/algebraic_circuit.h"
#include "circuit/circuit_graph.h"
#include "circuit/errors.h"
#include "circuit/value_pieces.h"
#include "circuit/vector.h"

namespace vemra {

// Below this many element operations a level runs on the calling thread.
inline constexpr std::size_t kInlineLevelWork = std::size_t{1} << 14;
// A node of more element operations than twice this may be cut into
// pieces of at least this much work ...
inline constexpr std::size_t kPieceWork = std::size_t{1} << 15;
// ... and at least this many lanes each: every piece runs the whole product
// loop, so narrow pieces would pay its overhead many times over. A level is
// cut into about this many pieces per worker, each node by its share of the
// level's work.
inline constexpr std::size_t kMinPieceLanes = 32;
inline constexpr std::size_t kPiecesPerWorker = 4;

// The rough cost of evaluating a node once, in element operations.
inline std::size_t evaluation_work(const AlgebraicCircuit& circuit) {
  return (circuit.products.slot_count() + circuit.products.size() + circuit.inputs.size() + 1) *
         (circuit.value_size + 1);
}

// How many workers a parallel loop may use now.
inline std::size_t pool_workers() {
  return tbb::global_control::active_value(tbb::global_control::max_allowed_parallelism);
}

namespace level_detail {

// ThreadSanitizer cannot see the synchronization inside the (uninstrumented)
// oneTBB library and would report every hand-over to a worker as a race.
// Builds under it run a parallel loop on plain threads instead, whose start
// and join it sees, so the parallel evaluation still runs in parallel there,
// under the race detector. The calling thread takes part; indices are handed
// out one at a time; the first failure stops the loop and is rethrown after
// every thread has ended.
template <class Body>
void for_each_index_on_threads(std::size_t n, Body& body) {
  std::atomic<std::size_t> next{0};
  std::mutex failure_lock;
  std::exception_ptr failure;
  auto run = [&] {
    try {
      for (std::size_t i = next++; i < n; i = next++) body(i);
    } catch (...) {
      const std::lock_guard<std::mutex> hold(failure_lock);
      if (!failure) failure = std::current_exception();
      next = n;
    }
  };
  std::vector<std::thread> helpers;
  const std::size_t threads = std::min(n, pool_workers());
  for (std::size_t t = 1; t < threads; ++t) {
    try {
      helpers.emplace_back(run);
    } catch (const std::system_error&) {
      break;  // fewer threads share the loop
    }
  }
  run();
  for (std::thread& helper : helpers) helper.join();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace level_detail

// Calls body(i) for every i in [0, n), in parallel pieces on the pool (minimum
// piece one, default adaptive splitting) unless `work` is small.
template <class Body>
void for_each_index(std::size_t n, std::size_t work, Body&& body) {
  if (n == 0) return;
  if (n == 1 || work < kInlineLevelWork) {
    for (std::size_t i = 0; i < n; ++i) body(i);
    return;
  }
#if defined(__SANITIZE_THREAD__)
  level_detail::for_each_index_on_threads(n, body);
#else
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, 1), [&](const tbb::blocked_range<std::size_t>& piece) {
    for (std::size_t i = piece.begin(); i != piece.end(); ++i) body(i);
  });
#endif
}

// Resolves a circuit input to the value it reads: a leaf's value or an edge's
// memory. Called once per input and evaluation: the failures stay out of line.
template <class Leaves>
struct InputValues {
  const CircuitGraph& graph;
  const Leaves& leafs;

  const Vector& operator()(const CircuitInput& input) const {
    if (input.is_leaf()) {
      if (input.index >= leafs.size()) [[unlikely]] throw_leaf_out_of_range(input.index, leafs.size());
      return leafs[input.index].value;
    }
    if (!graph.contains_edge(input.index)) [[unlikely]] throw_edge_not_live(input.index);
    return *graph.edges[input.index].memory;
  }
};

using LevelResults = std::vector<std::pair<uint32_t, Vector>>;

namespace level_detail {

// One unit of parallel work: a piece of the value of one node.
struct Task {
  const AlgebraicCircuit* circuit;
  double* out;
  ValuePiece piece;
};

// Storage for a result of width W: a spare one when there is one, else new.
// Taken on the calling thread, so the pool's workers allocate nothing.
inline Vector result_storage(std::vector<Vector>& spare, std::size_t W) {
  if (!spare.empty() && spare.back().size() == W && spare.back().unique()) {
    Vector taken = std::move(spare.back());
    spare.pop_back();
    return taken;
  }
  return Vector::uninitialized(W);
}

// The tasks of one node: the whole value, or pieces of consecutive lane
// ranges when its work is large and there are workers to share it. `share`
// is the node's share of the level's pieces.
template <class S>
void add_tasks(std::vector<Task>& tasks, const AlgebraicCircuit& circuit, double* out, std::size_t work,
               std::size_t share) {
  const std::size_t W = circuit.value_size;
  const std::size_t lanes = value_lanes<S>(W);
  std::size_t pieces = 1;
  if (share > 1 && work >= 2 * kPieceWork && !circuit.products.empty() &&
      lanes_cover_value<S>(W)) {
    pieces = std::min({share, work / kPieceWork, lanes / kMinPieceLanes});
  }
  if (pieces <= 1) {
    tasks.push_back({&circuit, out, ValuePiece::whole(W)});
    return;
  }
  // Lane ranges of a multiple of 8 lanes (a cache line of slots), the last
  // one shorter.
  const std::size_t per_piece = (lanes + pieces - 1) / pieces;
  const std::size_t step = (per_piece + 7) / 8 * 8;
  for (std::size_t begin = 0; begin < lanes; begin += step) {
    tasks.push_back({&circuit, out, value_piece<S>(W, begin, std::min(lanes, begin + step))});
  }
}

}  // namespace level_detail

// What one level's evaluation works with, kept by a caller that evaluates
// level after level so that nothing is allocated again: the results, and
// spare result storage that the caller hands back.
struct LevelScratch {
  LevelResults results;
  std::vector<Vector> spare;
  std::vector<level_detail::Task> tasks;
  std::vector<std::pair<const AlgebraicCircuit*, std::size_t>> circuits;  // with their work, by result
};

// Evaluates the nodes of `level` that are in `pending` (every one must be
// live) into scratch.results, (node, value) in the order of `level` whatever
// the number of workers. Writes nothing else.
template <class S, class Leaves, class Pending>
void evaluate_level_into(std::span<const uint32_t> level, const CircuitGraph& graph, const Leaves& leafs,
                         const Pending& pending, LevelScratch& scratch) {
  LevelResults& results = scratch.results;
  std::vector<level_detail::Task>& tasks = scratch.tasks;
  results.clear();
  tasks.clear();
  scratch.circuits.clear();
  if (pending.empty()) return;
  std::size_t work = 0;
  for (uint32_t node : level) {
    if (!pending.contains(node)) continue;
    const AlgebraicCircuit& circuit = graph.circuit(node);
    results.emplace_back(node, level_detail::result_storage(scratch.spare, circuit.value_size));
    scratch.circuits.emplace_back(&circuit, evaluation_work(circuit));
    work += scratch.circuits.back().second;
  }
  const InputValues<Leaves> values{graph, leafs};
  if (work < kInlineLevelWork) {
    for (std::size_t i = 0; i < results.size(); ++i) {
      scratch.circuits[i].first->template evaluate_into<S>(values, results[i].second.mutable_data());
    }
    return;
  }
  const std::size_t pieces = kPiecesPerWorker * pool_workers();
  for (std::size_t i = 0; i < results.size(); ++i) {
    const auto [circuit, node_work] = scratch.circuits[i];
    const std::size_t share =
        static_cast<std::size_t>(static_cast<double>(pieces) * static_cast<double>(node_work) / static_cast<double>(work));
    level_detail::add_tasks<S>(tasks, *circuit, results[i].second.mutable_data(), node_work, share);
  }
  for_each_index(tasks.size(), work, [&](std::size_t t) {
    const level_detail::Task& task = tasks[t];
    task.circuit->template evaluate_piece<S>(values, task.out, task.piece);
  });
}

// The values of the nodes of `level` that are in `pending`, (node, value) in
// the order of `level`.
template <class S, class Leaves, class Pending>
LevelResults evaluate_level(std::span<const uint32_t> level, const CircuitGraph& graph, const Leaves& leafs,
                            const Pending& pending) {
  LevelScratch scratch;
  evaluate_level_into<S>(level, graph, leafs, pending, scratch);
  return std::move(scratch.results);
}

}  // namespace vemra

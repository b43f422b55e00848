#pragma once
// ReactiveCircuit: the graph of algebraic circuits that holds every answer of
// a model. Leaves take values (update_leaf) and mark the nodes that depend on
// them pending; update() recomputes exactly the pending nodes, level by level
// from the bottom with the nodes of a level in parallel, writes each value
// into the memory of every edge that reads it, and reports the targets it
// recomputed.
//
// Every operation runs under the circuit lock held by its caller
// (CircuitCell). Any operation that adds or removes a node or edge, changes a
// node's products or moves a target name must clear `level_schedule`: the
// update derives its per-node indices (level of a node, target names of a
// node) together with the schedule.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "circuit/algebraic_circuit.h"
#include "circuit/circuit_graph.h"
#include "circuit/flat_products.h"
#include "circuit/leaf.h"
#include "circuit/level_evaluation.h"
#include "circuit/node_set.h"
#include "circuit/poisonable_lock.h"
#include "circuit/semiring.h"
#include "circuit/vector.h"

namespace vemra {

// The values of the targets an update recomputed, by target name, converted
// to probabilities. Iteration order is unspecified.
using TargetValues = std::unordered_map<std::string, Vector>;

namespace detail {

// Per-node lookups derived from level_schedule and target_nodes, rebuilt
// whenever the update finds the schedule absent.
struct ScheduleIndex {
  bool built = false;
  std::size_t target_count = 0;      // size of target_nodes when built
  std::vector<uint32_t> level_of;    // by node index; kNoIndex when not scheduled
  std::vector<uint32_t> name_begin;  // by node index (+1 sentinel): the node's names in `names`
  std::vector<std::string> names;    // target names grouped by node
};

// Buffers the update reuses from call to call.
struct UpdateScratch {
  NodeSet taken;                   // the pending set of the running update
  std::vector<uint64_t> keys;      // (level << 32 | node) of the nodes to compute
  std::vector<uint32_t> nodes;     // the nodes to compute, by level then index
  std::vector<std::size_t> level_starts;  // where each non-empty level begins in `nodes` (+ end)
  LevelScratch level;              // the current level's values, and storage to reuse
  std::vector<Vector> reported;    // converted values of the current level's target nodes
};

}  // namespace detail

template <class S>
struct ReactiveCircuit {
  using Semiring = S;

  CircuitGraph structure;
  std::vector<Leaf<S>> leafs;
  NodeSet pending;
  std::unordered_map<std::string, uint32_t> target_nodes;
  std::vector<uint64_t> adapt_depths;
  std::optional<std::vector<std::vector<uint32_t>>> level_schedule;
  uint64_t value_size = 1;
  double update_threshold = 0.001;

  ReactiveCircuit() = default;
  ReactiveCircuit(uint64_t width, double threshold) : value_size(width), update_threshold(threshold) {}

  // Stores a new value (probabilities) in a leaf; see update_leaf in leaf.h.
  void update_leaf(uint32_t leaf_index, Vector new_value, double timestamp) {
    vemra::update_leaf(*this, leaf_index, std::move(new_value), timestamp);
  }

  // Adds the DNF `sum_product` (products of leaf indices) to the node of
  // `target_token`, creating the node and the name when new; marks only that
  // node pending. A leaf index out of range, or a leaf whose value the node
  // cannot read, is refused (RefusedInput) before anything changes.
  void add_sum_product(FlatProducts sum_product, const std::string& target_token);
  // Nodes whose circuit reads the leaf, in topological order (parents
  // first) or reversed (children first).
  std::vector<uint32_t> nodes_with_leaf(uint32_t leaf, bool parents_first) const;
  // Recomputes every leaf's dependents: the live nodes reading it and all their ancestors.
  void rebuild_dependents();
  // The parent of `edge` reads the same slot from `new_child` through a new
  // edge sharing the old memory; the old edge is removed.
  void redirect_edge(uint32_t edge, uint32_t new_child);
  // Adds a node holding `circuit`; each memory input (an edge of another node)
  // gets a new edge from the new node to that edge's child sharing its memory.
  uint32_t add_node_with_edges(AlgebraicCircuit circuit);
  // Every parent before its children; throws "ReactiveCircuit should be a DAG".
  std::vector<uint32_t> topological_order() const { return structure.topological_order(); }

  // Recomputes the pending nodes and reports the targets among them. On a
  // failure (a cycle, an input of a length the semiring cannot read, ...)
  // nothing is changed and `pending` is as it was.
  TargetValues update();
  // Marks every live node pending, then update().
  TargetValues full_update();
  void mark_all_pending();

  // The memory a new edge starts with: value_size copies of scalar_zero.
  Vector zero_memory() const { return scalar_zero_vector<S>(value_size); }

 private:
  // Update bookkeeping, derived or scratch; not part of the circuit's state.
  detail::ScheduleIndex schedule_index_;
  detail::UpdateScratch update_scratch_;

  void ensure_schedule();
  void build_schedule_index();
  void plan_update();
  void check_planned_nodes() const;
  // True when the node's inputs and incoming memories have lengths the update
  // can use; otherwise false, with the reason in *why when why is given.
  bool node_fits(uint32_t node, std::string* why) const;
  // Writes the values of the level just evaluated into the memories of the
  // edges that read them and reports the targets among them.
  void store_level(TargetValues& result);
};

// One probability p in the shape update_leaf takes for a circuit of width W:
// one per slot; a single one for ProbGradient (widened there); one per cell
// (W / 4) for CriticalExplanation.
template <class S>
Vector probabilities_for_width(std::size_t W, double p) {
  if constexpr (std::is_same_v<S, ProbGradient>) return Vector{p};
  if constexpr (std::is_same_v<S, CriticalExplanation>) return Vector(W / 4, p);
  return Vector(W, p);
}

template <class S>
using CircuitCell = PoisonableLock<ReactiveCircuit<S>>;
template <class S>
using SharedCircuit = std::shared_ptr<CircuitCell<S>>;

template <class S>
SharedCircuit<S> make_shared_circuit(uint64_t value_size = 1, double update_threshold = 0.001) {
  return std::make_shared<CircuitCell<S>>(value_size, update_threshold);
}

extern template struct ReactiveCircuit<LogProb>;
extern template struct ReactiveCircuit<MaxProduct>;
extern template struct ReactiveCircuit<Fuzzy>;
extern template struct ReactiveCircuit<Boolean>;
extern template struct ReactiveCircuit<ProbGradient>;
extern template struct ReactiveCircuit<CriticalExplanation>;

}  // namespace vemra

#include "circuit/reactive_circuit.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "circuit/errors.h"
#include "circuit/level_evaluation.h"
#include "circuit/restructure.h"

namespace vemra {

namespace {

// A node's new value goes into an edge memory element by element, or, when
// it has one element, into every element. Storage shared with another
// Vector is replaced rather than copied and then overwritten.
void write_memory(Vector& memory, const Vector& value) {
  const std::size_t m = memory.size();
  const std::size_t w = value.size();
  if (w != m && w != 1) {
    throw InternalError(fmt::format("ReactiveCircuit cannot write a value of length {} into a memory of length {}", w, m));
  }
  if (!memory.unique()) memory = Vector::uninitialized(m);
  double* out = memory.mutable_data();
  if (w == m) {
    std::copy(value.begin(), value.end(), out);
  } else {
    std::fill(out, out + m, value[0]);
  }
}

constexpr std::size_t kNoPosition = std::numeric_limits<std::size_t>::max();

}  // namespace

template <class S>
void ReactiveCircuit<S>::add_sum_product(FlatProducts sum_product, const std::string& target_token) {
  // Every leaf named must exist and hold a value the node can read, or the
  // circuit could not be evaluated any more: refuse before anything changes.
  // A formula names its few leaves over and over: each is checked once.
  std::vector<char> named_leaf(leafs.size(), 0);
  std::vector<uint32_t> distinct;
  for (std::size_t p = 0; p < sum_product.size(); ++p) {
    for (uint32_t leaf : sum_product[p]) {
      if (leaf >= leafs.size()) {
        throw RefusedInput(fmt::format("add_sum_product for target '{}': leaf index {} is out of range ({} leaves)",
                                       target_token, leaf, leafs.size()));
      }
      if (named_leaf[leaf]) continue;
      const std::size_t length = leafs[leaf].value.size();
      if (!S::input_length_ok(length, value_size)) {
        throw RefusedInput(fmt::format(
            "add_sum_product for target '{}': leaf {} ('{}') holds {} value(s), but a {} circuit of value_size {} "
            "reads {}",
            target_token, leaf, leafs[leaf].name, length, S::name, value_size, readable_lengths<S>(value_size)));
      }
      named_leaf[leaf] = 1;
      distinct.push_back(leaf);
    }
  }
  auto named = target_nodes.find(target_token);
  if (named != target_nodes.end()) structure.circuit(named->second);  // a name always names a live node

  level_schedule.reset();
  uint32_t node;
  if (named != target_nodes.end()) {
    // After a merge the node may carry other targets too, or sit under
    // another node: extend a copy of its own, so only this target changes.
    node = own_target_node(*this, target_token);
  } else {
    node = structure.add_node(AlgebraicCircuit(value_size));
    target_nodes.emplace(target_token, node);
  }
  for (uint32_t leaf : distinct) leafs[leaf].dependents.insert(node);
  structure.circuit(node).add_leaf_products(std::move(sum_product));
  pending.insert(node);
}

template <class S>
std::vector<uint32_t> ReactiveCircuit<S>::nodes_with_leaf(uint32_t leaf, bool parents_first) const {
  std::vector<uint32_t> found;
  for (uint32_t node : structure.topological_order()) {
    if (structure.circuit(node).leaf_slots.contains(leaf)) found.push_back(node);
  }
  if (!parents_first) std::reverse(found.begin(), found.end());
  return found;
}

template <class S>
void ReactiveCircuit<S>::rebuild_dependents() {
  std::vector<std::set<uint32_t>> fresh(leafs.size());
  const std::size_t bound = structure.nodes.size();
  std::vector<uint32_t> reached_from(bound, kNoIndex);  // the start node of the walk that reached a node
  std::vector<uint32_t> collected;
  for (uint32_t node = 0; node < bound; ++node) {
    if (!structure.contains_node(node)) continue;
    const AlgebraicCircuit& circuit = std::as_const(structure).circuit(node);
    if (circuit.leaf_slots.empty()) continue;
    // The node and all its ancestors, breadth first along incoming edges.
    collected.assign(1, node);
    reached_from[node] = node;
    for (std::size_t i = 0; i < collected.size(); ++i) {
      for (uint32_t e : structure.incoming(collected[i])) {
        const uint32_t parent = structure.edges[e].parent;
        if (reached_from[parent] != node) {
          reached_from[parent] = node;
          collected.push_back(parent);
        }
      }
    }
    for (const auto& [leaf, slot] : circuit.leaf_slots) {
      if (leaf < fresh.size()) fresh[leaf].insert(collected.begin(), collected.end());
    }
  }
  for (std::size_t i = 0; i < leafs.size(); ++i) leafs[i].dependents = std::move(fresh[i]);
}

template <class S>
void ReactiveCircuit<S>::redirect_edge(uint32_t edge, uint32_t new_child) {
  const EdgeSlot& old = structure.edge(edge);
  const uint32_t parent = old.parent;
  Vector memory = *old.memory;  // shares storage until one side is written
  if (!structure.contains_node(new_child)) {
    throw InternalError(fmt::format("cannot redirect edge {} to node {}, which is not live", edge, new_child));
  }
  const AlgebraicCircuit& reader = std::as_const(structure).circuit(parent);
  auto read = reader.memory_slots.find(edge);
  if (read == reader.memory_slots.end()) {
    throw InternalError(fmt::format("node {} does not read its edge {}", parent, edge));
  }
  const std::size_t slot = read->second;

  level_schedule.reset();
  // Added before the old edge is freed, so it never reuses the old index.
  const uint32_t replacement = structure.add_edge(parent, new_child, std::move(memory));
  structure.circuit(parent).replace_memory(slot, edge, replacement);
  structure.remove_edge(edge);
}

template <class S>
uint32_t ReactiveCircuit<S>::add_node_with_edges(AlgebraicCircuit circuit) {
  // Memory inputs in slot order, so the new edges are numbered reproducibly.
  std::vector<std::pair<std::size_t, uint32_t>> reads;
  for (std::size_t slot = 0; slot < circuit.inputs.size(); ++slot) {
    const CircuitInput input = circuit.inputs[slot];
    if (!input.is_memory()) continue;
    if (!structure.contains_edge(input.index)) {
      throw InternalError(fmt::format("a new node would read edge {}, which is not live", input.index));
    }
    reads.emplace_back(slot, input.index);
  }

  level_schedule.reset();
  const uint32_t node = structure.add_node(std::move(circuit));
  for (const auto& [slot, edge] : reads) {
    const uint32_t child = structure.edges[edge].child;
    Vector memory = *structure.edges[edge].memory;
    const uint32_t own = structure.add_edge(node, child, std::move(memory));
    structure.circuit(node).replace_memory(slot, edge, own);
  }
  return node;
}

template <class S>
void ReactiveCircuit<S>::mark_all_pending() {
  for (uint32_t node = 0; node < structure.nodes.size(); ++node) {
    if (structure.contains_node(node)) pending.insert(node);
  }
}

template <class S>
TargetValues ReactiveCircuit<S>::full_update() {
  mark_all_pending();
  return update();
}

template <class S>
TargetValues ReactiveCircuit<S>::update() {
  if (pending.empty() && level_schedule) return {};
  detail::UpdateScratch& scratch = update_scratch_;
  scratch.taken.clear();
  scratch.taken.swap(pending);
  TargetValues result;
  try {
    ensure_schedule();
    plan_update();
    check_planned_nodes();
    std::size_t reported = 0;
    for (uint32_t node : scratch.nodes) {
      reported += schedule_index_.name_begin[node + 1] - schedule_index_.name_begin[node];
    }
    result.reserve(reported);
    for (std::size_t l = 0; l + 1 < scratch.level_starts.size(); ++l) {
      const std::span<const uint32_t> level(scratch.nodes.data() + scratch.level_starts[l],
                                            scratch.level_starts[l + 1] - scratch.level_starts[l]);
      evaluate_level_into<S>(level, structure, leafs, scratch.taken, scratch.level);
      store_level(result);
    }
  } catch (...) {
    // Whatever was pending stays pending, so a failed update loses nothing.
    pending.swap(scratch.taken);
    throw;
  }
  scratch.taken.clear();
  return result;
}

template <class S>
void ReactiveCircuit<S>::ensure_schedule() {
  if (!level_schedule) {
    const std::vector<uint32_t> order = structure.topological_order();
    const std::size_t bound = structure.nodes.size();
    // A node's level is its longest path down to a node without children.
    std::vector<uint32_t> level(bound, 0);
    uint32_t top = 0;
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
      uint32_t l = 0;
      for (uint32_t e : structure.outgoing(*it)) l = std::max(l, level[structure.edges[e].child] + 1);
      level[*it] = l;
      top = std::max(top, l);
    }
    std::vector<std::vector<uint32_t>> levels(top + 1);
    for (uint32_t node = 0; node < bound; ++node) {
      if (structure.contains_node(node)) levels[level[node]].push_back(node);
    }
    level_schedule = std::move(levels);
    schedule_index_.built = false;
  }
  if (!schedule_index_.built || schedule_index_.target_count != target_nodes.size() ||
      schedule_index_.level_of.size() != structure.nodes.size()) {
    build_schedule_index();
  }
}

template <class S>
void ReactiveCircuit<S>::build_schedule_index() {
  detail::ScheduleIndex& index = schedule_index_;
  const std::size_t bound = structure.nodes.size();
  index.level_of.assign(bound, kNoIndex);
  const auto& levels = *level_schedule;
  for (uint32_t l = 0; l < levels.size(); ++l) {
    for (uint32_t node : levels[l]) {
      if (node < bound) index.level_of[node] = l;
    }
  }
  // Target names grouped by node: count, prefix sums, fill.
  index.name_begin.assign(bound + 1, 0);
  for (const auto& [name, node] : target_nodes) {
    if (node < bound) ++index.name_begin[node + 1];
  }
  for (std::size_t n = 0; n < bound; ++n) index.name_begin[n + 1] += index.name_begin[n];
  index.names.assign(index.name_begin[bound], std::string());
  std::vector<uint32_t> next(index.name_begin.begin(), index.name_begin.end() - 1);
  for (const auto& [name, node] : target_nodes) {
    if (node < bound) index.names[next[node]++] = name;
  }
  index.target_count = target_nodes.size();
  index.built = true;
}

// Orders the taken nodes by level, then index: the schedule's order, limited
// to the nodes to compute. With few pending nodes they are sorted by (level,
// node); with many, the schedule is walked and filtered.
template <class S>
void ReactiveCircuit<S>::plan_update() {
  detail::UpdateScratch& s = update_scratch_;
  s.nodes.clear();
  s.level_starts.clear();
  const std::vector<uint32_t>& level_of = schedule_index_.level_of;
  if (s.taken.size() * 8 >= structure.node_count) {
    for (const auto& level : *level_schedule) {
      const std::size_t start = s.nodes.size();
      for (uint32_t node : level) {
        if (s.taken.contains(node) && structure.contains_node(node)) s.nodes.push_back(node);
      }
      if (s.nodes.size() > start) s.level_starts.push_back(start);
    }
  } else {
    s.keys.clear();
    for (uint32_t node : s.taken) {
      if (node < level_of.size() && level_of[node] != kNoIndex && structure.contains_node(node)) {
        s.keys.push_back(uint64_t{level_of[node]} << 32 | node);
      }
    }
    std::sort(s.keys.begin(), s.keys.end());
    uint64_t current = std::numeric_limits<uint64_t>::max();
    for (uint64_t key : s.keys) {
      if (key >> 32 != current) {
        current = key >> 32;
        s.level_starts.push_back(s.nodes.size());
      }
      s.nodes.push_back(static_cast<uint32_t>(key));
    }
  }
  s.level_starts.push_back(s.nodes.size());
}

// Before any node is computed: every input the planned nodes read has a
// length the semiring accepts, and every memory they write can take their
// value. So an update either fails before it changes anything or succeeds.
template <class S>
void ReactiveCircuit<S>::check_planned_nodes() const {
  const std::vector<uint32_t>& nodes = update_scratch_.nodes;
  std::atomic<std::size_t> first_unfit{kNoPosition};
  for_each_index(nodes.size(), nodes.size() * 64, [&](std::size_t i) {
    if (node_fits(nodes[i], nullptr)) return;
    std::size_t seen = first_unfit.load(std::memory_order_relaxed);
    while (i < seen && !first_unfit.compare_exchange_weak(seen, i, std::memory_order_relaxed)) {
    }
  });
  const std::size_t at = first_unfit.load();
  if (at == kNoPosition) return;
  std::string why;
  node_fits(nodes[at], &why);
  throw RefusedInput(why);
}

template <class S>
bool ReactiveCircuit<S>::node_fits(uint32_t node, std::string* why) const {
  const AlgebraicCircuit& circuit = *structure.nodes[node].algebraic_circuit;
  const std::size_t W = circuit.value_size;
  if (!circuit.products.empty()) {  // a circuit without products reads nothing
    for (const CircuitInput& input : circuit.inputs) {
      if (input.is_leaf()) {
        if (input.index >= leafs.size()) {
          if (why) *why = fmt::format("Node {} reads leaf {}, but the circuit has {} leaves", node, input.index, leafs.size());
          return false;
        }
        const Leaf<S>& leaf = leafs[input.index];
        if (!S::input_length_ok(leaf.value.size(), W)) {
          if (why) {
            *why = fmt::format("Leaf {} ('{}') holds {} value(s), which node {} of width {} cannot read",
                               input.index, leaf.name, leaf.value.size(), node, W);
          }
          return false;
        }
      } else {
        if (!structure.contains_edge(input.index)) {
          if (why) *why = fmt::format("Node {} reads edge {}, which is not live", node, input.index);
          return false;
        }
        const std::size_t length = structure.edges[input.index].memory->size();
        if (!S::input_length_ok(length, W)) {
          if (why) {
            *why = fmt::format("Memory edge {} holds {} value(s), which node {} of width {} cannot read",
                               input.index, length, node, W);
          }
          return false;
        }
      }
    }
  }
  for (uint32_t e : structure.incoming(node)) {
    const std::size_t length = structure.edges[e].memory->size();
    if (length != W && W != 1) {
      if (why) {
        *why = fmt::format("ReactiveCircuit cannot write a value of length {} into the memory of edge {} of length {}",
                           W, e, length);
      }
      return false;
    }
  }
  return true;
}

// Spare result storage kept from one update to the next, at most this much:
// enough for the levels of an incremental update, not a copy of the circuit.
constexpr std::size_t kSpareElements = std::size_t{1} << 16;

template <class S>
void ReactiveCircuit<S>::store_level(TargetValues& result) {
  detail::UpdateScratch& s = update_scratch_;
  const detail::ScheduleIndex& index = schedule_index_;
  LevelResults& results = s.level.results;
  const std::size_t n = results.size();
  auto named = [&](uint32_t node) { return index.name_begin[node] != index.name_begin[node + 1]; };

  // The arrays handed to the caller are allocated here, on the calling
  // thread: allocating them in pool workers grows and trims the workers'
  // malloc arenas on every update, which serializes the workers on page faults.
  s.reported.clear();
  s.reported.resize(n);
  std::size_t work = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const auto& [node, value] = results[i];
    work += value.size();
    if (named(node) && !structure.incoming(node).empty()) s.reported[i] = Vector::uninitialized(value.size());
  }

  // Nodes of one level never read each other's incoming edges (the readers
  // sit on higher levels), and each edge has one child, so every worker
  // writes only the memories of its own nodes.
  for_each_index(n, work, [&](std::size_t i) {
    auto& [node, value] = results[i];
    const auto readers = structure.incoming(node);
    if (named(node)) {
      if (readers.empty()) {
        s.reported[i] = S::to_probabilities(std::move(value));
        return;
      }
      std::copy(value.begin(), value.end(), s.reported[i].mutable_data());
      s.reported[i] = S::to_probabilities(std::move(s.reported[i]));
    }
    if (readers.empty()) return;  // a node nobody reads and that reports nothing keeps no value
    // A value of one element may fill memories of several lengths, so every
    // memory is written from the node's value: when the first memory has the
    // value's length, it takes the value itself (its storage becomes spare).
    Vector& first = *structure.edges[*readers.begin()].memory;
    const bool taken_over = first.size() == value.size();
    if (taken_over) {
      first.swap(value);
    } else {
      write_memory(first, value);
    }
    const Vector& source = taken_over ? first : value;
    for (uint32_t e : readers) {
      if (e != *readers.begin()) write_memory(*structure.edges[e].memory, source);
    }
  });

  std::size_t spare_elements = 0;
  for (const Vector& v : s.level.spare) spare_elements += v.size();
  for (std::size_t i = 0; i < n; ++i) {
    auto& [node, value] = results[i];
    const uint32_t begin = index.name_begin[node];
    const uint32_t end = index.name_begin[node + 1];
    for (uint32_t k = begin; k < end; ++k) {
      // Each name gets an array of its own.
      result.insert_or_assign(index.names[k], k + 1 == end ? std::move(s.reported[i]) : s.reported[i].clone());
    }
    if (!value.empty() && value.unique() && spare_elements + value.size() <= kSpareElements) {
      spare_elements += value.size();
      s.level.spare.push_back(std::move(value));
    }
  }
  results.clear();
}

template struct ReactiveCircuit<LogProb>;
template struct ReactiveCircuit<MaxProduct>;
template struct ReactiveCircuit<Fuzzy>;
template struct ReactiveCircuit<Boolean>;
template struct ReactiveCircuit<ProbGradient>;
template struct ReactiveCircuit<CriticalExplanation>;

}  // namespace vemra

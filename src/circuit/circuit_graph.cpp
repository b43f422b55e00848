/*
 * Stores the graph's nodes and edges in two vectors indexed by u32, chaining vacant slots for
 * reuse and threading each live edge into its parent's outgoing and its child's incoming doubly
 * linked lists. add_edge pushes at the head of both lists, and remove_edge unlinks through the
 * shared unlink helper, so remove_node only has to remove edges until both of its lists are empty.
 * The accessors throw InternalError for vacant or out-of-range indices, and the writable circuit
 * accessor also clears the cached factoring and hashing flags. topological_order runs an iterative
 * depth-first search, then checks every edge against the resulting positions to reject cycles.
 */
#include "circuit/circuit_graph.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "circuit/errors.h"

namespace vemra {

namespace {

// Message shared by both cycle checks in topological_order.
constexpr const char* kNotDag = "ReactiveCircuit should be a DAG";

// Unlinks `edge` from one of its doubly linked lists: `head` is the list's
// first edge, `next` and `prev` the list's links.
void unlink(std::vector<EdgeSlot>& edges, uint32_t& head, uint32_t EdgeSlot::*next, uint32_t EdgeSlot::*prev,
            uint32_t edge) {
  EdgeSlot& slot = edges[edge];
  const uint32_t older = slot.*next;
  const uint32_t newer = slot.*prev;
  // No newer neighbour means the edge must be the list head; if it is not, the lists disagree and
  // the helper throws instead of relinking.
  if (newer == kNoIndex) {
    if (head != edge) throw InternalError(fmt::format("edge {} is missing from its node's edge list", edge));
    head = older;
  } else {
    edges[newer].*next = older;
  }
  // The older neighbour now points back past the removed edge, to its newer neighbour or to none.
  if (older != kNoIndex) edges[older].*prev = newer;
}

}  // namespace

AlgebraicCircuit& CircuitGraph::circuit(uint32_t node) {
  // Clearing the flags before handing out a reference keeps the cached factoring verdict and
  // structure hash from outliving a change made through it.
  if (!contains_node(node)) throw InternalError(fmt::format("ReactiveCircuit node {} is not live", node));
  nodes[node].factored = false;
  nodes[node].hashed = false;
  return *nodes[node].algebraic_circuit;
}

const AlgebraicCircuit& CircuitGraph::circuit(uint32_t node) const {
  if (!contains_node(node)) throw InternalError(fmt::format("ReactiveCircuit node {} is not live", node));
  return *nodes[node].algebraic_circuit;
}

EdgeSlot& CircuitGraph::edge(uint32_t index) {
  if (!contains_edge(index)) throw InternalError(fmt::format("ReactiveCircuit edge {} is not live", index));
  return edges[index];
}

// Reuses the checking overload; the non-const edge only reads, so casting away const writes
// nothing.
const EdgeSlot& CircuitGraph::edge(uint32_t index) const { return const_cast<CircuitGraph*>(this)->edge(index); }

uint32_t CircuitGraph::take_node_slot() {
  if (free_node == kNoIndex) {
    // Indices stop at kNoIndex - 1 because kNoIndex itself means none; the size test refuses the
    // slot that would receive it.
    if (nodes.size() >= kNoIndex) throw InternalError("ReactiveCircuit node index space is exhausted");
    nodes.emplace_back();
    return static_cast<uint32_t>(nodes.size() - 1);
  }
  const uint32_t node = free_node;
  // Pops the newest vacated slot: its first_out names the next older one, which becomes the head
  // and so loses its newer link.
  free_node = nodes[node].first_out;
  if (free_node != kNoIndex) nodes[free_node].first_in = kNoIndex;
  // Both heads held chain links rather than edges, so they are reset before the slot goes live.
  nodes[node].first_out = kNoIndex;
  nodes[node].first_in = kNoIndex;
  return node;
}

uint32_t CircuitGraph::take_edge_slot() {
  if (free_edge == kNoIndex) {
    if (edges.size() >= kNoIndex) throw InternalError("ReactiveCircuit edge index space is exhausted");
    edges.emplace_back();
    return static_cast<uint32_t>(edges.size() - 1);
  }
  const uint32_t edge = free_edge;
  // Edge slots chain only through next_out; remove_edge already reset every other link when it
  // vacated the slot.
  free_edge = edges[edge].next_out;
  edges[edge].next_out = kNoIndex;
  return edge;
}

uint32_t CircuitGraph::add_node(AlgebraicCircuit circuit) {
  const uint32_t node = take_node_slot();
  nodes[node].algebraic_circuit = std::move(circuit);
  // A reused slot may still carry flags from its previous circuit, so both are cleared.
  nodes[node].factored = false;
  nodes[node].hashed = false;
  ++node_count;
  return node;
}

// Each remove_edge rewrites first_out or first_in, so the two loops end when the lists are empty;
// a self-loop leaves with the outgoing edges, since it is unlinked from both lists at once.
std::optional<AlgebraicCircuit> CircuitGraph::remove_node(uint32_t node) {
  if (!contains_node(node)) return std::nullopt;
  while (nodes[node].first_out != kNoIndex) remove_edge(nodes[node].first_out);
  while (nodes[node].first_in != kNoIndex) remove_edge(nodes[node].first_in);
  NodeSlot& slot = nodes[node];
  std::optional<AlgebraicCircuit> circuit = std::move(slot.algebraic_circuit);
  // Moving from the optional leaves it engaged, so this reset is what makes the slot vacant to
  // contains_node and live_nodes.
  slot.algebraic_circuit.reset();
  // Pushes the slot onto the vacant chain: first_out points to the older head, and the old head's
  // first_in points back to this slot.
  slot.first_out = free_node;
  slot.first_in = kNoIndex;
  if (free_node != kNoIndex) nodes[free_node].first_in = node;
  free_node = node;
  --node_count;
  return circuit;
}

uint32_t CircuitGraph::add_edge(uint32_t parent, uint32_t child, Vector memory) {
  if (!contains_node(parent) || !contains_node(child)) {
    throw InternalError(fmt::format("cannot add an edge {} -> {}: both ends must be live nodes", parent, child));
  }
  const uint32_t edge = take_edge_slot();
  EdgeSlot& slot = edges[edge];
  slot.memory = std::move(memory);
  slot.parent = parent;
  slot.child = child;
  // Inserts at the head of both lists: with the parent's first_out at 4, a new edge 7 gets
  // next_out 4, edge 4 gets prev_out 7, and first_out becomes 7.
  slot.next_out = nodes[parent].first_out;
  slot.next_in = nodes[child].first_in;
  slot.prev_out = kNoIndex;
  slot.prev_in = kNoIndex;
  if (slot.next_out != kNoIndex) edges[slot.next_out].prev_out = edge;
  if (slot.next_in != kNoIndex) edges[slot.next_in].prev_in = edge;
  nodes[parent].first_out = edge;
  nodes[child].first_in = edge;
  ++edge_count;
  return edge;
}

std::optional<Vector> CircuitGraph::remove_edge(uint32_t edge) {
  if (!contains_edge(edge)) return std::nullopt;
  EdgeSlot& slot = edges[edge];
  // One helper serves both lists, choosing the links through member pointers.
  unlink(edges, nodes[slot.parent].first_out, &EdgeSlot::next_out, &EdgeSlot::prev_out, edge);
  unlink(edges, nodes[slot.child].first_in, &EdgeSlot::next_in, &EdgeSlot::prev_in, edge);
  std::optional<Vector> memory = std::move(slot.memory);
  // As with nodes, the reset after the move is what marks the slot vacant for contains_edge.
  slot.memory.reset();
  slot.next_out = free_edge;
  slot.next_in = kNoIndex;
  slot.prev_out = kNoIndex;
  slot.prev_in = kNoIndex;
  // Clearing the ends too leaves a vacant slot that holds only its chain link.
  slot.parent = kNoIndex;
  slot.child = kNoIndex;
  free_edge = edge;
  --edge_count;
  return memory;
}

std::vector<uint32_t> CircuitGraph::live_nodes() const {
  std::vector<uint32_t> live;
  live.reserve(node_count);
  for (uint32_t n = 0; n < nodes.size(); ++n) {
    // A vacant slot is recognised by its absent circuit; scanning every slot yields ascending
    // order.
    if (nodes[n].algebraic_circuit) live.push_back(n);
  }
  return live;
}

std::vector<uint32_t> CircuitGraph::topological_order() const {
  const std::size_t bound = nodes.size();
  std::vector<uint8_t> state(bound, 0);  // 0 unseen, 1 seen, 2 finished
  std::vector<uint32_t> finished;
  finished.reserve(node_count);
  std::vector<uint32_t> stack;

  // Starts a search from each live node not yet reached, in ascending index order, so every live
  // node ends up in the result.
  for (uint32_t start = 0; start < bound; ++start) {
    if (!nodes[start].algebraic_circuit || state[start] != 0) continue;
    stack.push_back(start);
    while (!stack.empty()) {
      const uint32_t n = stack.back();
      // On its first visit a node is marked seen and its unseen children are pushed above it; it
      // returns to the top only after all of them are popped.
      if (state[n] == 0) {
        state[n] = 1;
        // Pushed walking the list newest first, so the oldest edge's child ends on top.
        for (uint32_t e : outgoing(n)) {
          const uint32_t child = edges[e].child;
          // A self-loop is caught here directly; other cycles are found by the check after the
          // search.
          if (child == n) throw InternalError(kNotDag);
          // A child may be pushed again by another parent before it is reached, leaving duplicate
          // stack entries.
          if (state[child] == 0) stack.push_back(child);
        }
      } else {
        stack.pop_back();
        // A duplicate entry of an already finished node is just popped, so each node is appended
        // once.
        if (state[n] != 2) {
          state[n] = 2;
          finished.push_back(n);
        }
      }
    }
  }
  // In a DAG a child finishes before its parents, so reversing the finish order puts parents
  // first.
  std::reverse(finished.begin(), finished.end());

  // In a valid order every edge leads forward; an edge leading back closes a cycle.
  std::vector<uint32_t> position(bound, kNoIndex);
  // Example: with edge 3 -> 5 and order [5, 3], position[3] = 1 >= position[5] = 0, so the check
  // below throws.
  for (uint32_t i = 0; i < finished.size(); ++i) position[finished[i]] = i;
  for (uint32_t n : finished) {
    for (uint32_t e : incoming(n)) {
      if (position[edges[e].parent] >= position[n]) throw InternalError(kNotDag);
    }
  }
  return finished;
}

}  // namespace vemra

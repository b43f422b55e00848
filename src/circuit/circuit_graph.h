#pragma once
// CircuitGraph: the directed acyclic graph of the reactive circuit, with
// stable u32 indices. Removing a node or edge never renumbers anything else;
// its slot becomes vacant and is handed out again before the slot lists
// grow, the most recently vacated slot first. Each node keeps its outgoing
// and incoming edges as linked lists, newest edge first. Edges run
// parent -> child; an edge's memory is the child's last computed value.
//
// The vacated slots form a chain headed by free_node / free_edge: in a vacant
// node slot first_out names the next older vacated slot and first_in the next
// newer one; in a vacant edge slot next_out names the next older one.
//
// A live edge also names its newer neighbours in both lists (prev_out,
// prev_in), so removing an edge takes the same time however long the lists
// of its two ends are.
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <vector>

#include "circuit/algebraic_circuit.h"
#include "circuit/vector.h"

namespace vemra {

// All 32 bits set: "none", never a valid node or edge index.
inline constexpr uint32_t kNoIndex = 0xFFFFFFFFu;

struct NodeSlot {
  std::optional<AlgebraicCircuit> algebraic_circuit;  // absent in a vacant slot
  uint32_t first_out = kNoIndex;                      // newest edge to a child
  uint32_t first_in = kNoIndex;                       // newest edge from a parent
  // What the tidying after a move learnt of the circuit, so that the next
  // move need not read it again while it stays as it is: factoring found no
  // group in it, and its structure hash for merging (which also names the
  // children read, and an edge never changes its child). Both are forgotten
  // whenever the circuit is reached for writing (CircuitGraph::circuit) or
  // the slot is reused.
  bool factored = false;
  bool hashed = false;
  uint64_t structure_hash = 0;
};

struct EdgeSlot {
  std::optional<Vector> memory;  // absent in a vacant slot
  uint32_t next_out = kNoIndex;  // next older edge leaving the same parent
  uint32_t next_in = kNoIndex;   // next older edge entering the same child
  uint32_t prev_out = kNoIndex;  // next newer edge leaving the same parent
  uint32_t prev_in = kNoIndex;   // next newer edge entering the same child
  uint32_t parent = kNoIndex;
  uint32_t child = kNoIndex;
};

class CircuitGraph {
 public:
  std::vector<NodeSlot> nodes;
  std::vector<EdgeSlot> edges;
  uint64_t node_count = 0;
  uint64_t edge_count = 0;
  uint32_t free_node = kNoIndex;
  uint32_t free_edge = kNoIndex;

  // One way through an edge list, newest edge first.
  class EdgeRange {
   public:
    class iterator {
     public:
      using iterator_category = std::forward_iterator_tag;
      using value_type = uint32_t;
      using difference_type = std::ptrdiff_t;
      using pointer = const uint32_t*;
      using reference = uint32_t;
      iterator() = default;
      iterator(const std::vector<EdgeSlot>* edges, uint32_t at, bool outgoing)
          : edges_(edges), at_(at), outgoing_(outgoing) {}
      uint32_t operator*() const { return at_; }
      iterator& operator++() {
        const EdgeSlot& e = (*edges_)[at_];
        at_ = outgoing_ ? e.next_out : e.next_in;
        return *this;
      }
      iterator operator++(int) {
        iterator old = *this;
        ++*this;
        return old;
      }
      friend bool operator==(const iterator& a, const iterator& b) { return a.at_ == b.at_; }

     private:
      const std::vector<EdgeSlot>* edges_ = nullptr;
      uint32_t at_ = kNoIndex;
      bool outgoing_ = true;
    };
    EdgeRange(const std::vector<EdgeSlot>* edges, uint32_t first, bool outgoing)
        : edges_(edges), first_(first), outgoing_(outgoing) {}
    iterator begin() const { return iterator(edges_, first_, outgoing_); }
    iterator end() const { return iterator(edges_, kNoIndex, outgoing_); }
    bool empty() const { return first_ == kNoIndex; }

   private:
    const std::vector<EdgeSlot>* edges_;
    uint32_t first_;
    bool outgoing_;
  };

  bool contains_node(uint32_t node) const noexcept {
    return node < nodes.size() && nodes[node].algebraic_circuit.has_value();
  }
  bool contains_edge(uint32_t edge) const noexcept { return edge < edges.size() && edges[edge].memory.has_value(); }

  // The circuit of a live node, the slot of a live edge; InternalError
  // otherwise. The writable circuit forgets what the node slot has learnt of it.
  AlgebraicCircuit& circuit(uint32_t node);
  const AlgebraicCircuit& circuit(uint32_t node) const;
  EdgeSlot& edge(uint32_t edge);
  const EdgeSlot& edge(uint32_t edge) const;

  uint32_t add_node(AlgebraicCircuit circuit);
  // Removes the outgoing edges (newest first), then the incoming ones, and
  // vacates the slot; returns the circuit, or none for a vacant/out-of-range index.
  std::optional<AlgebraicCircuit> remove_node(uint32_t node);
  uint32_t add_edge(uint32_t parent, uint32_t child, Vector memory);
  // Unlinks the edge and vacates its slot; returns its memory (none when vacant).
  std::optional<Vector> remove_edge(uint32_t edge);

  EdgeRange outgoing(uint32_t node) const { return EdgeRange(&edges, nodes[node].first_out, true); }
  EdgeRange incoming(uint32_t node) const { return EdgeRange(&edges, nodes[node].first_in, false); }

  // Live node indices, ascending.
  std::vector<uint32_t> live_nodes() const;
  // Every parent before each of its children: the reverse finish order of an
  // iterative depth-first search from the live nodes in ascending order,
  // children pushed walking the outgoing list from the newest edge. A cycle
  // throws InternalError("ReactiveCircuit should be a DAG").
  std::vector<uint32_t> topological_order() const;

 private:
  uint32_t take_node_slot();
  uint32_t take_edge_slot();
};

}  // namespace vemra

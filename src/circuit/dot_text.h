#pragma once
// Graphviz DOT text of circuits: the reactive circuit as one box per node
// (target names and the node's sum-of-products formula) and one arrow per
// memory edge (its number and cached value), and an algebraic circuit as one
// record whose rows are its products. Both only read; the caller holds the
// circuit lock until the text is made (and written).
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>

#include "circuit/algebraic_circuit.h"
#include "circuit/circuit_graph.h"
#include "circuit/errors.h"
#include "circuit/reactive_circuit.h"

namespace vemra {

std::string algebraic_dot_text(const AlgebraicCircuit& circuit);

// The reactive text over the parts of a circuit the text reads. `leaf_name`
// gives the name of leaf k, or null when there is no leaf k; `exp_edges`
// shows edge values through exp (the log-domain semirings).
std::string reactive_dot_text(const CircuitGraph& structure,
                              const std::unordered_map<std::string, uint32_t>& target_nodes,
                              const std::function<const std::string*(uint32_t)>& leaf_name, bool exp_edges);

template <class S>
std::string reactive_dot_text(const ReactiveCircuit<S>& circuit) {
  const auto leaf_name = [&](uint32_t k) -> const std::string* {
    return k < circuit.leafs.size() ? &circuit.leafs[k].name : nullptr;
  };
  return reactive_dot_text(circuit.structure, circuit.target_nodes, leaf_name, S::log_domain);
}

// The reactive text followed by the algebraic text of every live node, in
// ascending node index: one file of several graphs, for gvpack.
template <class S>
std::string combined_dot_text(const ReactiveCircuit<S>& circuit) {
  std::string out = reactive_dot_text(circuit);
  for (const NodeSlot& slot : circuit.structure.nodes) {
    if (slot.algebraic_circuit) out += algebraic_dot_text(*slot.algebraic_circuit);
  }
  return out;
}

// Creates or truncates the file at `path` and writes `text` whole. Returns 0
// or the errno of the first failure (a write that writes nothing is EIO);
// what was written before a failed write stays in the file.
int write_text_file(const std::string& path, const std::string& text);

// Writes the circuit's reactive DOT text to `path`; the error carries the
// system's text for the failure (strerror).
template <class S>
Expected<void> write_dot_file(const ReactiveCircuit<S>& circuit, const std::string& path);

Expected<void> file_error(int code);

template <class S>
Expected<void> write_dot_file(const ReactiveCircuit<S>& circuit, const std::string& path) {
  const std::string text = reactive_dot_text(circuit);
  if (const int code = write_text_file(path, text); code != 0) return file_error(code);
  return {};
}

}  // namespace vemra

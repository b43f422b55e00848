/*
 * Builds Graphviz DOT text for circuits and writes it to files. algebraic_dot_text renders one
 * record node whose fields are products, naming each input by its kind and index.
 * reactive_dot_text groups target names by node, then emits a box per live node, labelled by
 * node_label, and an arrow per live edge, labelled with the edge index and first memory value.
 * write_text_file writes through POSIX calls and reports an errno, which file_error turns into an
 * error text.
 */
#include "circuit/dot_text.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "circuit/dot_format.h"

namespace vemra {

std::string algebraic_dot_text(const AlgebraicCircuit& circuit) {
  std::string out = "digraph AlgebraicCircuit {\n  node [shape=record];\n  matrix [label=\"{";
  bool first_row = true;
  for (const ProductView product : circuit.products) {
    // Inside the braces ' | ' separates record fields, so each product becomes one field.
    if (!first_row) out += " | ";
    first_row = false;
    bool first_slot = true;
    for (std::size_t slot : product) {
      if (!first_slot) out += kProductSeparator;
      first_slot = false;
      const CircuitInput& input = circuit.inputs.at(slot);
      // An input shows as L or M followed by its index; for example, an input for leaf 3 prints
      // L3.
      out += input.is_leaf() ? 'L' : 'M';
      out += std::to_string(input.index);
    }
  }
  out += "}\" shape=record];\n}\n";
  return out;
}

namespace {

// The node's label: sorted target names and a line break (when it has any),
// then its formula over leaf names and memory edges.
std::string node_label(const AlgebraicCircuit& circuit, std::vector<const std::string*>& names,
                       const std::function<const std::string*(uint32_t)>& leaf_name) {
  std::string label;
  if (!names.empty()) {
    // Sorting the caller's vector in place gives the same label whatever order the unordered map
    // yields.
    std::sort(names.begin(), names.end(), [](const std::string* a, const std::string* b) { return *a < *b; });
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (i > 0) label += ", ";
      append_dot_escaped(label, *names[i]);
    }
    // A DOT line-break escape, written as a backslash and n, separating the names from the
    // formula.
    label += "\\n";
  }
  std::vector<std::string> input_names;
  input_names.reserve(circuit.inputs.size());
  for (const CircuitInput& input : circuit.inputs) {
    std::string name;
    if (input.is_memory()) {
      name = "M" + std::to_string(input.index);
    } else if (const std::string* leaf = leaf_name(input.index); leaf != nullptr && !leaf->empty()) {
      append_dot_escaped(name, *leaf);
    } else {
      name = "L" + std::to_string(input.index);
    }
    input_names.push_back(std::move(name));
  }
  for (std::size_t p = 0; p < circuit.products.size(); ++p) {
    if (p > 0) label += " + ";
    label += join_input_names(input_names, circuit.products[p]);
  }
  return label;
}

}  // namespace

std::string reactive_dot_text(const CircuitGraph& structure,
                              const std::unordered_map<std::string, uint32_t>& target_nodes,
                              const std::function<const std::string*(uint32_t)>& leaf_name, bool exp_edges) {
  std::string out =
      "digraph ReactiveCircuit {\n"
      "    node [color=\"chartreuse3\" margin=0 penwidth=2];\n"
      "    edge [color=\"gray25\" penwidth=2];\n";

  // Target names grouped by node, so each node's lookup is direct.
  std::vector<std::vector<const std::string*>> names_of(structure.nodes.size());
  for (const auto& [name, node] : target_nodes) {
    // Target entries that point past the node vector are skipped rather than indexed.
    if (node < names_of.size()) names_of[node].push_back(&name);
  }
  for (uint32_t n = 0; n < structure.nodes.size(); ++n) {
    const auto& circuit = structure.nodes[n].algebraic_circuit;
    if (!circuit) continue;
    out += "    ";
    out += std::to_string(n);
    out += " [shape=\"box\" style=\"rounded\" label=\"";
    out += node_label(*circuit, names_of[n], leaf_name);
    out += "\"];\n";
  }
  for (uint32_t e = 0; e < structure.edges.size(); ++e) {
    const EdgeSlot& edge = structure.edges[e];
    // Vacant edge slots have no memory and are skipped; the label uses the edge index, so M7 here
    // names the same edge as M7 in a node label.
    if (!edge.memory) continue;
    out += "    ";
    out += std::to_string(edge.parent);
    out += " -> ";
    out += std::to_string(edge.child);
    out += " [label=\"M";
    out += std::to_string(e);
    out += '=';
    // An empty memory (width 0) shows no value rather than reading past it.
    if (!edge.memory->empty()) {
      const double first = (*edge.memory)[0];
      // Only the first element of the cached vector is shown; with exp_edges a stored 0 prints as
      // 1.00.
      out += dot_number(exp_edges ? std::exp(first) : first);
    }
    out += "\" decorate=\"true\"];\n";
  }
  out += "}\n";
  return out;
}

int write_text_file(const std::string& path, const std::string& text) {
  // Mode 0666 is further narrowed by the process umask, and O_CLOEXEC keeps the descriptor out of
  // child processes.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return errno;
  int result = 0;
  const char* at = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, at, left);
    if (n < 0) {
      // An interrupted write retries with the same remaining range.
      if (errno == EINTR) continue;
      result = errno;
      break;
    }
    // A write that writes nothing would otherwise loop forever, so it ends with EIO.
    if (n == 0) {
      result = EIO;
      break;
    }
    // Partial writes advance past what was written; for example, 4096 of 10000 bytes leaves 5904
    // for the next call.
    at += n;
    left -= static_cast<std::size_t>(n);
  }
  ::close(fd);
  return result;
}

// generic_category reads the code as an errno value.
Expected<void> file_error(int code) {
  // The system's text for the error, taken the thread-safe way.
  return ErrorText{std::error_code(code, std::generic_category()).message()};
}

}  // namespace vemra

/*
 * Checks the Graphviz texts built from circuits: the record text of one algebraic circuit, the
 * boxes and labelled edges of a reactive circuit, the two joined together, and the reactive text
 * written to a file. Each test builds its circuits by hand, so every expected string shows how
 * slots, edge indices and target names become label text.
 */
#include "circuit/dot_text.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <unistd.h>

namespace vemra {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
// Every reactive text starts with these lines; each test appends its nodes and edges and the
// closing brace.
const std::string kHeader =
    "digraph ReactiveCircuit {\n"
    "    node [color=\"chartreuse3\" margin=0 penwidth=2];\n"
    "    edge [color=\"gray25\" penwidth=2];\n";

// The index equals the leaf's position. It is the number that leaf slots refer to, and the k shown
// as L<k> when the name is empty.
template <class S>
void add_named_leaf(ReactiveCircuit<S>& c, std::string name) {
  Leaf<S> leaf;
  leaf.name = std::move(name);
  leaf.index = c.leafs.size();
  c.leafs.push_back(std::move(leaf));
}

// leaf_slot(4) and memory_slot(7) fill slots 0 and 1, and a product lists slot positions: {0, 1}
// prints L4·M7 and {1} prints M7. Rows are separated by " | ", and a circuit with no products
// gives an empty record.
TEST(AlgebraicDotText, OneRecordRowPerProduct) {
  AlgebraicCircuit circuit(1);
  circuit.leaf_slot(4);
  circuit.memory_slot(7);
  circuit.add_product({0, 1});
  circuit.add_product({1});
  EXPECT_EQ(algebraic_dot_text(circuit),
            "digraph AlgebraicCircuit {\n  node [shape=record];\n"
            "  matrix [label=\"{L4\xC2\xB7M7 | M7}\" shape=record];\n}\n");
  EXPECT_EQ(algebraic_dot_text(AlgebraicCircuit(1)),
            "digraph AlgebraicCircuit {\n  node [shape=record];\n  matrix [label=\"{}\" shape=record];\n}\n");
}

TEST(ReactiveDotText, SingleTargetNode) {
  ReactiveCircuit<LogProb> c;
  add_named_leaf(c, "a");
  add_named_leaf(c, "b");
  AlgebraicCircuit circuit(1);
  circuit.add_leaf_products({{0, 1}});
  c.target_nodes["/t"] = c.structure.add_node(std::move(circuit));
  // A backslash followed by n, which Graphviz reads as a line break, separates the target name
  // from the formula. The formula uses the leaf names.
  EXPECT_EQ(reactive_dot_text(c),
            kHeader + "    0 [shape=\"box\" style=\"rounded\" label=\"/t\\na\xC2\xB7" "b\"];\n}\n");
}

// Gaps left by removed nodes and edges, sorted target names, leaf names
// falling back to L<k>, memory names, escaped quotes and backslashes, and
// edge values shown through exp.
TEST(ReactiveDotText, GapsNamesFormulasAndLogDomainEdgeValues) {
  ReactiveCircuit<LogProb> c;
  add_named_leaf(c, "a");
  add_named_leaf(c, "b");
  add_named_leaf(c, "");
  CircuitGraph& g = c.structure;
  const uint32_t n0 = g.add_node(AlgebraicCircuit(1));
  const uint32_t n1 = g.add_node(AlgebraicCircuit(1));
  const uint32_t n2 = g.add_node(AlgebraicCircuit(1));
  const uint32_t n3 = g.add_node(AlgebraicCircuit(1));
  // Edge 0 goes away with node 1 below. The remaining edges keep indices 1 and 2 and print as M1
  // and M2.
  g.add_edge(n0, n1, Vector{std::log(0.5)});
  const uint32_t e1 = g.add_edge(n0, n2, Vector{std::log(0.5)});
  // Log-domain values print through exp: log 0.5 shows as 0.50 and -inf as 0.00.
  const uint32_t e2 = g.add_edge(n0, n3, Vector{-kInf});
  g.remove_node(n1);

  // Slots 0 to 5 hold a, b, M1, L2, L9 and M2. Leaf 2 has an empty name, and index 9 has no leaf.
  AlgebraicCircuit& root = g.circuit(n0);
  root.leaf_slot(0);
  root.leaf_slot(1);
  root.memory_slot(e1);
  root.add_product({0});
  root.add_product({1, 2});
  root.leaf_slot(2);
  root.leaf_slot(9);
  root.memory_slot(e2);
  root.add_product({3, 4, 5});
  g.circuit(n3).add_leaf_products({{0}});
  // The three target names on node 0 print sorted and comma-joined. Node 2 has neither a target
  // nor a product, so its label is empty.
  c.target_nodes["/z"] = n0;
  c.target_nodes["/a"] = n0;
  c.target_nodes["/ab"] = n0;
  c.target_nodes["/q\"x\\y"] = n3;

  EXPECT_EQ(reactive_dot_text(c),
            kHeader +
                "    0 [shape=\"box\" style=\"rounded\" label=\"/a, /ab, /z\\na + b\xC2\xB7M1 + "
                "L2\xC2\xB7L9\xC2\xB7M2\"];\n"
                "    2 [shape=\"box\" style=\"rounded\" label=\"\"];\n"
                "    3 [shape=\"box\" style=\"rounded\" label=\"/q\\\"x\\\\y\\na\"];\n"
                "    0 -> 2 [label=\"M1=0.50\" decorate=\"true\"];\n"
                "    0 -> 3 [label=\"M2=0.00\" decorate=\"true\"];\n"
                "}\n");
}

TEST(ReactiveDotText, EscapesLeafNames) {
  ReactiveCircuit<Fuzzy> c;
  add_named_leaf(c, "say \"hi\"\\");
  AlgebraicCircuit circuit(1);
  circuit.add_leaf_products({{0}});
  c.structure.add_node(std::move(circuit));
  EXPECT_EQ(reactive_dot_text(c),
            kHeader + "    0 [shape=\"box\" style=\"rounded\" label=\"say \\\"hi\\\"\\\\\"];\n}\n");
}

// Fuzzy values print unchanged under the two-decimal rule, ties included. Only the first memory
// element reaches the label; 0.9 does not.
TEST(ReactiveDotText, LinearDomainEdgeValuesUnchanged) {
  const struct {
    double first;
    const char* label;
  } cases[] = {{0.125, "M0=0.12"}, {0.375, "M0=0.38"}, {2.5, "M0=2.50"},
               {std::nan(""), "M0=NaN"}, {-kInf, "M0=-inf"}};
  for (const auto& tc : cases) {
    ReactiveCircuit<Fuzzy> c;
    const uint32_t p = c.structure.add_node(AlgebraicCircuit(2));
    const uint32_t ch = c.structure.add_node(AlgebraicCircuit(2));
    c.structure.add_edge(p, ch, Vector{tc.first, 0.9});
    const std::string text = reactive_dot_text(c);
    EXPECT_NE(text.find(std::string("    0 -> 1 [label=\"") + tc.label + "\" decorate=\"true\"];\n"),
              std::string::npos)
        << text;
  }
}

// With no nodes, only the header and the closing brace remain. An edge with an empty memory vector
// prints its label as M0= with no value.
TEST(ReactiveDotText, EmptyCircuitAndEmptyMemory) {
  ReactiveCircuit<MaxProduct> empty;
  EXPECT_EQ(reactive_dot_text(empty), kHeader + "}\n");

  ReactiveCircuit<CriticalExplanation> c;
  const uint32_t p = c.structure.add_node(AlgebraicCircuit(0));
  const uint32_t ch = c.structure.add_node(AlgebraicCircuit(0));
  c.structure.add_edge(p, ch, Vector());
  EXPECT_NE(reactive_dot_text(c).find("[label=\"M0=\" decorate"), std::string::npos);
}

TEST(CombinedDotText, ReactiveTextThenEveryLiveNodeInIndexOrder) {
  ReactiveCircuit<Fuzzy> c;
  add_named_leaf(c, "a");
  AlgebraicCircuit first(1);
  first.add_leaf_products({{0}});
  c.structure.add_node(std::move(first));
  c.structure.add_node(AlgebraicCircuit(1));
  AlgebraicCircuit third(1);
  third.add_leaf_products({{0}, {0}});
  c.structure.add_node(std::move(third));
  c.structure.remove_node(1);
  // Removed node 1 is skipped. The algebraic part shows leaf 0 as L0, although the leaf is named
  // a.
  EXPECT_EQ(combined_dot_text(c), reactive_dot_text(c) + algebraic_dot_text(c.structure.circuit(0)) +
                                      algebraic_dot_text(c.structure.circuit(2)));
  EXPECT_NE(combined_dot_text(c).find("{L0 | L0}"), std::string::npos);
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(WriteDotFile, ReplacesContentAndReportsTheSystemError) {
  ReactiveCircuit<LogProb> c;
  add_named_leaf(c, "a");
  AlgebraicCircuit circuit(1);
  circuit.add_leaf_products({{0}});
  c.target_nodes["/t"] = c.structure.add_node(std::move(circuit));

  std::string dir_template = ::testing::TempDir() + "vemra_dot_XXXXXX";
  ASSERT_NE(::mkdtemp(dir_template.data()), nullptr);
  const std::string path = dir_template + "/c.dot";
  {
    // 4096 bytes of x are longer than the DOT text, so any leftover tail would show if the file
    // were not truncated.
    std::ofstream(path) << std::string(4096, 'x');
  }
  const Expected<void> written = write_dot_file(c, path);
  ASSERT_TRUE(written.ok()) << written.error();
  EXPECT_EQ(read_file(path), reactive_dot_text(c));

  const std::string missing = dir_template + "/no/such/dir/c.dot";
  const Expected<void> failed = write_dot_file(c, missing);
  ASSERT_FALSE(failed.ok());
  // The error is the system's message for the failed open, and the missing directories are not
  // created.
  EXPECT_EQ(failed.error(), "No such file or directory");
  EXPECT_NE(::access((dir_template + "/no").c_str(), F_OK), 0);

  const Expected<void> on_dir = write_dot_file(c, dir_template);
  ASSERT_FALSE(on_dir.ok());
  EXPECT_EQ(on_dir.error(), "Is a directory");

  std::remove(path.c_str());
  ::rmdir(dir_template.c_str());
}

}  // namespace
}  // namespace vemra

// Target formulas read straight from the solver as literal ids, checked
// against the Dnf of literal texts that the solver gives for the same
// program.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compiler/compiler_testing.h"
#include "language/asp.h"
#include "language/vemra/asp_program.h"
#include "language/vemra/literal_clauses.h"
#include "language/vemra/literal_table.h"
#include "language/vemra/target_formulas.h"
#include "language/vemra/target_solving.h"

namespace vemra {
namespace {

using ::testing::ElementsAre;
using namespace vemra::testing;

Dnf as_dnf(const LiteralClauses& clauses, const LiteralTable& literals) {
  Dnf dnf;
  clauses.for_each([&](std::span<const uint32_t> clause) {
    DnfClause& texts = dnf.emplace_back();
    for (uint32_t id : clause) texts.push_back(literals.text(id));
  });
  return dnf;
}

Dnf reference(const std::string& program, const std::string& atom) {
  Dnf dnf = solve_stable_models(program, std::nullopt).value();
  remove_atom_literals(dnf, atom);
  return dnf;
}

TEST(SolveTargetFormula, SameClausesInTheSameOrderAsTheDnfLessTheTargetAtom) {
  struct Case {
    const char* program;
    const char* atom;
  };
  const Case cases[] = {
      {"{a}. {b}. c :- a, not b.", "c"},         // the target's literals go, true or false
      {"{a}. -q :- a. {r(1,x)}.", "q"},          // classical negation: -q and q both name q
      {"{a}. -q :- a.", "-q"},                   // ... but not the atom -q
      {"a.", "a"},                               // a clause left empty stays
      {":- not wet.", "wet"},                    // no stable model
      {"{a}. b :- a.", "p(a, b)"},               // an atom naming no literal
  };
  // One table for all, as in a compile: equal texts share an id.
  LiteralTable literals;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    Expected<LiteralClauses> solved = solve_target_formula(c.program, std::nullopt, c.atom, literals);
    ASSERT_TRUE(solved.ok()) << solved.error();
    EXPECT_EQ(as_dnf(solved.value(), literals), reference(c.program, c.atom));
  }
  ASSERT_TRUE(literals.find("a").has_value());
  EXPECT_EQ(literals.text(*literals.find("a")), "a");
  EXPECT_FALSE(literals.find("c").has_value());
}

TEST(SolveTargetFormula, ModelLimitGivesTheSolversErrorText) {
  LiteralTable literals;
  Expected<LiteralClauses> refused = solve_target_formula("{ a(1..40) }.", 5, "a", literals);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), model_limit_error(5));
  Expected<LiteralClauses> none = solve_target_formula("a. :- a.", 0, "a", literals);
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(none.value().size(), 0u);
}

TEST(LiteralClauses, ClausesComeBackAcrossBlocks) {
  // Enough literals for several blocks, a clause longer than a block, and
  // empty clauses at the start, between blocks and at the end.
  std::vector<std::vector<uint32_t>> clauses{{}};
  for (uint32_t c = 0; c < 5000; ++c) clauses.push_back(std::vector<uint32_t>(c % 19, c));
  clauses.push_back(std::vector<uint32_t>(40000, 7));
  clauses.push_back({});
  clauses.push_back({1, 2, 3});
  clauses.push_back({});
  LiteralClauses stored;
  size_t literal_count = 0;
  for (const auto& clause : clauses) {
    stored.push_back(clause);
    literal_count += clause.size();
  }
  std::vector<std::vector<uint32_t>> read;
  stored.for_each([&](std::span<const uint32_t> clause) { read.emplace_back(clause.begin(), clause.end()); });
  EXPECT_EQ(read, clauses);
  EXPECT_EQ(stored.size(), clauses.size());
  EXPECT_EQ(stored.literal_count(), literal_count);
}

TEST(LiteralTable, IdsInOrderOfFirstAdditionAndTextsThatStay) {
  LiteralTable literals;
  EXPECT_EQ(literals.id_of("b"), 0u);
  EXPECT_EQ(literals.id_of("-b"), 1u);
  EXPECT_EQ(literals.id_of("b"), 0u);
  const std::string& first = literals.text(0);
  for (int i = 0; i < 10000; ++i) literals.id_of("x" + std::to_string(i));  // many rehashes
  EXPECT_EQ(&literals.text(0), &first);
  EXPECT_EQ(literals.text(1), "-b");
  EXPECT_EQ(literals.find("x9999"), 10001u);
  EXPECT_EQ(literals.size(), 10002u);
}

// Cause leaves of a rule with variables (made from the formulas), a
// comparison, a categorical source, negation, a target without stable
// models; and the same model without the rule's probability, whose leaves
// are all made by set-up.
void expect_nodes_hold_the_products_of_the_solvers_dnf(const std::string& rule_with_variables,
                                                       const char* a_leaf_it_makes) {
  const std::string text = R"(
      rain <- source("/rain", Probability).
      t <- source("/t", Number).
      {sunny, cloudy} <- source("/sky", Categorical).
      q(a). q(b).
      )" + rule_with_variables + R"(
      wet <- P(0.3) if rain and not sunny.
      wet if p(a) and t > 20.
      alarm if wet and not p(b).
      alarm if cloudy.
      never if nothing.
      wet -> target("/wet").
      alarm -> target("/alarm").
      never -> target("/never").)";
  SCOPED_TRACE(rule_with_variables);
  auto model = compile_ok<LogProb>(text, 2);
  auto circuit = model.manager.circuit->lock();
  LeafIndexByName leaf_index;
  for (size_t i = 0; i < circuit->leafs.size(); ++i) leaf_index[circuit->leafs[i].name] = static_cast<uint32_t>(i);
  ASSERT_TRUE(leaf_index.contains(a_leaf_it_makes));
  std::vector<size_t> product_counts;
  for (size_t j = 0; j < model.targets.size(); ++j) {
    SCOPED_TRACE(model.targets[j].atom);
    const std::vector<std::vector<uint32_t>> products =
        formula_products(reference(generate_asp_program(model.declared(), j), model.targets[j].atom), leaf_index);
    AlgebraicCircuit expected(circuit->value_size);
    expected.add_leaf_products(products);
    EXPECT_EQ(circuit->structure.circuit(circuit->target_nodes.at(model.targets[j].topic)), expected);
    product_counts.push_back(products.size());
  }
  EXPECT_THAT(product_counts, ElementsAre(::testing::Gt(3u), ::testing::Gt(3u), 0u));
}

TEST(TargetFormulas, CompiledNodesHoldTheProductsOfTheSolversDnf) {
  expect_nodes_hold_the_products_of_the_solvers_dnf("p(X) <- P(0.4) if q(X) and rain.", "p_cause_0(b)");
  expect_nodes_hold_the_products_of_the_solvers_dnf("p(X) if q(X) and rain.", "wet_cause_0");
}

}  // namespace
}  // namespace vemra

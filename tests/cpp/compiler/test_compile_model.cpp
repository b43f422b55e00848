// Compiling small models end to end: progress lines, returned errors,
// widths, cause leaves of rules with variables and target formulas.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <thread>

#include "compiler/compiler_testing.h"
#include "language/vemra/asp_program.h"
#include "language/vemra/semiring_model.h"
#include "language/vemra/target_formulas.h"

namespace vemra {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;
using namespace vemra::testing;

// A Probability source counts as two signals, its leaf and complement. x holds in one stable model
// (a true) and y in one (a false).
const char* const kTwoTargets = R"(
  a <- source("/a", Probability).   # one free input
  x if a.
  y if not a.
  x -> target("/x").
  y -> target("/y").
)";

TEST(CompileModel, VerboseWritesSetupThenProgramAndFormulaPerTarget) {
  // A quiet compile supplies the expected program texts, so the verbose output can be compared
  // whole.
  auto quiet = compile_ok<LogProb>(kTwoTargets, 1);
  const std::string program_x = generate_asp_program(quiet.declared(), 0);
  const std::string program_y = generate_asp_program(quiet.declared(), 1);
  ::testing::internal::CaptureStdout();
  auto model = compile_ok<LogProb>(kTwoTargets, 1, std::nullopt, true);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "Vemra setup with 2 source signals\n"
            "Generated ASP program for target x:\n" + program_x + "\n"
            "Compiled Vemra for target atom x into formula over 1 models\n"
            "Generated ASP program for target y:\n" + program_y + "\n"
            "Compiled Vemra for target atom y into formula over 1 models\n");
  EXPECT_THAT(program_x, ::testing::EndsWith(":- not x.\n"));
}

TEST(CompileModel, EmptyOrCommentOnlyModelCompilesToNothing) {
  // Text after the last period with no closing period adds no statement, just like comments and
  // empty input.
  for (const char* text : {"", "# nothing here\n   # nor here", "text after the last statement"}) {
    SCOPED_TRACE(text);
    ::testing::internal::CaptureStdout();
    auto model = compile_ok<LogProb>(text, 2, std::nullopt, true);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Vemra setup with 0 source signals\n");
    EXPECT_THAT(leaf_names(model), IsEmpty());
    EXPECT_THAT(model.targets, IsEmpty());
    EXPECT_THAT(model.manager.channels, IsEmpty());
    auto circuit = model.manager.circuit->lock();
    EXPECT_THAT(circuit->target_nodes, IsEmpty());
    // value_size is kept even when the circuit has no leaves.
    EXPECT_EQ(circuit->value_size, 2u);
  }
}

TEST(CompileModel, TargetChannelDeclaredTwiceFailsAfterSetupAndEndsListeners) {
  const size_t threads_before = thread_count();
  ::testing::internal::CaptureStdout();
  auto compiled = compile_model<LogProb>(R"(
      a <- source("/a", Probability).
      t <- source("/t", Number).
      x if a and t > 3.
      x -> target("/out").
      y -> target("/a").
      x -> target("/out").)",
                                         1, 1e-3, true, std::nullopt);
  // The setup line is printed before the duplicate check fails: a and its complement plus two
  // intervals of t make 4 signals. Only "/out" is reported.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Vemra setup with 4 source signals\n");
  ASSERT_FALSE(compiled.ok());
  EXPECT_EQ(compiled.error(), "Target channel '/out' is declared twice");
  // Listener threads started during setup must end after the failure; eventually polls for up to
  // five seconds.
  EXPECT_TRUE(eventually([&] { return thread_count() <= threads_before; }));
}

TEST(CompileModel, SolverErrorsAreReturnedUnchanged) {
  const char* text = R"(
      a <- source("/a", Probability).
      b <- source("/b", Probability).
      x if a and b.
      z if a.
      w if b.
      x -> target("/x").
      z -> target("/z").)";
  // x has one stable model, z two (b is free).
  auto limit_zero = compile_model<LogProb>(text, 1, 1e-3, false, 0);
  ASSERT_FALSE(limit_zero.ok());
  EXPECT_EQ(limit_zero.error(),
            "Stable model limit exceeded: found more than 0 stable model(s). Simplify the program or increase "
            "max_models.");

  const size_t threads_before = thread_count();
  ::testing::internal::CaptureStdout();
  // With a limit of 1, x compiles and is printed, and z fails after its program has been written.
  // The test checks that the message reaches the caller unchanged.
  auto second_fails = compile_model<Fuzzy>(text, 1, 1e-3, true, 1);
  const std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_FALSE(second_fails.ok());
  EXPECT_EQ(second_fails.error(),
            "Stable model limit exceeded: found more than 1 stable model(s). Simplify the program or increase "
            "max_models.");
  EXPECT_THAT(out, ::testing::HasSubstr("Compiled Vemra for target atom x into formula over 1 models\n"));
  EXPECT_THAT(out, ::testing::HasSubstr("Generated ASP program for target z:\n"));
  EXPECT_THAT(out, ::testing::Not(::testing::HasSubstr("target atom z")));
  EXPECT_TRUE(eventually([&] { return thread_count() <= threads_before; }));

  // A limit of 2 is enough for z's two models.
  EXPECT_TRUE(compile_model<LogProb>(text, 1, 1e-3, false, 2).ok());
}

TEST(CompileModel, InternalFailureAfterSetUpTearsTheModelDown) {
  // The variable of p(X) is bound by nothing but a negated literal, which
  // the solver refuses while grounding the first target's program.
  const size_t threads_before = thread_count();
  // A grounding failure is thrown as InternalError, not returned in the Expected.
  EXPECT_THROW((void)compile_model<MaxProduct>(R"(
      a <- source("/a", Probability).
      {c1, c2} <- source("/c", Categorical).
      p(X) if not q(X).
      x if a and p(b).
      x -> target("/x").)",
                                              2, 1e-3, false, std::nullopt),
               InternalError);
  EXPECT_TRUE(eventually([&] { return thread_count() <= threads_before; }));
}

TEST(CompileModel, ValueSizeIsCheckedFirstPerSemiring) {
  // One value width per semiring: the refusal text it should throw, or empty where it is accepted.
  struct Case {
    SemiringKind kind;
    uint64_t value_size;
    const char* refusal;  // empty: accepted
  };
  const std::vector<Case> cases = {
      {SemiringKind::ProbGradient, 2, "ProbGradient does not support batching (value_size must be 1, got 2)"},
      {SemiringKind::ProbGradient, 0, "ProbGradient does not support batching (value_size must be 1, got 0)"},
      {SemiringKind::ProbGradient, 1, ""},
      {SemiringKind::CriticalExplanation, 0,
       "CriticalExplanation's value_size must be 4 * n_cells (P, v, tag, w blocks), got 0"},
      {SemiringKind::CriticalExplanation, 6,
       "CriticalExplanation's value_size must be 4 * n_cells (P, v, tag, w blocks), got 6"},
      {SemiringKind::CriticalExplanation, 4, ""},
      {SemiringKind::CriticalExplanation, 8, ""},
      {SemiringKind::LogProb, 0, ""},
      {SemiringKind::MaxProduct, 0, ""},
      {SemiringKind::Fuzzy, 0, ""},
      {SemiringKind::Boolean, 0, ""},
  };
  const char* text = R"(a <- source("/a", Probability). x if a. x -> target("/x").)";
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << static_cast<int>(c.kind) << " / " << c.value_size);
    const size_t threads_before = thread_count();
    // A non-empty refusal string means the width must be refused.
    if (*c.refusal) {
      // Refusals are thrown as InternalError with this exact text; they are not returned in the
      // Expected.
      try {
        (void)compile_semiring_model(c.kind, text, c.value_size, 1e-3, false, std::nullopt);
        ADD_FAILURE() << "accepted";
      } catch (const InternalError& e) {
        EXPECT_STREQ(e.what(), c.refusal);
      }
      // Refused before anything existed: no listener was started.
      EXPECT_LE(thread_count(), threads_before);
    } else {
      Expected<SemiringModel> model = compile_semiring_model(c.kind, text, c.value_size, 1e-3, false, std::nullopt);
      ASSERT_TRUE(model.ok());
      EXPECT_EQ(semiring_kind(model.value()), c.kind);
    }
  }
}

TEST(CompileModel, DispatchPicksTheInstanceOfEachSemiring) {
  // Goes through the six kinds by number and checks that the runtime's variant index equals it, so
  // the variant's alternatives follow the enum's order.
  for (uint8_t k = 0; k < 6; ++k) {
    const auto kind = static_cast<SemiringKind>(k);
    // ProbGradient accepts only width 1; 4 suits every other kind, including CriticalExplanation's
    // multiples of four.
    Expected<SharedRuntime> runtime = compile_runtime(kind, "alarm. alarm -> target(\"/alarm\").",
                                                      kind == SemiringKind::ProbGradient ? 1 : 4, 1e-3, false,
                                                      std::nullopt);
    ASSERT_TRUE(runtime.ok());
    auto model = runtime.value()->lock();
    EXPECT_EQ(model->index(), k);
    std::visit([](auto& compiled) { EXPECT_EQ(compiled.targets.size(), 1u); }, *model);
  }
}

TEST(CompileModel, ProbGradientWidensEveryLeafWithItsGradientSlot) {
  auto model = compile_ok<ProbGradient>(R"(
      a <- source("/a", Probability).
      x <- P(0.25) if a.
      x -> target("/x").)",
                                        1);
  auto circuit = model.manager.circuit->lock();
  ASSERT_EQ(circuit->leafs.size(), 4u);
  // 5 = 1 + 4 leaves: element 0 carries the probability, and element 1 + i is leaf i's gradient
  // slot. The model still reports the requested width of 1.
  EXPECT_EQ(circuit->value_size, 5u);
  EXPECT_EQ(model.value_size, 1u);
  // a starts at 0.0 and its complement at 1.0; the cause is 0.25 and its complement 0.75.
  const double probability[] = {0.0, 1.0, 0.25, 0.75};
  for (size_t i = 0; i < 4; ++i) {
    Vector expected(5, 0.0);
    expected.set(0, probability[i]);
    expected.set(1 + i, 1.0);
    EXPECT_EQ(circuit->leafs[i].value, expected) << circuit->leafs[i].name;
  }
}

// Leaves of cause atoms that the solver instantiated: pairs in order of first
// occurrence, the positive names in the group.
template <class S>
void expect_variable_cause_pairs(const CompiledModel<S>& model, size_t first, const std::string& group,
                                 std::vector<std::string> group_before, const std::vector<std::string>& expected_atoms,
                                 double probability, size_t slots) {
  const std::vector<std::string> names = leaf_names(model);
  // Each expected atom adds one pair of leaves, positive then negated, from index first on.
  ASSERT_EQ(names.size(), first + 2 * expected_atoms.size());
  std::vector<std::string> positives;
  for (size_t i = first; i < names.size(); i += 2) {
    positives.push_back(names[i]);
    EXPECT_EQ(names[i + 1], "-" + names[i]);
    // Expected slots go through the same encode and read-back trip as the compiler, so the
    // comparison can be exact.
    EXPECT_TRUE(all_slots(slot_probabilities(model, i), slots, encoded<S>(probability)));
    EXPECT_TRUE(all_slots(slot_probabilities(model, i + 1), slots, complement_of<S>(probability)));
  }
  EXPECT_THAT(positives, ::testing::UnorderedElementsAreArray(expected_atoms));
  ASSERT_EQ(model.parameter_groups.count(group), 1u);
  // The group lists the names placed before, then the positives in leaf order.
  group_before.insert(group_before.end(), positives.begin(), positives.end());
  EXPECT_EQ(model.parameter_groups.at(group), group_before);
}

template <class S>
class VariableCauses : public ::testing::Test {};
TYPED_TEST_SUITE(VariableCauses, AllSemiringTypes);

TYPED_TEST(VariableCauses, InstantiatedCauseAtomsGetOneLeafPairEach) {
  using S = TypeParam;
  auto model = compile_ok<S>(R"(
      q(a). q(b).
      p(X) <- P(0.3) if q(X).
      r(X) <- P(0.5) if s(X).     # s has no instance: no cause leaves
      alarm if p(a).
      alarm if p(b).
      p(a) <- P(0.9) if q(a).
      alarm -> target("/alarm").
      other if p(b).
      other -> target("/other").)");
  // The ground rule's pair comes from set-up, before the solved ones, and
  // shares the group p#0 with p(X)'s causes.
  const std::vector<std::string> names = leaf_names(model);
  ASSERT_GE(names.size(), 2u);
  EXPECT_EQ(names[0], "p_a_cause_0");
  EXPECT_EQ(names[1], "-p_a_cause_0");
  // The default width kWidth<S> gives kSlots<S> slots per leaf.
  expect_variable_cause_pairs(model, 2, "p#0", {"p_a_cause_0"}, {"p_cause_0(a)", "p_cause_0(b)"}, 0.3, kSlots<S>);
  // r(X) has no instance, so it gets no group; only p#0 exists.
  EXPECT_EQ(model.parameter_groups.count("r#0"), 0u);
  EXPECT_EQ(model.parameter_groups.size(), 1u);
}

TEST(VariableCauses, HeadsOfOnePredicateShareTheCauseAndTheLastProbability) {
  auto model = compile_ok<Fuzzy>(R"(
      q(a).
      p(X) <- P(0.2) if q(X).
      p(Y) <- P(0.7) if q(Y).
      alarm if p(a).
      alarm -> target("/alarm").)",
                                 1);
  // p(X) and p(Y) share cause p_cause_0 and group p#0, and the later rule's 0.7 is the probability
  // that stays.
  expect_variable_cause_pairs(model, 0, "p#0", {}, {"p_cause_0(a)"}, 0.7, 1);
}

TEST(VariableCauses, LeafPairsFollowFirstOccurrenceOverTargetsClausesAndLiterals) {
  // Built by hand without compiling, so only add_variable_cause_leaves adds leaves.
  CompiledModel<Fuzzy> model(make_shared_circuit<Fuzzy>(1, 1e-3));
  model.value_size = 1;
  model.rules = parse_model("p(X) <- P(0.3) if q(X). s(X) <- P(0.6) if q(X).").rules;
  // A false atom met first still names the positive leaf; later mentions,
  // with any number of "-", add nothing.
  const std::vector<Dnf> formulas = {
      {{"x", "-p_cause_0(b)"}, {"p_cause_0(a)", "--p_cause_0(b)", "s_cause_0"}},
      {{"p_cause_0(b)", "p_cause_0(c)", "-p_cause_0(a)"}},
  };
  // Formulas are walked formula by formula, clause by clause and literal by literal. x matches no
  // cause, and s_cause_0 matches s's cause by name without arguments.
  add_variable_cause_leaves(model, formulas);
  EXPECT_THAT(leaf_names(model),
              ElementsAre("p_cause_0(b)", "-p_cause_0(b)", "p_cause_0(a)", "-p_cause_0(a)", "s_cause_0", "-s_cause_0",
                          "p_cause_0(c)", "-p_cause_0(c)"));
  EXPECT_THAT(model.parameter_groups,
              UnorderedElementsAre(::testing::Pair("p#0", ElementsAre("p_cause_0(b)", "p_cause_0(a)", "p_cause_0(c)")),
                                   ::testing::Pair("s#0", ElementsAre("s_cause_0"))));
  // Leaf 4 is s_cause_0 at 0.6, and leaf 7 is -p_cause_0(c), the complement of 0.3.
  EXPECT_TRUE(all_slots(slot_probabilities(model, 4), 1, 0.6));
  EXPECT_TRUE(all_slots(slot_probabilities(model, 7), 1, complement_of<Fuzzy>(0.3)));
}

TEST(VariableCauses, LiteralMatchesACauseByNameOrByNameAndArguments) {
  std::unordered_map<std::string, VariableCause> causes{{"p_cause_0", {0.5, "p#0"}}};
  for (const char* hit : {"p_cause_0", "p_cause_0(a)", "-p_cause_0(a,b)", "--p_cause_0(a)"}) {
    // Leading "-" signs are ignored; the name then matches exactly or when followed by "(".
    EXPECT_NE(matching_cause(causes, hit), nullptr) << hit;
  }
  // A longer name, a shorter one, an empty one, or the cause inside another atom's arguments does
  // not match.
  for (const char* miss : {"p_cause_00", "p_cause_0x(a)", "p_cause", "-", "", "q(p_cause_0)"}) {
    EXPECT_EQ(matching_cause(causes, miss), nullptr) << miss;
  }
}

TEST(TargetFormulas, ProductsKeepLiteralsThatNameLeaves) {
  const LeafIndexByName leaves{{"a", 0}, {"-a", 1}, {"b", 2}};
  // Each literal that names a leaf becomes its index, with order and repeats kept, and unknown
  // literals are dropped. A clause with none left becomes an empty product.
  EXPECT_THAT(formula_products({{"a", "-b", "x", "b", "a"}, {"x", "-x"}, {}, {"-a"}}, leaves),
              ElementsAre(ElementsAre(0u, 2u, 0u), IsEmpty(), IsEmpty(), ElementsAre(1u)));
  EXPECT_THAT(formula_products({}, leaves), IsEmpty());
}

TEST(TargetFormulas, EachTargetIsReportedUnderItsChannel) {
  // alarm holds in its one model with no leaf literal left (an empty product,
  // value one); never has no stable model (no product, value zero).
  auto model = compile_ok<LogProb>(R"(
      alarm.
      never if nothing.
      alarm -> target("/alarm").
      never -> target("/never").)",
                                   2);
  auto circuit = model.manager.circuit->lock();
  EXPECT_THAT(circuit->target_nodes, UnorderedElementsAre(::testing::Key("/alarm"), ::testing::Key("/never")));
  // update returns one Vector per target channel, of width 2 here.
  TargetValues values = circuit->update();
  ASSERT_EQ(values.count("/alarm"), 1u);
  ASSERT_EQ(values.count("/never"), 1u);
  EXPECT_EQ(values.at("/alarm"), Vector({1.0, 1.0}));
  EXPECT_EQ(values.at("/never"), Vector({0.0, 0.0}));
}

TEST(CompileModel, SameModelFromSeveralThreadsAtOnce) {
  const char* text = R"(
      rain <- source("/rain", Probability).
      t <- source("/t", Number).
      wet <- P(0.8) if rain and not warm.
      warm if t > 20.
      wet -> target("/wet").)";
  constexpr int kThreads = 6;
  std::vector<std::vector<std::string>> names(kThreads);
  std::vector<double> wet(kThreads, -1.0);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // Each thread compiles and evaluates its own model at the same time as the others.
    threads.emplace_back([&, i] {
      auto model = compile_ok<LogProb>(text, 1);
      names[i] = leaf_names(model);
      auto circuit = model.manager.circuit->lock();
      wet[i] = circuit->full_update().at("/wet")[0];
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < kThreads; ++i) {
    // Leaf order: source pair, temperature intervals, cause pair.
    EXPECT_THAT(names[i], ElementsAre("rain", "-rain", "u_t_0", "u_t_1", "wet_cause_0", "-wet_cause_0"));
    // rain starts at 0.0, so wet is 0 until a value arrives.
    EXPECT_EQ(wet[i], 0.0);
  }
}

TEST(CompileModel, DroppingTheModelJoinsTimedWritersAndEndsListeners) {
  auto model = std::make_unique<CompiledModel<LogProb>>(compile_ok<LogProb>(R"(
      a <- source("/a", Probability).
      b <- source("/b", Probability).
      x if a and b.
      x -> target("/x").)",
                                                                            1));
  // A weak_ptr sees the circuit's release without holding it alive.
  std::weak_ptr<CircuitCell<LogProb>> circuit = model->manager.circuit;
  auto vector = std::make_shared<SharedVectorCell>(Vector{0.5});
  // The timed writer sends the shared vector's values to channel "/a".
  TimedWriter writer(channel_sender(model->manager, "/a"), vector, 200.0);
  start_timed_writer(writer);
  model->manager.timed_writers.push_back(std::move(writer));
  // Wait until leaf 0, a, reads 0.5 back from the writer.
  ASSERT_TRUE(eventually([&] { return slot_probabilities(*model, 0) == std::vector<double>{0.5}; }));

  // Dropping the model must stop the writer and end the listeners.
  model.reset();
  // The writer thread was joined and let go of its vector handle.
  EXPECT_EQ(vector.use_count(), 1);
  // With their senders gone, both pair listeners end and release the circuit.
  EXPECT_TRUE(eventually([&] { return circuit.expired(); }));
}

}  // namespace
}  // namespace vemra

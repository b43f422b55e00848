// The targets of a compile solved side by side give what solving them one
// after the other gives: formulas, literal ids, turns and the first failure
// in target order.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <span>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "circuit/errors.h"
#include "language/asp.h"
#include "language/stop.h"
#include "language/vemra/literal_clauses.h"
#include "language/vemra/literal_table.h"
#include "language/vemra/target_set_solving.h"
#include "language/vemra/target_solving.h"

namespace vemra {
namespace {

struct Target {
  std::string program;
  std::string_view atom;
};

// The clauses as lists of literal ids.
std::vector<std::vector<uint32_t>> ids_of(const LiteralClauses& formula) {
  std::vector<std::vector<uint32_t>> clauses;
  formula.for_each([&](std::span<const uint32_t> clause) { clauses.emplace_back(clause.begin(), clause.end()); });
  return clauses;
}

std::vector<std::string> texts_of(const LiteralTable& literals) {
  std::vector<std::string> texts;
  for (uint32_t id = 0; id < literals.size(); ++id) texts.push_back(literals.text(id));
  return texts;
}

// What a solve of all targets returned, and the turns it reported, as text.
struct Outcome {
  Expected<std::vector<LiteralClauses>> formulas = std::vector<LiteralClauses>{};
  LiteralTable literals;
  std::vector<std::string> turns;
};

Outcome solve_all(const std::vector<Target>& targets, std::optional<uint64_t> max_models = std::nullopt,
              const std::function<std::string(std::size_t)>& program_of = {}) {
  Outcome run;
  std::vector<std::string_view> atoms;
  for (const Target& target : targets) atoms.push_back(target.atom);
  TargetTurns turns;
  turns.started = [&](std::size_t j, const std::string& program) {
    run.turns.push_back("started " + std::to_string(j) + ": " + program);
  };
  turns.solved = [&](std::size_t j, const LiteralClauses& formula) {
    run.turns.push_back("solved " + std::to_string(j) + ": " + std::to_string(formula.size()));
  };
  auto program = program_of ? program_of : [&](std::size_t j) { return targets[j].program; };
  run.formulas = solve_target_formulas(atoms, program, max_models, run.literals, turns, std::stop_token());
  return run;
}

// The same targets solved one after the other into one table.
Outcome solve_in_turn(const std::vector<Target>& targets) {
  Outcome run;
  std::vector<LiteralClauses> formulas;
  for (std::size_t j = 0; j < targets.size(); ++j) {
    run.turns.push_back("started " + std::to_string(j) + ": " + targets[j].program);
    Expected<LiteralClauses> solved = solve_target_formula(targets[j].program, std::nullopt, targets[j].atom, run.literals);
    EXPECT_TRUE(solved.ok());
    run.turns.push_back("solved " + std::to_string(j) + ": " + std::to_string(solved.value().size()));
    formulas.push_back(std::move(solved).value());
  }
  run.formulas = std::move(formulas);
  return run;
}

// A program with 2^40 stable models: its solve runs until it is stopped.
const std::string kEndless = "{ e(1..40) }.";

TEST(SolveTargetFormulas, SideBySideGivesTheFormulasAndIdsOfOneAfterTheOther) {
  // Later targets meet texts of earlier ones in another order, and texts of
  // their own; one target has no stable model, one only the empty clause.
  const std::vector<Target> targets{
      {"{a}. {b}. c :- a, not b.", "c"},
      {"{b}. {d}. {a}. e :- d. e :- b, a.", "e"},
      {":- not wet.", "wet"},
      {"f.", "f"},
      {"{d}. {g(1..3)}. h :- g(X), d.", "h"},
  };
  const Outcome expected = solve_in_turn(targets);
  for (int repeat = 0; repeat < 20; ++repeat) {  // whichever target ends first
    const Outcome run = solve_all(targets);
    ASSERT_TRUE(run.formulas.ok()) << run.formulas.error();
    ASSERT_EQ(run.formulas.value().size(), targets.size());
    for (std::size_t j = 0; j < targets.size(); ++j) {
      EXPECT_EQ(ids_of(run.formulas.value()[j]), ids_of(expected.formulas.value()[j])) << "target " << j;
    }
    EXPECT_EQ(texts_of(run.literals), texts_of(expected.literals));
    EXPECT_EQ(run.turns, expected.turns);
  }
}

TEST(SolveTargetFormulas, TheFirstFailureInTargetOrderWinsAndStopsTheRest) {
  const Target fine{"{a}. b :- a.", "b"};
  const Target too_many{"{ x(1..8) }.", "y"};
  const Target bad{"this is no program", "z"};
  const Target endless{kEndless, "q"};
  struct Case {
    const char* name;
    std::vector<Target> targets;
    std::string error;  // a returned error text, or empty for a thrown InternalError
    std::size_t turns;  // how many turns were reported before the failure
  };
  const Case cases[] = {
      {"a limit before an endless target", {fine, too_many, endless}, model_limit_error(3), 3},
      {"a limit before a solver error", {too_many, bad}, model_limit_error(3), 1},
      {"a solver error before a limit", {fine, bad, too_many, endless}, "", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome run;
    try {
      run = solve_all(c.targets, 3);
    } catch (const InternalError& error) {
      EXPECT_TRUE(c.error.empty()) << error.what();
      EXPECT_NE(std::string(error.what()).find("Failed to add ASP to Clingo."), std::string::npos);
      continue;
    }
    ASSERT_FALSE(run.formulas.ok());
    EXPECT_EQ(run.formulas.error(), c.error);
    EXPECT_EQ(run.turns.size(), c.turns);
  }
}

TEST(SolveTargetFormulas, AProgramThatCannotBeWrittenFailsInItsTurn) {
  const std::vector<std::string> programs{"{a}. b :- a.", "", kEndless};
  std::vector<std::string_view> atoms{"b", "c", "q"};
  std::vector<std::string> turns;
  TargetTurns record{[&](std::size_t j, const std::string&) { turns.push_back("started " + std::to_string(j)); },
                     [&](std::size_t j, const LiteralClauses&) { turns.push_back("solved " + std::to_string(j)); }};
  auto program_of = [&](std::size_t j) -> std::string {
    if (j == 1) throw std::runtime_error("no program for target 1");
    return programs[j];
  };
  LiteralTable literals;
  try {
    (void)solve_target_formulas(atoms, program_of, std::nullopt, literals, record, std::stop_token());
    FAIL() << "the failure of target 1 was lost";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "no program for target 1");
  }
  EXPECT_EQ(turns, (std::vector<std::string>{"started 0", "solved 0"}));
}

TEST(SolveTargetFormulas, AStopEndsEverySolve) {
  std::stop_source source;
  source.request_stop();
  std::vector<std::string_view> atoms{"q", "r"};
  LiteralTable literals;
  TargetTurns turns{[](std::size_t, const std::string&) {}, [](std::size_t, const LiteralClauses&) {}};
  EXPECT_THROW((void)solve_target_formulas(
                   atoms, [](std::size_t) { return kEndless; }, std::nullopt, literals, turns, source.get_token()),
               Stopped);
}

}  // namespace
}  // namespace vemra

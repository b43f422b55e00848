#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "language/asp.h"
#include "language/clingo_api.h"
#include "language/model_symbol_calls.h"

namespace vemra {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// clingo decides the order of the models; compare them as a sorted list.
Dnf sorted(Dnf dnf) {
  std::sort(dnf.begin(), dnf.end());
  return dnf;
}

Dnf solve(std::string_view program, std::optional<std::uint64_t> max_models = std::nullopt) {
  Expected<Dnf> result = solve_stable_models(program, max_models);
  if (!result) ADD_FAILURE() << "unexpected error: " << result.error();
  return result ? sorted(std::move(result).value()) : Dnf{};
}

std::string internal_error_of(std::string_view program) {
  try {
    (void)solve_stable_models(program, std::nullopt);
  } catch (const InternalError& e) {
    return e.what();
  }
  ADD_FAILURE() << "no internal error for: " << program;
  return {};
}

TEST(SolveStableModels, ModelLimit) {
  const char* none = "a :- b. :- not a.";
  const char* one = "a.";
  const char* three = "1 { a ; b ; c } 1.";
  struct Case {
    const char* program;
    std::optional<std::uint64_t> max_models;
    std::optional<size_t> clauses;  // none: the model-limit error
  };
  const Case cases[] = {
      {none, 0, 0},          {none, std::nullopt, 0}, {one, 0, std::nullopt},
      {one, 1, 1},           {three, 3, 3},           {three, 2, std::nullopt},
      {three, 4, 3},         {three, std::nullopt, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.program << " limit "
                                      << (c.max_models ? std::to_string(*c.max_models) : "none"));
    Expected<Dnf> result = solve_stable_models(c.program, c.max_models);
    if (c.clauses) {
      ASSERT_TRUE(result.ok()) << result.error();
      EXPECT_EQ(result.value().size(), *c.clauses);
    } else {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error(), model_limit_error(*c.max_models));
    }
  }
  EXPECT_EQ(model_limit_error(2),
            "Stable model limit exceeded: found more than 2 stable model(s). Simplify the "
            "program or increase max_models.");
}

TEST(EnumerateStableModels, LimitIsCheckedAfterEachVisit) {
  const char* three = "1 { a ; b ; c } 1.";
  struct Case {
    std::optional<std::uint64_t> max_models;
    size_t visits;
    bool refused;
  };
  const Case cases[] = {{std::nullopt, 3, false}, {3, 3, false}, {2, 3, true}, {0, 1, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.max_models ? std::to_string(*c.max_models) : "none");
    size_t visits = 0;
    Expected<std::uint64_t> result = enumerate_stable_models(three, c.max_models, [&](const StableModel& model) {
      ++visits;
      ASSERT_EQ(model.true_atoms().size(), 1u);
      EXPECT_EQ(model.false_atoms().size(), 2u);
    });
    EXPECT_EQ(visits, c.visits);
    if (c.refused) {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error(), model_limit_error(*c.max_models));
    } else {
      ASSERT_TRUE(result.ok()) << result.error();
      EXPECT_EQ(result.value(), 3u);
    }
  }
}

TEST(SolveStableModels, LimitStopsTheSearchAtOnce) {
  // 2^40 stable models: only an early stop returns.
  Expected<Dnf> result = solve_stable_models("{ a(1..40) }.", 5);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), model_limit_error(5));
}

TEST(SolveStableModels, ClauseHoldsTrueAtomsThenFalseAtoms) {
  // The #show does not hide atoms: every atom is read back.
  Expected<Dnf> result = solve_stable_models("p. r(1,x). {q}. :- q. #show q/0.", std::nullopt);
  ASSERT_TRUE(result.ok());
  ASSERT_EQ(result.value().size(), 1u);
  DnfClause clause = result.value()[0];
  // The true atoms come first, in clingo's order.
  ASSERT_EQ(clause.size(), 3u);
  EXPECT_EQ(clause.back(), "-q");
  std::sort(clause.begin(), clause.end() - 1);
  EXPECT_EQ(clause, (DnfClause{"p", "r(1,x)", "-q"}));

  EXPECT_EQ(solve("{a}. b :- a."), (Dnf{{"-a", "-b"}, {"a", "b"}}));
}

// Every model's two lists read through clingo with a size call each: what
// the solve must give, however it learns the lengths.
Dnf read_with_every_size(const std::string& program) {
  const char* arguments[] = {"--models=0"};
  clingo_control_t* control = nullptr;
  EXPECT_TRUE(clingo_control_new(arguments, 1, nullptr, nullptr, 20, &control));
  EXPECT_TRUE(clingo_control_add(control, "base", nullptr, 0, program.c_str()));
  const clingo_part_t part{"base", nullptr, 0};
  EXPECT_TRUE(clingo_control_ground(control, &part, 1, nullptr, nullptr));
  clingo_solve_handle_t* handle = nullptr;
  EXPECT_TRUE(clingo_control_solve(control, clingo_solve_mode_yield, nullptr, 0, nullptr, nullptr, &handle));
  auto texts = [](const clingo_model_t* model, clingo_show_type_bitset_t show, bool negate, DnfClause& clause) {
    size_t n = 0;
    EXPECT_TRUE(clingo_model_symbols_size(model, show, &n));
    std::vector<clingo_symbol_t> symbols(n);
    EXPECT_TRUE(clingo_model_symbols(model, show, symbols.data(), n));
    for (clingo_symbol_t symbol : symbols) {
      size_t size = 0;
      EXPECT_TRUE(clingo_symbol_to_string_size(symbol, &size));
      std::string text(size, '\0');
      EXPECT_TRUE(clingo_symbol_to_string(symbol, text.data(), size));
      text.resize(size - 1);
      clause.push_back(negate ? false_atom_literal(text) : text);
    }
  };
  Dnf dnf;
  for (;;) {
    EXPECT_TRUE(clingo_solve_handle_resume(handle));
    const clingo_model_t* model = nullptr;
    EXPECT_TRUE(clingo_solve_handle_model(handle, &model));
    if (model == nullptr) break;
    DnfClause& clause = dnf.emplace_back();
    texts(model, clingo_show_type_atoms, false, clause);
    texts(model, clingo_show_type_all | clingo_show_type_complement, true, clause);
  }
  EXPECT_TRUE(clingo_solve_handle_close(handle));
  clingo_control_free(control);
  return dnf;
}

// Many models of every size of true list, facts, classical negation and
// atoms of several signatures; and programs whose false lists also hold
// shown terms, which the ground atoms alone do not give.
TEST(SolveStableModels, EveryModelReadsBothListsWhole) {
  for (const std::string program : {
           "{a; b; c; d; e; f}. g :- a, not b. h(X) :- X = 1..3, c.",
           "q. r(1). {a; b; c; d; e}. -p :- a. s :- not -p, b. t(X) :- r(X), c.",
           "{a; b; c; d}. #show t : a. #show u : not b. #show c/0.",
           "{a; b; c; d}. #show t : a. #show a/0.",
       }) {
    Expected<Dnf> solved = solve_stable_models(program, std::nullopt);
    ASSERT_TRUE(solved.ok()) << program;
    EXPECT_EQ(solved.value(), read_with_every_size(program)) << program;
    EXPECT_GE(solved.value().size(), 16u) << program;
  }
}

// Plays a clingo build that answers one call wrongly: it passes every call on
// to clingo and logs it, except the chosen call for a literal's truth, which
// it refuses or answers the other way.
struct TruthFault {
  const char* name;
  size_t truth_call;  // the faulted call, counted from 0 over the solve
  bool refuse;        // else the answer is flipped
};

struct ModelCall {
  enum Kind { kLength, kList, kTruth };
  bool false_list;
  Kind kind;
};

struct FaultyClingo {
  TruthFault fault{};
  std::vector<ModelCall> calls;
  size_t truth_calls = 0;
  std::optional<size_t> fault_call;  // index into calls
};

FaultyClingo* faulty_clingo = nullptr;

bool lists_false_atoms(clingo_show_type_bitset_t show) { return (show & clingo_show_type_complement) != 0; }

bool logged_symbols_size(const clingo_model_t* model, clingo_show_type_bitset_t show, size_t* size) {
  faulty_clingo->calls.push_back({lists_false_atoms(show), ModelCall::kLength});
  return clingo_model_symbols_size(model, show, size);
}

bool logged_symbols(const clingo_model_t* model, clingo_show_type_bitset_t show, clingo_symbol_t* symbols,
                    size_t size) {
  faulty_clingo->calls.push_back({lists_false_atoms(show), ModelCall::kList});
  return clingo_model_symbols(model, show, symbols, size);
}

bool faulty_is_true(const clingo_model_t* model, clingo_literal_t literal, bool* result) {
  FaultyClingo& clingo = *faulty_clingo;
  clingo.calls.push_back({false, ModelCall::kTruth});
  if (clingo.truth_calls++ != clingo.fault.truth_call) return clingo_model_is_true(model, literal, result);
  clingo.fault_call = clingo.calls.size() - 1;
  if (clingo.fault.refuse) return false;
  if (!clingo_model_is_true(model, literal, result)) return false;
  *result = !*result;
  return true;
}

// A read by literals that goes wrong sends the model, and every later one,
// back to reading both lists after their length calls; so does a split by
// literals that disagrees with the lists while the reader learns.
TEST(SolveStableModels, FaultyReadByLiteralsFallsBackToLengthCalls) {
  // 64 models of 7 ground atoms.
  const std::string program = "{a; b; c; d; e; f}. g :- not a.";
  constexpr size_t kAtoms = 7, kModels = 64;
  const Dnf expected = read_with_every_size(program);
  ASSERT_EQ(expected.size(), kModels);
  const TruthFault faults[] = {
      {"a refused call well after the reader stopped asking", 10 * kAtoms + 3, true},
      {"a flipped answer while the reader learns", 4, false},
      {"a refused call while the reader learns", kAtoms + 2, true},
  };
  for (const TruthFault& fault : faults) {
    SCOPED_TRACE(fault.name);
    FaultyClingo clingo;
    clingo.fault = fault;
    faulty_clingo = &clingo;
    Expected<Dnf> solved = detail::solve_stable_models(program, std::nullopt,
                                                       {logged_symbols_size, logged_symbols, faulty_is_true});
    faulty_clingo = nullptr;
    ASSERT_TRUE(solved.ok()) << solved.error();
    EXPECT_EQ(solved.value(), expected);
    ASSERT_TRUE(clingo.fault_call.has_value());

    // Every model before the faulted one asked a truth for each atom once.
    const auto fault_at = clingo.calls.begin() + static_cast<std::ptrdiff_t>(*clingo.fault_call);
    const size_t models_before = fault.truth_call / kAtoms;
    auto count = [&](auto from, ModelCall::Kind kind, bool false_list) {
      return static_cast<size_t>(std::count_if(from, clingo.calls.end(), [&](const ModelCall& call) {
        return call.kind == kind && call.false_list == false_list;
      }));
    };
    // From the faulted model on, both lists of every model are read after
    // their length calls, and no later model asks a truth (a flipped answer
    // lets the faulted model's own split run to its end).
    const size_t rest_of_split = fault.refuse ? 0 : kAtoms - 1 - fault.truth_call % kAtoms;
    EXPECT_EQ(count(fault_at + 1, ModelCall::kTruth, false), rest_of_split);
    for (const bool false_list : {false, true}) {
      SCOPED_TRACE(false_list ? "false list" : "true list");
      const size_t asked_after = count(fault_at, ModelCall::kLength, false_list);
      // A fault while learning hits a model whose lists were read already.
      EXPECT_EQ(asked_after, kModels - models_before - (models_before < 2 ? 1 : 0));
      EXPECT_EQ(count(fault_at, ModelCall::kList, false_list), asked_after);
    }
    if (models_before >= 2) {
      // Models 2 .. models_before - 1 were read by literals alone.
      EXPECT_EQ(count(clingo.calls.begin(), ModelCall::kLength, false), kModels - models_before + 2);
    }
  }
}

TEST(SolveStableModels, ClassicalNegationTogglesOneMinus) {
  // -q true stays -q; -q false becomes q.
  EXPECT_EQ(solve("{a}. -q :- a."), (Dnf{{"-a", "q"}, {"a", "-q"}}));
  EXPECT_EQ(solve("-q. p."), (Dnf{{"-q", "p"}}));
}

TEST(SolveStableModels, UnsatisfiableGivesEmptyDnf) {
  EXPECT_EQ(solve(":- not wet."), Dnf{});
  EXPECT_EQ(solve("a. :- a.", 0), Dnf{});
}

TEST(SolveStableModels, ExternalFunctionsYieldNoSymbols) {
  EXPECT_EQ(solve("q. p(X) :- X = @f(1)."), (Dnf{{"q"}}));
}

TEST(SolveStableModels, ParseErrorNamesTheStepAndClingoMessage) {
  const std::string error = internal_error_of("a :- b. c :- ..");
  EXPECT_THAT(error, StartsWith("Failed to add ASP to Clingo.: clingo_control_add failed"));
  EXPECT_THAT(error, HasSubstr("parsing failed"));
  EXPECT_THAT(error, HasSubstr("syntax error"));
}

TEST(SolveStableModels, EverySyntaxErrorIsReportedInClingosWords) {
  // Two different errors: a number as a rule head, then a stray "..".
  const std::string error = internal_error_of("a :- b. 3 :- a. x :- ..");
  EXPECT_THAT(error, StartsWith("Failed to add ASP to Clingo.: clingo_control_add failed"));
  EXPECT_THAT(error, HasSubstr("parsing failed"));
  EXPECT_THAT(error, HasSubstr(":1:11-13: error: syntax error, unexpected :-"));
  EXPECT_THAT(error, HasSubstr(":1:22-24: error: syntax error, unexpected .."));
  EXPECT_THAT(error, Not(HasSubstr("too many messages")));
}

TEST(SolveStableModels, UnsafeVariableFailsAtGrounding) {
  const std::string error = internal_error_of("{c(X)}. p :- c(X).");
  EXPECT_THAT(error, StartsWith("Failed to ground the ASP with Clingo.: clingo_control_ground"));
  EXPECT_THAT(error, HasSubstr("grounding stopped because of errors"));
  EXPECT_THAT(error, HasSubstr("'X' is unsafe"));
}

TEST(SolveStableModels, RefusesNulCharacter) {
  // Without the check clingo would read "a." and solve happily.
  using namespace std::string_literals;
  EXPECT_EQ(internal_error_of("a.\0 b :- ."s),
            "Failed to add ASP to Clingo.: the program text holds a NUL character");
}

TEST(SolveStableModels, ErrorsDoNotLeakIntoLaterSolves) {
  (void)internal_error_of("a :- .. ");
  EXPECT_EQ(solve("a."), (Dnf{{"a"}}));
}

TEST(SolveStableModels, ConcurrentSolvesOnSeparateControls) {
  // Each thread solves its own programs, some failing, while the others run;
  // every DNF must equal the one the same program gives alone.
  constexpr int kThreads = 8;
  constexpr int kRounds = 20;
  auto program_of = [](int n) {
    return "1 { c(1.." + std::to_string(n) + ") } 1. d(X) :- c(X), X > 2.";
  };
  auto normal = [](Dnf dnf) {
    for (DnfClause& clause : dnf) std::sort(clause.begin(), clause.end());
    return sorted(std::move(dnf));
  };
  std::vector<Dnf> expected(6);
  for (int n = 1; n <= 5; ++n) {
    expected[n] = normal(solve(program_of(n)));
    ASSERT_EQ(expected[n].size(), static_cast<size_t>(n));
  }
  ASSERT_EQ(expected[3], (Dnf{{"-c(1)", "-c(2)", "c(3)", "d(3)"},
                              {"-c(1)", "-c(3)", "-d(3)", "c(2)"},
                              {"-c(2)", "-c(3)", "-d(3)", "c(1)"}}));
  std::vector<std::string> failures(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &failures, &expected, &program_of, &normal] {
      try {
        for (int round = 0; round < kRounds; ++round) {
          const int n = 1 + (t + round) % 5;
          const std::string program = program_of(n);
          Expected<Dnf> result = solve_stable_models(program, std::nullopt);
          if (!result.ok() || normal(std::move(result).value()) != expected[n]) {
            failures[t] = "wrong DNF for " + program;
            return;
          }
          if (round % 4 == t % 4) {
            try {
              (void)solve_stable_models("p(X) :- not q(X).", std::nullopt);
              failures[t] = "unsafe program solved";
              return;
            } catch (const InternalError& e) {
              if (!std::string(e.what()).starts_with("Failed to ground the ASP with Clingo.")) {
                failures[t] = std::string("wrong error: ") + e.what();
                return;
              }
            }
          }
        }
      } catch (const std::exception& e) {
        failures[t] = e.what();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], "") << "thread " << t;
}

}  // namespace
}  // namespace vemra

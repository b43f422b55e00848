#pragma once
// Solving an answer-set program with clingo: every stable model handed to a
// visitor as symbol handles, or collected into a Dnf of literal texts.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>

#include "circuit/errors.h"
#include "language/dnf.h"

namespace vemra {

// A clingo symbol: a handle that clingo interns, so equal atoms have equal
// handles for as long as the library lives.
using SolverSymbol = std::uint64_t;

namespace detail {
struct SolverMessages;
}

// One stable model as clingo lists it: the symbols of its true atoms, then
// of every atom false in it (shown or not), each in clingo's order. Valid
// during the visit only: the symbols are read per model and released before
// the next.
class StableModel {
 public:
  StableModel(std::span<const SolverSymbol> true_atoms, std::span<const SolverSymbol> false_atoms,
              const detail::SolverMessages& messages)
      : true_atoms_(true_atoms), false_atoms_(false_atoms), messages_(messages) {}

  std::span<const SolverSymbol> true_atoms() const { return true_atoms_; }
  std::span<const SolverSymbol> false_atoms() const { return false_atoms_; }
  // The atom's text as clingo prints it (terms without blanks: p(a,b)).
  std::string text(SolverSymbol symbol) const;

 private:
  std::span<const SolverSymbol> true_atoms_;
  std::span<const SolverSymbol> false_atoms_;
  const detail::SolverMessages& messages_;
};

using StableModelVisitor = std::function<void(const StableModel&)>;

// The text returned when a program has more stable models than allowed.
std::string model_limit_error(std::uint64_t max_models);

// Enumerates every stable model of the program (its part "base") in the
// order clingo yields them, handing each to the visitor, and returns their
// number. With max_models given, the search stops right after visiting the
// first model beyond it and the model-limit error text is returned instead.
// A failing solver call (a syntax error, an unsafe variable, a program
// holding a NUL character, ...) throws InternalError whose text names the
// step, then clingo's own description. Each call owns its solver from
// creation to release, so calls on different threads are independent.
// A stop requested through `stop` (language/stop.h), before or during the
// search, ends the call with Stopped.
Expected<std::uint64_t> enumerate_stable_models(std::string_view program, std::optional<std::uint64_t> max_models,
                                                const StableModelVisitor& visit, std::stop_token stop = {});

// One clause per stable model: the true atoms' texts, then the false atoms'
// literals (false_atom_literal), in the order clingo lists them.
Expected<Dnf> solve_stable_models(std::string_view program,
                                  std::optional<std::uint64_t> max_models);

}  // namespace vemra

#pragma once
// Solving an answer-set program with clingo into a Dnf.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "circuit/errors.h"
#include "language/dnf.h"

namespace vemra {

// The text returned when a program has more stable models than allowed.
std::string model_limit_error(std::uint64_t max_models);

// Enumerates every stable model of the program (its part "base") and returns
// one clause per model, in the order clingo yields them. With max_models
// given, the search stops at the first model beyond it and the model-limit
// error text is returned instead. A failing solver call (a syntax error, an
// unsafe variable, a program holding a NUL character, ...) throws
// InternalError whose text names the step, then clingo's own description.
// Each call owns its solver from creation to release, so calls on different
// threads are independent.
Expected<Dnf> solve_stable_models(std::string_view program,
                                  std::optional<std::uint64_t> max_models);

}  // namespace vemra

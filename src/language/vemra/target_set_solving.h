#pragma once
// Solving the programs of all targets of a compile. The programs do not
// depend on each other, so they are solved side by side, one per worker
// thread; everything the caller sees (formulas, literal ids, progress, the
// first failure) follows target order, as if they were solved one after the
// other.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "circuit/errors.h"
#include "language/vemra/literal_clauses.h"
#include "language/vemra/literal_table.h"

namespace vemra {

// What the caller hears as each target's turn comes, on the calling thread
// and in target order: `started` with the target's program before its
// outcome is awaited, `solved` with its formula once the target succeeded.
struct TargetTurns {
  std::function<void(std::size_t, const std::string&)> started;
  std::function<void(std::size_t, const LiteralClauses&)> solved;
};

// Solves program_of(j) for atoms[j] with solve_target_formula, for every
// target j, and returns the formulas in target order with their literal
// texts in `literals`. The result is the one of solving the targets one
// after the other: the same formulas and literal ids, the same turns, and
// the first failure in target order (the model-limit error text, or what
// writing or solving a program threw), after which the later targets are
// stopped and their outcomes dropped. Programs are written on the calling
// thread; up to one target per logical processor is solved at a time. A
// stop requested through `stop` ends the solves in progress with Stopped.
Expected<std::vector<LiteralClauses>> solve_target_formulas(
    std::span<const std::string_view> atoms, const std::function<std::string(std::size_t)>& program_of,
    std::optional<uint64_t> max_models, LiteralTable& literals, const TargetTurns& turns, std::stop_token stop);

}  // namespace vemra

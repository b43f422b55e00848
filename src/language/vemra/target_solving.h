#pragma once
// Solving one target's program straight into the compact formula the
// compiler keeps: per stable model one clause of literal ids, without the
// target atom's own literals.
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string_view>

#include "circuit/errors.h"
#include "language/vemra/literal_clauses.h"
#include "language/vemra/literal_table.h"

namespace vemra {

// The same clauses, in the same order, as solve_stable_models followed by
// remove_atom_literals(target_atom), and the same model-limit error; the
// literal texts go into `literals`. clingo interns its symbols, so each
// distinct symbol is turned into text and looked up once, and every other
// occurrence costs one lookup of its handle. A requested stop ends the
// solve with Stopped (language/stop.h).
Expected<LiteralClauses> solve_target_formula(std::string_view program, std::optional<uint64_t> max_models,
                                              std::string_view target_atom, LiteralTable& literals,
                                              std::stop_token stop = {});

}  // namespace vemra

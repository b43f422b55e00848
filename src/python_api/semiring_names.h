#pragma once
// The semiring names Vemra.compile accepts, after its ASCII lower-casing.
#include <optional>
#include <string>
#include <string_view>

#include "circuit/semiring.h"

namespace vemra::py {

// A..Z become a..z; every other byte (also a capital outside ASCII) stays.
std::string ascii_lower(std::string text);

// "logprob"/"log_prob", "maxproduct"/"max_product", "fuzzy", "boolean",
// "probgradient"/"prob_gradient", "criticalexplanation"/"critical_explanation".
std::optional<SemiringKind> semiring_from_name(std::string_view lowered);

// "Unknown semiring '<name>'. Supported: ..."
std::string unknown_semiring_message(std::string_view lowered);

}  // namespace vemra::py

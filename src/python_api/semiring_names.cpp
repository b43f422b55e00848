/*
 * Maps a lower-cased semiring name to its SemiringKind by a linear search of a fixed table, and
 * holds the error text for names not found.
 */
#include "python_api/semiring_names.h"

#include <utility>

#include <fmt/format.h>

namespace vemra::py {

std::string ascii_lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// A name matches only if it equals a table entry exactly. For example, "Log_Prob" lowers to
// "log_prob" and maps to LogProb, while "log-prob" gives nullopt.
std::optional<SemiringKind> semiring_from_name(std::string_view lowered) {
  static constexpr std::pair<std::string_view, SemiringKind> kNames[] = {
      {"logprob", SemiringKind::LogProb},
      {"log_prob", SemiringKind::LogProb},
      {"maxproduct", SemiringKind::MaxProduct},
      {"max_product", SemiringKind::MaxProduct},
      {"fuzzy", SemiringKind::Fuzzy},
      {"boolean", SemiringKind::Boolean},
      {"probgradient", SemiringKind::ProbGradient},
      {"prob_gradient", SemiringKind::ProbGradient},
      {"criticalexplanation", SemiringKind::CriticalExplanation},
      {"critical_explanation", SemiringKind::CriticalExplanation},
  };
  for (const auto& [name, kind] : kNames)
    if (name == lowered) return kind;
  return std::nullopt;
}

// The message repeats the lower-cased name it was given.
std::string unknown_semiring_message(std::string_view lowered) {
  return fmt::format(
      "Unknown semiring '{}'. Supported: LogProb, MaxProduct, Fuzzy, Boolean, ProbGradient, CriticalExplanation",
      lowered);
}

}  // namespace vemra::py

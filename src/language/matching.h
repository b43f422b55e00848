#pragma once
// Generated atom names, thresholds and comparisons.
//
// The answer-set programs and the circuit's leaves must agree on every atom
// name byte for byte: the solver's models are read back as literal texts and
// only those equal to a leaf name are kept. Every name is built here.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace vemra {

// One comparison of an atom with a number in a rule body, `temp > 30.5`.
struct Comparison {
  std::string atom;       // compared atom as written: temp, temp(X)
  std::string name;       // generated atom standing for the comparison
  double threshold = 0.0;
  char op = '<';          // '<' or '>'
  bool has_variables = false;

  bool operator==(const Comparison&) const = default;
};

// One comparison registered on a Density or Number source.
struct ThresholdEntry {
  double threshold = 0.0;
  bool greater = false;   // the operator is '>'
  std::string name;       // ground comparison atom

  bool operator==(const ThresholdEntry&) const = default;
};

// Predicates of the declared (non-categorical) sources.
using PredicateSet = std::unordered_set<std::string>;

// --- text operations on atoms ---------------------------------------------

// Pieces between the commas, untrimmed; empty ones kept.
std::vector<std::string_view> split_at_commas(std::string_view text);

// Text before the first "(", or the whole atom.
std::string_view atom_predicate(std::string_view atom);
// Arguments between the first "(" and the last ")", split at "," and trimmed
// (empty pieces kept); absent without "(" or without ")".
std::optional<std::vector<std::string_view>> atom_arguments(std::string_view atom);
// Whether an argument (or the atom itself when it has no argument list)
// begins with an uppercase letter, as variables do in the answer-set language.
bool has_variables(std::string_view atom);
// Every character that is neither alphabetic nor numeric becomes "_", then
// leading and trailing "_" are trimmed.
std::string sanitize_atom(std::string_view text);
std::string_view trim_underscores(std::string_view text);
// Removes "not " (exactly one blank) from the start, repeatedly.
std::string_view strip_not_prefix(std::string_view literal);
std::string replace_minus_with_neg(std::string_view text);

// --- generated names --------------------------------------------------------

// "{}_cause_{}": sanitised head and clause index.
std::string cause_name(std::string_view head, std::uint64_t k);
// "{}_cause_{}": sanitised predicate of the head and clause index.
std::string stem_cause_name(std::string_view head, std::uint64_t k);
// "u_{}_{}": interval atom i of a compared source.
std::string u_name(std::string_view source_atom, std::uint64_t i);
// Shortest round-trip plain decimal, "." -> "_", "-" -> "neg":
// 30.25 -> 30_25, -0.5 -> neg0_5, -0.0 -> neg0, 1e21 -> 1 and 21 zeros.
std::string threshold_text(double threshold);
// "{}_{}_{}": sanitised atom, "lt" for '<' else "gt", threshold text.
std::string comparison_name(std::string_view atom, char op, double threshold);
// "vemra_{}_{}_{}": predicate unchanged, "lt"/"gt", threshold text.
std::string comparison_predicate_name(std::string_view predicate, char op, double threshold);

// --- thresholds and comparisons ---------------------------------------------

// Sorted thresholds with values closer than 1e-12 to the last kept one
// dropped. Throws InternalError on NaN.
std::vector<double> unique_thresholds(std::span<const ThresholdEntry> entries);
// A comparison with variables applied to one concrete source atom; none when
// it has no variables or the atom does not match.
std::optional<Comparison> instantiate_comparison(const Comparison& comparison,
                                                 std::string_view atom);
// Lazy filter over a rule's literals: from `cursor` on, returns the next
// literal (as written) that is neither a source literal nor a comparison atom
// with variables, and moves `cursor` past it; none when no guard is left.
std::optional<std::string_view> next_guard_literal(std::span<const std::string> literals,
                                                   const PredicateSet& source_predicates,
                                                   std::size_t& cursor);

}  // namespace vemra

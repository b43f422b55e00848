/*
 * Builds the atom names that the answer-set programs and the circuit leaves share, and the text
 * helpers they rest on. An atom is split into predicate and arguments only at its first "(" and
 * last ")", and a variable is recognised by an uppercase first character. Names are sanitised to
 * letters, numbers and "_" and then formatted with fixed parts. Thresholds are deduplicated, a
 * comparison with variables is grounded against one source atom at a time, and guard literals are
 * drawn from a rule body through a cursor the caller holds.
 */
#include "language/matching.h"

#include <fmt/core.h>

#include <algorithm>
#include <cmath>

#include "circuit/errors.h"
#include "language/decimal.h"
#include "language/unicode.h"

namespace vemra {
namespace {

// Any character other than '<' yields "gt".
std::string_view operator_word(char op) { return op == '<' ? "lt" : "gt"; }

}  // namespace

std::vector<std::string_view> split_at_commas(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (true) {
    std::size_t comma = text.find(',', start);
    // With no comma left, the npos length takes the rest of the text; "a,,b" gives "a", "", "b",
    // and "" gives one empty piece.
    pieces.push_back(text.substr(start, comma == std::string_view::npos ? comma : comma - start));
    if (comma == std::string_view::npos) return pieces;
    start = comma + 1;
  }
}

std::string_view atom_predicate(std::string_view atom) {
  return atom.substr(0, atom.find('('));
}

std::optional<std::vector<std::string_view>> atom_arguments(std::string_view atom) {
  std::size_t open = atom.find('(');
  std::size_t close = atom.rfind(')');
  // close < open covers text such as "a)b(", where the ")" comes before the "(", so there is no
  // argument list.
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) {
    return std::nullopt;
  }
  std::vector<std::string_view> arguments = split_at_commas(atom.substr(open + 1, close - open - 1));
  for (std::string_view& argument : arguments) argument = trim_white_space(argument);
  return arguments;
}

bool has_variables(std::string_view atom) {
  std::size_t open = atom.find('(');
  if (open == std::string_view::npos) return starts_with_uppercase(atom);
  // Up to, not including, the atom's last character (its closing ")").
  std::size_t last = previous_scalar_start(atom, atom.size());
  // When "(" is the last character there is no argument text to scan.
  if (last <= open) return false;
  for (std::string_view piece : split_at_commas(atom.substr(open + 1, last - open - 1))) {
    if (starts_with_uppercase(trim_white_space(piece))) return true;
  }
  return false;
}

std::string_view trim_underscores(std::string_view text) {
  std::size_t begin = text.find_first_not_of('_');
  // An empty or all-underscore text yields an empty view at its end.
  if (begin == std::string_view::npos) return text.substr(text.size());
  return text.substr(begin, text.find_last_not_of('_') - begin + 1);
}

std::string sanitize_atom(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t start = pos;
    // Whole scalar values are judged, so "é" keeps both of its bytes while "(" or a blank becomes
    // one "_": "temp(a, b)" gives "temp_a__b".
    char32_t c = next_scalar(text, pos);
    if (is_letter_or_number(c)) {
      out.append(text.substr(start, pos - start));
    } else {
      out += '_';
    }
  }
  return std::string(trim_underscores(out));
}

std::string_view strip_not_prefix(std::string_view literal) {
  while (literal.starts_with("not ")) literal.remove_prefix(4);
  return literal;
}

std::string replace_minus_with_neg(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '-') {
      out += "neg";
    } else {
      out += c;
    }
  }
  return out;
}

std::string cause_name(std::string_view head, std::uint64_t k) {
  return fmt::format("{}_cause_{}", sanitize_atom(head), k);
}

std::string stem_cause_name(std::string_view head, std::uint64_t k) {
  return fmt::format("{}_cause_{}", sanitize_atom(atom_predicate(head)), k);
}

std::string u_name(std::string_view source_atom, std::uint64_t i) {
  return fmt::format("u_{}_{}", sanitize_atom(source_atom), i);
}

std::string threshold_text(double threshold) {
  std::string text = shortest_plain_decimal(threshold);
  std::replace(text.begin(), text.end(), '.', '_');
  return replace_minus_with_neg(text);
}

std::string comparison_name(std::string_view atom, char op, double threshold) {
  return fmt::format("{}_{}_{}", sanitize_atom(atom), operator_word(op), threshold_text(threshold));
}

std::string comparison_predicate_name(std::string_view predicate, char op, double threshold) {
  // Unlike comparison_name, this leaves the predicate unsanitised; the "vemra_" prefix is what
  // next_guard_literal skips.
  return fmt::format("vemra_{}_{}_{}", predicate, operator_word(op), threshold_text(threshold));
}

std::vector<double> unique_thresholds(std::span<const ThresholdEntry> entries) {
  std::vector<double> sorted;
  sorted.reserve(entries.size());
  for (const ThresholdEntry& entry : entries) {
    // NaN is refused before sorting because it breaks the strict ordering std::sort needs.
    if (std::isnan(entry.threshold)) {
      throw InternalError(fmt::format("threshold of comparison '{}' is NaN", entry.name));
    }
    sorted.push_back(entry.threshold);
  }
  std::sort(sorted.begin(), sorted.end());
  std::vector<double> kept;
  for (double value : sorted) {
    // Compared with the last value kept, not with the neighbour, so a run of
    // close values collapses onto its first one. inf - inf is NaN: distinct.
    if (kept.empty() || !(std::fabs(value - kept.back()) < 1e-12)) kept.push_back(value);
  }
  return kept;
}

std::optional<Comparison> instantiate_comparison(const Comparison& comparison,
                                                 std::string_view atom) {
  if (!comparison.has_variables) return std::nullopt;
  // A different predicate rejects the atom at once, so temp(X) never grounds against humid(a).
  if (atom_predicate(comparison.atom) != atom_predicate(atom)) return std::nullopt;
  auto pattern = atom_arguments(comparison.atom);
  auto concrete = atom_arguments(atom);
  // If either side has no argument list, the predicate match alone decides.
  if (pattern && concrete) {
    if (pattern->size() != concrete->size()) return std::nullopt;
    for (std::size_t i = 0; i < pattern->size(); ++i) {
      std::string_view argument = (*pattern)[i];
      // An uppercase pattern argument matches anything, and any other argument must equal the
      // concrete one exactly: temp(X, room1) takes temp(a, room1) but not temp(a, room2).
      if (!starts_with_uppercase(argument) && argument != (*concrete)[i]) return std::nullopt;
    }
  }
  // The result names the concrete atom, so temp(a) with '>' 30.5 becomes temp_a_gt_30_5, and
  // has_variables is false so it cannot be instantiated again.
  return Comparison{std::string(atom), comparison_name(atom, comparison.op, comparison.threshold),
                    comparison.threshold, comparison.op, false};
}

std::optional<std::string_view> next_guard_literal(std::span<const std::string> literals,
                                                   const PredicateSet& source_predicates,
                                                   std::size_t& cursor) {
  while (cursor < literals.size()) {
    // The cursor moves before the tests run, so skipped literals are consumed too and the next
    // call resumes after the one returned.
    std::string_view literal = literals[cursor++];
    std::string_view atom = strip_not_prefix(literal);
    // The predicate is read after "not " is stripped, so negated source literals are skipped as
    // well.
    if (source_predicates.contains(std::string(atom_predicate(atom)))) continue;
    if (atom.starts_with("vemra_")) continue;
    return literal;
  }
  return std::nullopt;
}

}  // namespace vemra

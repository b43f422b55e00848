/*
 * Turns model text into the records of concepts.h. split_statements cuts the text into statements.
 * Each parse_* function then searches one statement with a regular expression from the shared
 * patterns() table and returns none when it finds no match. parse_rule first replaces every
 * comparison in the rule body with a generated atom and only then splits the body into literals,
 * so each literal list holds generated names where comparisons were written. Thresholds and
 * probabilities are read through parse_decimal.
 */
#include "language/concepts.h"

#include <fmt/core.h>

#include "circuit/errors.h"
#include "language/decimal.h"
#include "language/patterns.h"
#include "language/unicode.h"

namespace vemra {
namespace {

// A threshold or probability whose digits are not ASCII matches the grammar's
// \d but is no number the model can use.
double read_number(std::string_view text, std::string_view statement) {
  // parse_decimal accepts only an optional sign, ASCII digits and an optional ASCII fraction, so a
  // number that the grammar matched with other digits becomes an InternalError naming both the
  // number and the statement.
  std::optional<double> value = parse_decimal(text);
  if (!value) {
    throw InternalError(
        fmt::format("the number '{}' in the statement '{}' is not written with ASCII digits",
                    text, statement));
  }
  return *value;
}

// A group that did not take part in the match becomes an empty string, not an error.
std::string owned(std::optional<std::string_view> text) {
  return text ? std::string(*text) : std::string();
}

std::vector<Comparison> rewrite_comparisons(std::string_view body, std::string_view statement,
                                            std::string& rewritten) {
  const Patterns& p = patterns();
  std::vector<Comparison> comparisons;
  rewritten.assign(body);
  // Positions are found in the unchanged body and carried into the copy by
  // the running difference in length.
  std::ptrdiff_t offset = 0;
  // Example: a 7-byte comparison at byte 0 replaced by a 12-byte name makes offset 5, so a later
  // match found at byte 20 of the body is replaced at byte 25 of the copy.
  for (const RegexMatch& match : p.comparison.find_all(body)) {
    Comparison c;
    c.atom = owned(match.group(p.comparison_atom));
    // Only the first character of the operator group is kept.
    c.op = match.group(p.comparison_op)->front();
    c.threshold = read_number(*match.group(p.comparison_threshold), statement);
    c.has_variables = has_variables(c.atom);
    // With variables, the name is the generated predicate name followed by the atom's arguments
    // rejoined with ", "; when atom_arguments gives none, the name ends in "()".
    if (c.has_variables) {
      std::string arguments;
      if (auto list = atom_arguments(c.atom)) {
        for (std::size_t i = 0; i < list->size(); ++i) {
          if (i > 0) arguments += ", ";
          arguments += (*list)[i];
        }
      }
      c.name = fmt::format("{}({})",
                           comparison_predicate_name(atom_predicate(c.atom), c.op, c.threshold),
                           arguments);
    } else {
      c.name = comparison_name(c.atom, c.op, c.threshold);
    }
    std::size_t at = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(match.begin()) + offset);
    std::size_t length = match.end() - match.begin();
    rewritten.replace(at, length, c.name);
    offset += static_cast<std::ptrdiff_t>(c.name.size()) - static_cast<std::ptrdiff_t>(length);
    comparisons.push_back(std::move(c));
  }
  return comparisons;
}

}  // namespace

std::optional<DataType> data_type_from_word(std::string_view word) {
  // Each candidate is compared with its own data_type_word text, so a new type must be added both
  // to this list and to the switch below.
  for (DataType type : {DataType::Probability, DataType::Density, DataType::Number,
                        DataType::Boolean, DataType::Categorical}) {
    if (word == data_type_word(type)) return type;
  }
  return std::nullopt;
}

std::string_view data_type_word(DataType type) {
  switch (type) {
    case DataType::Probability: return "Probability";
    case DataType::Density: return "Density";
    case DataType::Number: return "Number";
    case DataType::Boolean: return "Boolean";
    case DataType::Categorical: return "Categorical";
  }
  // Reached only for a value outside the enumerators, such as one cast from an unchecked integer.
  throw InternalError(fmt::format("unknown data type {}", static_cast<int>(type)));
}

std::vector<std::string> split_statements(std::string_view text) {
  require_valid_utf8(text);
  // "." and the digits are ASCII and never part of a longer UTF-8 sequence,
  // so a walk over bytes sees the same boundaries as one over scalar values.
  std::vector<std::string> statements;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '.') continue;
    // A "." followed by an ASCII digit is a decimal point, so "a <- P(0.3) if b. c." yields "a <-
    // P(0.3) if b." and "c.". Text after the last ending "." is dropped, because start never
    // passes it.
    if (i + 1 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '9') continue;
    std::string_view statement = trim_white_space(text.substr(start, i + 1 - start));
    if (!statement.empty()) statements.emplace_back(statement);
    start = i + 1;
  }
  return statements;
}

std::optional<CategoricalSource> parse_categorical_source(std::string_view statement) {
  const Patterns& p = patterns();
  std::optional<RegexMatch> match = p.categorical_source.search(statement);
  if (!match) return std::nullopt;
  CategoricalSource source;
  for (std::string_view piece : split_at_commas(*match->group(p.categorical_categories))) {
    piece = trim_white_space(piece);
    if (!piece.empty()) source.categories.emplace_back(piece);
  }
  source.topic = owned(match->group(p.categorical_topic));
  return source;
}

std::optional<Source> parse_source(std::string_view statement) {
  const Patterns& p = patterns();
  std::optional<RegexMatch> match = p.source.search(statement);
  if (!match) return std::nullopt;
  std::optional<DataType> dtype = data_type_from_word(*match->group(p.source_dtype));
  if (!dtype) return std::nullopt;  // unreachable: the pattern lists the words
  return Source{owned(match->group(p.source_atom)), owned(match->group(p.source_topic)), *dtype};
}

std::optional<Target> parse_target(std::string_view statement) {
  const Patterns& p = patterns();
  std::optional<RegexMatch> match = p.target.search(statement);
  if (!match) return std::nullopt;
  return Target{owned(match->group(p.target_atom)), owned(match->group(p.target_topic))};
}

std::optional<Rule> parse_rule(std::string_view statement) {
  const Patterns& p = patterns();
  std::optional<RegexMatch> match = p.clause.search(statement);
  if (!match) return std::nullopt;
  Rule rule;
  // A statement without a body gives an empty view, so the rule gets no literals and no
  // comparisons.
  std::string_view body = match->group(p.clause_body).value_or(std::string_view());
  std::string rewritten;
  rule.comparisons = rewrite_comparisons(body, statement, rewritten);
  // "and" only separates literals.
  std::string separated = p.and_word.replace_all(rewritten, " ");
  // Literals are read from the rewritten text, so each comparison appears here as its generated
  // atom.
  for (const RegexMatch& literal : p.literal.find_all(separated)) {
    rule.literals.emplace_back(*literal.group(p.literal_text));
  }
  // When the probability group did not match, rule.probability stays empty rather than zero.
  if (std::optional<std::string_view> probability = match->group(p.clause_probability)) {
    rule.probability = read_number(*probability, statement);
  }
  rule.head = owned(match->group(p.clause_atom));
  rule.text = std::string(statement);
  return rule;
}

}  // namespace vemra

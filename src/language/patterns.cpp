/*
 * Turns the language's pattern pieces into compiled PCRE2 expressions. Templates are filled with
 * the shared atom, topic, type, probability and body pieces. The \w, \s, \d and \b escapes are
 * then rewritten into Unicode property classes, and each result is compiled once. Named group
 * numbers are looked up straight after compiling and stored beside the expressions, so matching
 * code indexes groups by number.
 */
#include "language/patterns.h"

#include "circuit/errors.h"

namespace vemra {
namespace {

// Members of the word class: alphabetic, mark, decimal digit, connector
// punctuation, join control.
constexpr std::string_view WORD_MEMBERS = R"(\p{Alphabetic}\p{M}\p{Nd}\p{Pc}\p{Join_Control})";
constexpr std::string_view SPACE_MEMBERS = R"(\p{White_Space})";
constexpr std::string_view DIGIT_MEMBERS = R"(\p{Nd})";

std::string word_boundary() {
  std::string w = "[" + std::string(WORD_MEMBERS) + "]";
  // This matches between a word member and a non-member in either order, and also at either end of
  // the text, since a lookaround past the edge finds no member.
  return "(?:(?<=" + w + ")(?!" + w + ")|(?<!" + w + ")(?=" + w + "))";
}

}  // namespace

std::string fill_template(std::string_view text, std::initializer_list<std::string_view> pieces) {
  std::string out;
  auto piece = pieces.begin();
  std::size_t start = 0;
  // Searching resumes after the last slot, so braces inside an inserted piece are never taken as
  // slots; pieces left over after the last slot go unused.
  for (std::size_t at = text.find("{}"); at != std::string_view::npos; at = text.find("{}", start)) {
    if (piece == pieces.end()) throw InternalError("a pattern template has more slots than pieces");
    out.append(text.substr(start, at - start));
    out.append(*piece++);
    start = at + 2;
  }
  out.append(text.substr(start));
  return out;
}

std::string with_unicode_classes(std::string_view pattern) {
  std::string out;
  bool in_class = false;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    char c = pattern[i];
    if (c == '\\' && i + 1 < pattern.size()) {
      char e = pattern[++i];
      std::string_view members;
      if (e == 'w') members = WORD_MEMBERS;
      if (e == 's') members = SPACE_MEMBERS;
      if (e == 'd') members = DIGIT_MEMBERS;
      if (!members.empty()) {
        // Inside a class the members join it; outside they form one.
        if (in_class || members != WORD_MEMBERS) {
          out.append(members);
        } else {
          out.append("[").append(members).append("]");
        }
      } else if (e == 'b' && !in_class) {
        // Inside a class, \b is passed through unchanged by the branch below.
        out.append(word_boundary());
      } else {
        // Every other escape, including \[ and \], is copied whole, so an escaped bracket never
        // opens or closes a class.
        out += '\\';
        out += e;
      }
      continue;
    }
    if (!in_class && c == '[') {
      in_class = true;
      out += c;
      // A "]" right after "[" or "[^" is a literal member.
      if (i + 1 < pattern.size() && pattern[i + 1] == '^') out += pattern[++i];
      if (i + 1 < pattern.size() && pattern[i + 1] == ']') out += pattern[++i];
      continue;
    }
    if (in_class && c == ']') in_class = false;
    out += c;
  }
  return out;
}

// Members initialise in declaration order, so each Regex is compiled before the group numbers
// below read it; reordering the struct's fields would break this.
Patterns::Patterns()
    : categorical_source(with_unicode_classes(CATEGORICAL_SOURCE_PATTERN)),
      source(with_unicode_classes(
          fill_template(SOURCE_TEMPLATE, {ATOM_PATTERN, TOPIC_PATTERN, DTYPE_PATTERN}))),
      target(with_unicode_classes(fill_template(TARGET_TEMPLATE, {ATOM_PATTERN, TOPIC_PATTERN}))),
      clause(with_unicode_classes(
          fill_template(CLAUSE_TEMPLATE, {ATOM_PATTERN, PROBABILITY_PATTERN, BODY_PATTERN}))),
      comparison(with_unicode_classes(COMPARISON_PATTERN)),
      and_word(with_unicode_classes(AND_PATTERN)),
      literal(with_unicode_classes(LITERAL_PATTERN)),
      categorical_categories(categorical_source.group_number("categories")),
      categorical_topic(categorical_source.group_number("topic")),
      source_atom(source.group_number("atom")),
      source_topic(source.group_number("topic")),
      source_dtype(source.group_number("dtype")),
      target_atom(target.group_number("atom")),
      target_topic(target.group_number("topic")),
      clause_atom(clause.group_number("atom")),
      clause_probability(clause.group_number("probability")),
      clause_body(clause.group_number("body")),
      comparison_atom(comparison.group_number("comp_atom")),
      comparison_op(comparison.group_number("comp_op")),
      comparison_threshold(comparison.group_number("comp_threshold")),
      literal_text(literal.group_number("literal")) {}

const Patterns& patterns() {
  static const Patterns instance;
  return instance;
}

}  // namespace vemra

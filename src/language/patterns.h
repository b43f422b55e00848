#pragma once
// The grammar of the model language: seven regular expressions, compiled once
// per process on first use and then shared read-only by every thread.
#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

#include "language/regex.h"

namespace vemra {

// Pattern pieces, written with the language's Unicode classes \w, \s, \d, \b.
inline constexpr std::string_view ATOM_PATTERN = R"re((?<atom>\w+(\([\w\s,]+\))?))re";
inline constexpr std::string_view PROBABILITY_PATTERN = R"re(P\((?<probability>[01][.]\d+)\))re";
inline constexpr std::string_view BODY_PATTERN = R"re((?<body>.+))re";
inline constexpr std::string_view TOPIC_PATTERN = R"re("(?<topic>(?:\/\w+)+)")re";
inline constexpr std::string_view DTYPE_PATTERN = R"re((?<dtype>Probability|Density|Number|Boolean))re";

inline constexpr std::string_view CATEGORICAL_SOURCE_PATTERN =
    R"re(\{(?<categories>[^}]+)\}\s+<-\s+source\("(?<topic>(?:\/\w+)+)",\s+Categorical\)\.)re";
inline constexpr std::string_view SOURCE_TEMPLATE = R"re({}\s+<-\s+source\({},\s+{}\)\.)re";
inline constexpr std::string_view TARGET_TEMPLATE = R"re({}\s+->\s+target\({}\)\.)re";
inline constexpr std::string_view CLAUSE_TEMPLATE = R"re({}(\s+<-\s+{})?(\s+if\s+{})?\.)re";
inline constexpr std::string_view COMPARISON_PATTERN =
    R"re((?<comp_atom>\w+(?:\([\w\s,]+\))?)\s+(?<comp_op>[<>])\s+(?<comp_threshold>[+-]?\d+(?:\.\d+)?))re";
inline constexpr std::string_view AND_PATTERN = R"re(\band\b)re";
inline constexpr std::string_view LITERAL_PATTERN = R"re((?<literal>(not\s+)?\w+(\([\w\s,]+\))?))re";

// Replaces each "{}" of a template, in order, by the next piece.
std::string fill_template(std::string_view text, std::initializer_list<std::string_view> pieces);

// PCRE2's own \w, \s and \b differ from the Unicode rules of the language
// (\w misses combining marks and joiners, \s takes U+180E), so the classes are
// spelt out with Unicode properties before compiling.
std::string with_unicode_classes(std::string_view pattern);

struct Patterns {
  Regex categorical_source;
  Regex source;
  Regex target;
  Regex clause;
  Regex comparison;
  Regex and_word;
  Regex literal;

  std::size_t categorical_categories, categorical_topic;
  std::size_t source_atom, source_topic, source_dtype;
  std::size_t target_atom, target_topic;
  std::size_t clause_atom, clause_probability, clause_body;
  std::size_t comparison_atom, comparison_op, comparison_threshold;
  std::size_t literal_text;

  Patterns();
};

// The process-wide patterns, built once under the language's once-only
// initialisation of function-local statics.
const Patterns& patterns();

}  // namespace vemra

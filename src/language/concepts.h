#pragma once
// The records of a parsed model and the parsers of its statements.
//
// The language has no tokenizer: each statement form is recognised by a
// regular expression searched anywhere in the statement, and a statement that
// no form accepts is dropped by the caller without a message.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "language/matching.h"

namespace vemra {

enum class DataType : std::uint8_t {
  Probability = 0,
  Density = 1,
  Number = 2,
  Boolean = 3,
  Categorical = 4,
};

// Exact, case-sensitive kind word ("Probability", ...); none otherwise.
std::optional<DataType> data_type_from_word(std::string_view word);
std::string_view data_type_word(DataType type);

// `temp(kitchen) <- source("/temp/kitchen", Number).`
struct Source {
  std::string atom;
  std::string topic;  // channel name, "/a/b"
  DataType dtype = DataType::Probability;  // never Categorical

  bool operator==(const Source&) const = default;
};

// `alarm -> target("/alarm").`
struct Target {
  std::string atom;
  std::string topic;

  bool operator==(const Target&) const = default;
};

// `{sunny, cloudy} <- source("/sky", Categorical).`
struct CategoricalSource {
  std::vector<std::string> categories;  // trimmed, empty pieces dropped
  std::string topic;

  bool operator==(const CategoricalSource&) const = default;
};

// `wet <- P(0.3) if rain and not sunny.`
struct Rule {
  std::optional<double> probability;
  std::string head;
  // Body literals as written ("not x" included); a comparison appears as its
  // generated atom.
  std::vector<std::string> literals;
  std::vector<Comparison> comparisons;
  std::string text;  // the whole statement, ending with "."

  bool operator==(const Rule&) const = default;
};

// Cuts a text into statements: a "." ends one unless an ASCII digit follows;
// statements are trimmed, empty ones dropped, text after the last ending "."
// discarded. Throws InternalError on malformed UTF-8.
std::vector<std::string> split_statements(std::string_view text);

// Each parser takes one statement and gives its record, or none when the
// statement is not of that form. They throw InternalError only on malformed
// UTF-8 and, in parse_rule, on a number written with non-ASCII digits.
std::optional<CategoricalSource> parse_categorical_source(std::string_view statement);
std::optional<Source> parse_source(std::string_view statement);
std::optional<Target> parse_target(std::string_view statement);
std::optional<Rule> parse_rule(std::string_view statement);

}  // namespace vemra

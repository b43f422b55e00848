/*
 * Parses a model text into its declaration lists, and finds the first repeated target channel.
 */
#include <string>
#include <unordered_set>

#include "language/unicode.h"
#include "language/vemra/comments.h"
#include "language/vemra/compile_model.h"

namespace vemra {

ParsedModel parse_model(std::string_view model) {
  ParsedModel parsed;
  for (const std::string& written : split_statements(join_stripped_lines(model))) {
    const std::string_view statement = trim_white_space(written);
    // Statements that are blank after trimming are skipped before any parser sees them.
    if (statement.empty()) continue;
    if (auto categorical = parse_categorical_source(statement)) {
      parsed.categorical_sources.push_back(std::move(*categorical));
    } else if (auto source = parse_source(statement)) {
      parsed.sources.push_back(std::move(*source));
    } else if (auto target = parse_target(statement)) {
      parsed.targets.push_back(std::move(*target));
    } else if (auto rule = parse_rule(statement)) {
      parsed.rules.push_back(std::move(*rule));
    }
  }
  return parsed;
}

std::optional<std::string_view> repeated_target_channel(const std::vector<Target>& targets) {
  // The views point into the targets' topic strings, so the targets vector must outlive the
  // returned view.
  std::unordered_set<std::string_view> seen;
  for (const Target& target : targets) {
    // insert reports false for a topic already seen, so the topic is returned at its second
    // occurrence.
    if (!seen.insert(target.topic).second) return std::string_view(target.topic);
  }
  return std::nullopt;
}

}  // namespace vemra

#include "language/vemra/asp_program.h"

#include <fmt/format.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_set>

#include "circuit/errors.h"

namespace vemra {
namespace {

// Membership sets only: the program's line order always comes from the
// declaration lists, never from iterating these.
using TextSet = std::unordered_set<std::string>;

bool is_compared_kind(DataType kind) { return kind == DataType::Density || kind == DataType::Number; }

// "1 { a ; b } 1.": exactly one of the names holds.
void append_exactly_one(std::string& program, std::span<const std::string> names) {
  fmt::format_to(std::back_inserter(program), "1 {{ {} }} 1.\n", fmt::join(names, " ; "));
}

// Index of the unique threshold a registered one stands for.
std::size_t threshold_index(std::span<const double> thresholds, double threshold,
                            std::string_view source_atom) {
  for (std::size_t k = 0; k < thresholds.size(); ++k) {
    // Equality catches infinite thresholds, whose difference is NaN.
    if (thresholds[k] == threshold || std::fabs(thresholds[k] - threshold) < 1e-12) return k;
  }
  throw InternalError(fmt::format("Threshold {} of source '{}' is missing from its thresholds",
                                  threshold, source_atom));
}

// The interval choice of a compared source and one rule per interval that
// makes each of its comparisons true.
void append_intervals(std::string& program, const Source& source,
                      std::span<const ThresholdEntry> entries) {
  const std::vector<double> thresholds = unique_thresholds(entries);
  const std::size_t n = thresholds.size();
  std::vector<std::string> intervals;
  intervals.reserve(n + 1);
  for (std::size_t i = 0; i <= n; ++i) intervals.push_back(u_name(source.atom, i));
  append_exactly_one(program, intervals);
  // Interval i lies between thresholds i-1 and i, and a value equal to a
  // threshold falls into the interval below it: "<" t[k] covers 0..k,
  // ">" t[k] covers k+1..n.
  for (const ThresholdEntry& entry : entries) {
    const std::size_t k = threshold_index(thresholds, entry.threshold, source.atom);
    const std::size_t first = entry.greater ? k + 1 : 0;
    const std::size_t last = entry.greater ? n : k;
    for (std::size_t i = first; i <= last; ++i) {
      fmt::format_to(std::back_inserter(program), "{} :- {}.\n", entry.name, intervals[i]);
    }
  }
}

void append_sources(std::string& program, const DeclaredModel& model, const TextSet& used_atoms,
                    const TextSet& used_predicates) {
  for (const Source& source : model.sources) {
    switch (source.dtype) {
      case DataType::Density:
      case DataType::Number: {
        const auto found = model.threshold_registry.find(source.atom);
        if (found != model.threshold_registry.end() && !found->second.empty()) {
          append_intervals(program, source, found->second);
        }
        break;
      }
      case DataType::Probability:
      case DataType::Boolean:
        if (used_atoms.contains(source.atom) ||
            used_predicates.contains(std::string(atom_predicate(source.atom)))) {
          fmt::format_to(std::back_inserter(program), "{{{}}}.\n", source.atom);
        }
        break;
      default:
        throw InternalError(
            fmt::format("Source '{}' has a kind no source can have", source.atom));
    }
  }
}

// Comparisons with variables, such as vemra_temp_gt_30(R), hold for a
// compared source exactly when its ground comparison does.
void append_bridges(std::string& program, const DeclaredModel& model) {
  TextSet written;
  for (const Rule& rule : model.rules) {
    for (const Comparison& comparison : rule.comparisons) {
      if (!comparison.has_variables) continue;
      const std::string predicate = comparison_predicate_name(
          atom_predicate(comparison.atom), comparison.op, comparison.threshold);
      for (const Source& source : model.sources) {
        if (!is_compared_kind(source.dtype)) continue;
        const std::optional<Comparison> ground = instantiate_comparison(comparison, source.atom);
        if (!ground) continue;
        const auto arguments = atom_arguments(source.atom);
        if (!arguments) continue;
        std::string line = fmt::format("{}({}) :- {}.\n", predicate, fmt::join(*arguments, ", "),
                                       ground->name);
        if (written.insert(line).second) program += line;
      }
    }
  }
}

void append_literals(std::string& program, const Rule& rule) {
  for (const std::string& literal : rule.literals) {
    program += ", ";
    program += literal;
  }
  program += ".\n";
}

// A rule with a probability fires only when its own cause atom is chosen;
// the cause leaf of the circuit carries the probability under the same name.
void append_probabilistic_rule(std::string& program, const Rule& rule, std::uint64_t k,
                               const PredicateSet& source_predicates) {
  if (!has_variables(rule.head)) {
    const std::string cause = cause_name(rule.head, k);
    fmt::format_to(std::back_inserter(program), "{{{}}}.\n{} :- {}", cause, rule.head, cause);
    append_literals(program, rule);
    return;
  }
  const std::string cause = stem_cause_name(rule.head, k);
  const auto head_arguments = atom_arguments(rule.head);
  const std::string arguments =
      head_arguments ? fmt::format("{}", fmt::join(*head_arguments, ", ")) : std::string();
  // The guards bind the head's variables in the cause's choice rule.
  fmt::format_to(std::back_inserter(program), "{{{}({})}}", cause, arguments);
  std::size_t cursor = 0;
  const char* separator = " :- ";
  while (const auto guard = next_guard_literal(rule.literals, source_predicates, cursor)) {
    program += separator;
    program += *guard;
    separator = ", ";
  }
  program += ".\n";
  fmt::format_to(std::back_inserter(program), "{} :- {}({})", rule.head, cause, arguments);
  append_literals(program, rule);
}

void append_rules(std::string& program, const DeclaredModel& model) {
  PredicateSet source_predicates;
  for (const Source& source : model.sources) {
    source_predicates.emplace(atom_predicate(source.atom));
  }
  // Rules with a probability are numbered per exact head text, in rule
  // order, the same way the compiler numbers their cause leaves.
  std::unordered_map<std::string, std::uint64_t> clause_counters;
  for (const Rule& rule : model.rules) {
    if (!rule.probability) {
      program += render_rule(rule);
      continue;
    }
    std::uint64_t& counter = clause_counters[rule.head];
    append_probabilistic_rule(program, rule, counter, source_predicates);
    ++counter;
  }
}

}  // namespace

std::string render_rule(const Rule& rule) {
  std::string line = rule.head;
  if (!rule.literals.empty()) {
    fmt::format_to(std::back_inserter(line), " :- {}", fmt::join(rule.literals, ", "));
  }
  line += ".\n";
  return line;
}

std::string generate_asp_program(const DeclaredModel& model, std::size_t target_index) {
  if (target_index >= model.targets.size()) {
    throw InternalError(fmt::format("Target index {} is out of range for {} target(s)",
                                    target_index, model.targets.size()));
  }
  TextSet used_atoms;
  TextSet used_predicates;
  for (const Rule& rule : model.rules) {
    for (const std::string& literal : rule.literals) {
      const std::string_view atom = strip_not_prefix(literal);
      used_atoms.emplace(atom);
      if (has_variables(atom)) used_predicates.emplace(atom_predicate(atom));
    }
  }

  std::string program;
  append_sources(program, model, used_atoms, used_predicates);
  for (const CategoricalSource& categorical : model.categorical_sources) {
    append_exactly_one(program, categorical.categories);
  }
  append_bridges(program, model);
  append_rules(program, model);
  fmt::format_to(std::back_inserter(program), ":- not {}.\n", model.targets[target_index].atom);
  return program;
}

}  // namespace vemra

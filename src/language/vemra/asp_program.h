#pragma once
// The answer-set program written for one target of a model. Every program
// holds the whole model: a free choice for each used input, the rules, and a
// last constraint that keeps only the models in which the target holds.
#include <cstddef>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "language/concepts.h"
#include "language/matching.h"

namespace vemra {

// Atom text of a Density or Number source -> the comparisons registered on it.
using ThresholdRegistry = std::unordered_map<std::string, std::vector<ThresholdEntry>>;

// What the program writer reads of a compiled model; it changes nothing.
struct DeclaredModel {
  std::span<const Rule> rules;
  std::span<const Source> sources;
  std::span<const CategoricalSource> categorical_sources;
  std::span<const Target> targets;
  const ThresholdRegistry& threshold_registry;
};

// The program whose stable models are the situations in which target j
// holds. Throws InternalError when j is out of range or the declarations
// break the compiler's invariants (a Source of kind Categorical, a registered
// threshold that is not among its source's thresholds).
std::string generate_asp_program(const DeclaredModel& model, std::size_t target_index);

// One rule without a probability: `head :- l1, l2.` or the fact `head.`
std::string render_rule(const Rule& rule);

}  // namespace vemra

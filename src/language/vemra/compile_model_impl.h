#pragma once
// The body of compile_model, included only by the one source file per
// semiring that instantiates it.
#include <fmt/format.h>

#include <utility>
#include <vector>

#include "language/stop.h"
#include "language/vemra/asp_program.h"
#include "language/vemra/compile_model.h"
#include "language/vemra/literal_clauses.h"
#include "language/vemra/literal_table.h"
#include "language/vemra/source_setup.h"
#include "language/vemra/target_formulas.h"
#include "language/vemra/target_set_solving.h"

namespace vemra {

template <class S>
Expected<CompiledModel<S>> compile_model(std::string_view text, uint64_t value_size, double update_threshold,
                                         bool verbose, std::optional<uint64_t> max_models, std::stop_token stop) {
  // 1. A refused width throws before anything exists.
  S::check_value_size(value_size);

  // 2. An empty circuit in its shared cell, and the model around it. The
  // circuit's width is set in step 5; 1 keeps the constructor content for
  // the widths (0 among them) that some semirings accept.
  CompiledModel<S> model(make_shared_circuit<S>(1, update_threshold));

  // 3, 4. Statements, each to the first parser that accepts it.
  ParsedModel parsed = parse_model(text);
  model.rules = std::move(parsed.rules);
  model.sources = std::move(parsed.sources);
  model.categorical_sources = std::move(parsed.categorical_sources);
  model.targets = std::move(parsed.targets);

  // 5. The batch width and the change threshold.
  model.value_size = value_size;
  {
    auto circuit = model.manager.circuit->lock();
    circuit->value_size = value_size;
    circuit->update_threshold = update_threshold;
  }

  // 6. Leaves, channels and listener threads of every source. From here on
  // an early return or a throw tears the model down with its destructor.
  setup_sources(model);

  // 7.
  if (verbose) {
    auto circuit = model.manager.circuit->lock();
    write_progress(fmt::format("Vemra setup with {} source signals\n", circuit->leafs.size()));
  }

  // 8. Only targets are compared with each other.
  if (auto channel = repeated_target_channel(model.targets)) {
    return ErrorText{fmt::format("Target channel '{}' is declared twice", *channel)};
  }

  // 9. Every target is solved before the circuit changes again.
  std::vector<std::string_view> atoms;
  atoms.reserve(model.targets.size());
  for (const Target& target : model.targets) atoms.push_back(target.atom);
  TargetTurns turns;
  turns.started = [&](size_t j, const std::string& program) {
    if (verbose) write_progress(fmt::format("Generated ASP program for target {}:\n{}\n", atoms[j], program));
  };
  turns.solved = [&](size_t j, const LiteralClauses& formula) {
    if (verbose) {
      write_progress(
          fmt::format("Compiled Vemra for target atom {} into formula over {} models\n", atoms[j], formula.size()));
    }
  };
  LiteralTable literals;
  Expected<std::vector<LiteralClauses>> solved = solve_target_formulas(
      atoms, [&](size_t j) { return generate_asp_program(model.declared(), j); }, max_models, literals, turns, stop);
  if (!solved) return ErrorText{solved.error()};
  std::vector<LiteralClauses> formulas = std::move(solved).value();

  throw_if_stopped(stop);

  // 10.
  add_variable_cause_leaves(model, formulas, literals);
  // 11.
  if constexpr (S::kind == SemiringKind::ProbGradient) assign_gradient_slots<S>(model.manager.circuit);
  // 12.
  add_target_formulas(model, formulas, literals);
  return Expected<CompiledModel<S>>(std::move(model));
}

}  // namespace vemra

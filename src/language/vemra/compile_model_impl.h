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
#include "language/vemra/target_solving.h"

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

  // 9. Every target is solved, one after the other on this thread, before
  // the circuit changes again. A target's program, its solver and its
  // tables are gone once its formula is in; only the formulas and the
  // literal texts they share stay until the circuit takes them.
  LiteralTable literals;
  std::vector<LiteralClauses> formulas;
  formulas.reserve(model.targets.size());
  for (size_t j = 0; j < model.targets.size(); ++j) {
    throw_if_stopped(stop);
    const Target& target = model.targets[j];
    const std::string program = generate_asp_program(model.declared(), j);
    if (verbose) write_progress(fmt::format("Generated ASP program for target {}:\n{}\n", target.atom, program));
    Expected<LiteralClauses> solved = solve_target_formula(program, max_models, target.atom, literals, stop);
    if (!solved) return ErrorText{solved.error()};
    if (verbose) {
      write_progress(fmt::format("Compiled Vemra for target atom {} into formula over {} models\n", target.atom,
                                 solved.value().size()));
    }
    formulas.push_back(std::move(solved).value());
  }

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

#pragma once
// Compiling a model text for one semiring.
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string_view>
#include <vector>

#include "circuit/errors.h"
#include "circuit/semiring.h"
#include "language/concepts.h"
#include "language/vemra/compiled_model.h"

namespace vemra {

// Compiles the model text into a running model: value_size checked first
// (ProbGradient takes only 1, CriticalExplanation only a non-zero multiple
// of 4; a refused width throws InternalError before anything exists), the
// statements parsed, every source set up with its leaves, channel and
// listener thread, one answer-set program solved per target, the cause
// leaves of rules with variables added, and each target's formula added to
// the circuit under the target's channel.
//
// With `verbose` the progress lines go to file descriptor 1. Returned
// errors: a target channel declared twice, and the solver's refusal (for
// instance more stable models than max_models). A failed compile, returned
// or thrown, leaves nothing behind: its channels are dropped, so its
// listener threads end.
//
// A stop requested through `stop` (language/stop.h) ends the compile with
// Stopped at the next target or step, interrupting a search in progress;
// like any other failure it leaves nothing behind.
template <class S>
Expected<CompiledModel<S>> compile_model(std::string_view model, uint64_t value_size, double update_threshold,
                                         bool verbose, std::optional<uint64_t> max_models,
                                         std::stop_token stop = {});

// The statements of a model text, sorted into the four declaration lists.
struct ParsedModel {
  std::vector<Rule> rules;
  std::vector<Source> sources;
  std::vector<CategoricalSource> categorical_sources;
  std::vector<Target> targets;
};

// Comments stripped, lines joined by one blank, cut into statements; each
// statement goes to the first parser that accepts it (categorical source,
// source, target, rule); one that none accepts is dropped.
ParsedModel parse_model(std::string_view model);

// The first target channel declared a second time, if any.
std::optional<std::string_view> repeated_target_channel(const std::vector<Target>& targets);

// Writes the text to file descriptor 1 whole; a failed write is an
// InternalError.
void write_progress(std::string_view text);

#define VEMRA_EXTERN_COMPILE_MODEL(S)                                                                   \
  extern template Expected<CompiledModel<S>> compile_model<S>(std::string_view, uint64_t, double, bool, \
                                                              std::optional<uint64_t>, std::stop_token);
VEMRA_EXTERN_COMPILE_MODEL(LogProb)
VEMRA_EXTERN_COMPILE_MODEL(MaxProduct)
VEMRA_EXTERN_COMPILE_MODEL(Fuzzy)
VEMRA_EXTERN_COMPILE_MODEL(Boolean)
VEMRA_EXTERN_COMPILE_MODEL(ProbGradient)
VEMRA_EXTERN_COMPILE_MODEL(CriticalExplanation)
#undef VEMRA_EXTERN_COMPILE_MODEL

}  // namespace vemra

#pragma once
// A compiled model tagged by its semiring, the runtime lock around it, and
// the one place that picks the semiring instance of the compiler.
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string_view>
#include <variant>

#include "circuit/errors.h"
#include "circuit/poisonable_lock.h"
#include "circuit/semiring.h"
#include "language/vemra/compiled_model.h"

namespace vemra {

// One alternative per semiring, in SemiringKind order, so that index() is
// the semiring's number.
using SemiringModel =
    std::variant<CompiledModel<LogProb>, CompiledModel<MaxProduct>, CompiledModel<Fuzzy>,
                 CompiledModel<Boolean>, CompiledModel<ProbGradient>, CompiledModel<CriticalExplanation>>;

static_assert(std::is_same_v<std::variant_alternative_t<static_cast<size_t>(SemiringKind::ProbGradient), SemiringModel>,
                             CompiledModel<ProbGradient>>);
static_assert(std::is_same_v<std::variant_alternative_t<static_cast<size_t>(SemiringKind::CriticalExplanation),
                                                        SemiringModel>,
                             CompiledModel<CriticalExplanation>>);

inline SemiringKind semiring_kind(const SemiringModel& model) noexcept {
  return static_cast<SemiringKind>(model.index());
}

// The runtime lock: guards the tag and the whole compiled model; taken
// before the circuit lock by every thread that needs both. Shared by the
// Vemra objects of one model; the last one gone tears the model down.
using RuntimeLock = PoisonableLock<SemiringModel>;
using SharedRuntime = std::shared_ptr<RuntimeLock>;

// Compiles the model text with the compiler of the given semiring (the one
// dispatch point over the six instances). Errors of the model come back as
// the error text; a refused value_size and other broken invariants throw
// InternalError; a requested stop throws Stopped (language/stop.h). Nothing
// of a failed compile is left behind.
Expected<SemiringModel> compile_semiring_model(SemiringKind kind, std::string_view model, uint64_t value_size,
                                               double update_threshold, bool verbose,
                                               std::optional<uint64_t> max_models, std::stop_token stop = {});

// The same, wrapped in a new runtime cell with the lock free.
Expected<SharedRuntime> compile_runtime(SemiringKind kind, std::string_view model, uint64_t value_size,
                                        double update_threshold, bool verbose, std::optional<uint64_t> max_models,
                                        std::stop_token stop = {});

}  // namespace vemra

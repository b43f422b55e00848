/*
 * Compiles model text with the compiler instance that matches a runtime SemiringKind and stores
 * the result in that semiring's variant alternative. compile_runtime calls compile_semiring_model
 * and wraps a successful model in a new shared RuntimeLock. A model error passes through both
 * steps as the same error text.
 */
#include "language/vemra/semiring_model.h"

#include <memory>
#include <utility>

#include "language/vemra/compile_model.h"

namespace vemra {

Expected<SemiringModel> compile_semiring_model(SemiringKind kind, std::string_view model, uint64_t value_size,
                                               double update_threshold, bool verbose,
                                               std::optional<uint64_t> max_models, std::stop_token stop) {
  // visit_semiring calls the generic lambda with a value of the semiring type picked by kind, so S
  // fixes which compile_model instance runs.
  return visit_semiring(kind, [&]<class S>(S) -> Expected<SemiringModel> {
    Expected<CompiledModel<S>> compiled =
        compile_model<S>(model, value_size, update_threshold, verbose, max_models, std::move(stop));
    if (!compiled) return ErrorText{compiled.error()};
    // in_place_type picks the alternative by type, so the variant's index matches the kind, as the
    // header's static_asserts require.
    return SemiringModel(std::in_place_type<CompiledModel<S>>, std::move(compiled).value());
  });
}

Expected<SharedRuntime> compile_runtime(SemiringKind kind, std::string_view model, uint64_t value_size,
                                        double update_threshold, bool verbose, std::optional<uint64_t> max_models,
                                        std::stop_token stop) {
  Expected<SemiringModel> compiled =
      compile_semiring_model(kind, model, value_size, update_threshold, verbose, max_models, std::move(stop));
  if (!compiled) return ErrorText{compiled.error()};
  return std::make_shared<RuntimeLock>(std::move(compiled).value());
}

}  // namespace vemra

// The CriticalExplanation instance of the compiler.
#include "language/vemra/compile_model_impl.h"

namespace vemra {

template Expected<CompiledModel<CriticalExplanation>> compile_model<CriticalExplanation>(
    std::string_view, uint64_t, double, bool, std::optional<uint64_t>, std::stop_token);

}  // namespace vemra

// The ProbGradient instance of the compiler.
#include "language/vemra/compile_model_impl.h"

namespace vemra {

template Expected<CompiledModel<ProbGradient>> compile_model<ProbGradient>(
    std::string_view, uint64_t, double, bool, std::optional<uint64_t>, std::stop_token);

}  // namespace vemra

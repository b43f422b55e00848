#pragma once
// The runtime of a Vemra object: one compiled model tagged by its semiring
// (SemiringModel) behind the runtime lock, shared by reference count among
// the Vemra objects that hold it; the last one gone tears the model down.
#include "language/vemra/semiring_model.h"

namespace vemra::py {

using RuntimeCell = RuntimeLock;

}  // namespace vemra::py

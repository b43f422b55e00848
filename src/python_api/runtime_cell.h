#pragma once
// The runtime of a Vemra object: one compiled model tagged by its semiring
// (a SemiringModel) behind the runtime lock, shared by reference count among
// the Vemra objects that hold it.
//
// The compiler provides SemiringModel; until it does, the cell is only
// declared, which is enough to hold (and drop) handles to it.
namespace vemra::py {

struct RuntimeCell;

}  // namespace vemra::py

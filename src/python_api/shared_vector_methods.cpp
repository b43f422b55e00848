// SharedVector.set / SharedVector.get. Both hold the vector lock only to swap
// or copy the Vector (copy-on-write storage makes the copy cheap), with the
// interpreter lock released; the array is converted before and built after.
#include "python_api/shared_vector_methods.h"

#include <utility>

#include "python_api/class_spec.h"
#include "python_api/classes.h"
#include "python_api/convert.h"
#include "python_api/numpy_bridge.h"

namespace vemra::py {
namespace {

using Self = Instance<SharedVectorClass::Payload>;

// ---- set(value): any length; the timed writer sends it from its next cycle on.
constexpr Signature<1> kSet{"SharedVector.set()", {"value"}, 1};
PyObject* set(Frame& frame, PyObject* self, Bound<1>& args) {
  Self& inst = receiver<SharedVectorClass>(self);
  SharedBorrow borrow(inst.borrow);
  Vector value = to_array(args[0].get(), "value");
  const SharedVectorHandle vector = inst.payload.vector;
  Vector replaced = frame.without_interpreter([&] {
    auto guard = vector->lock();
    return std::exchange(*guard, std::move(value));
  });
  Py_RETURN_NONE;
}

// ---- get() -> a copy of the vector as a new float64 array.
constexpr Signature<0> kGet{"SharedVector.get()", {}, 0};
PyObject* get(Frame& frame, PyObject* self) {
  Self& inst = receiver<SharedVectorClass>(self);
  SharedBorrow borrow(inst.borrow);
  const SharedVectorHandle vector = inst.payload.vector;
  const Vector value = frame.without_interpreter([&] { return Vector(*vector->lock()); });
  return new_float64_array(value).release();
}

}  // namespace

PyMethodDef shared_vector_set_method() { return fastcall_method<kSet, set>("set", "set($self, value)\n--\n\n"); }
PyMethodDef shared_vector_get_method() { return noargs_method<kGet, get>("get", "get($self)\n--\n\n"); }

}  // namespace vemra::py

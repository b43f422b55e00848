/*
 * Computes 1 - v for each element, for inverted and paired leaf listeners, into newly allocated
 * storage.
 */
#include "channels/listeners.h"

namespace vemra {

Vector complement_values(const Vector& values) {
  Vector result = Vector::uninitialized(values.size());
  double* out = result.mutable_data();
  for (size_t i = 0; i < values.size(); ++i) out[i] = 1.0 - values[i];
  return result;
}

}  // namespace vemra

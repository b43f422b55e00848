#pragma once
// The eight Python classes: their names, payloads and type specifications.
// Each class's specification (docstring, flags, slots, method table) is
// defined in the source file of that class.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <memory>

#include "circuit/poisonable_lock.h"
#include "circuit/vector.h"
#include "python_api/circuit_handle.h"
#include "python_api/runtime_cell.h"

namespace vemra::py {

struct VemraClass {
  static constexpr const char* name = "Vemra";
  struct Payload {
    std::shared_ptr<RuntimeCell> runtime;
  };
  static PyType_Spec& spec();
};

struct ReactiveCircuitClass {
  static constexpr const char* name = "ReactiveCircuit";
  struct Payload {
    CircuitHandle circuit;  // its semiring is the object's tag
  };
  static PyType_Spec& spec();
};

struct SharedVectorClass {
  static constexpr const char* name = "SharedVector";
  struct Payload {
    std::shared_ptr<PoisonableLock<Vector>> vector;
  };
  static PyType_Spec& spec();
};

// The writers' payloads (the channel sender and the thresholds) arrive with
// the writer factories; until then no writer instance can be made.
struct ProbabilityWriterClass {
  static constexpr const char* name = "ProbabilityWriter";
  struct Payload {};
  static PyType_Spec& spec();
};
struct DensityWriterClass {
  static constexpr const char* name = "DensityWriter";
  struct Payload {};
  static PyType_Spec& spec();
};
struct NumberWriterClass {
  static constexpr const char* name = "NumberWriter";
  struct Payload {};
  static PyType_Spec& spec();
};
struct BooleanWriterClass {
  static constexpr const char* name = "BooleanWriter";
  struct Payload {};
  static PyType_Spec& spec();
};
struct CategoricalWriterClass {
  static constexpr const char* name = "CategoricalWriter";
  struct Payload {};
  static PyType_Spec& spec();
};

}  // namespace vemra::py

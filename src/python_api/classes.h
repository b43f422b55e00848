#pragma once
// The eight Python classes: their names, payloads and type descriptions.
// Each class description (docstring, flags, slots, method table) is
// defined in the source file of that class.
//
// Adding a method: write its body `PyObject* body(Frame&, PyObject* self,
// Bound<N>&)` (method_entry.h) that checks and borrows the receiver
// (receiver<C>, SharedBorrow), converts the arguments in parameter order
// (convert.h), copies what it needs, releases the interpreter lock with
// frame.without_interpreter() around the locked work, and builds the result
// (results.h) after the lock is back; then put it in the class's table, in
// the table's order. Error texts are thrown as CallError only once the
// runtime, circuit or vector lock is released.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <memory>

#include "channels/timed_writer.h"
#include "language/vemra/writer.h"
#include "python_api/circuit_handle.h"
#include "python_api/runtime_cell.h"

namespace vemra::py {

struct VemraClass {
  static constexpr const char* name = "Vemra";
  struct Payload {
    std::shared_ptr<RuntimeCell> runtime;
  };
  static PyType_Spec& type_spec();
};

struct ReactiveCircuitClass {
  static constexpr const char* name = "ReactiveCircuit";
  struct Payload {
    CircuitHandle circuit;  // its semiring is the object's tag
  };
  static PyType_Spec& type_spec();
};

struct SharedVectorClass {
  static constexpr const char* name = "SharedVector";
  struct Payload {
    SharedVectorHandle vector;
  };
  static PyType_Spec& type_spec();
};

// The writers wrap the writer records of the compiler (each holds its own
// sender of the source's channel).
struct ProbabilityWriterClass {
  static constexpr const char* name = "ProbabilityWriter";
  using Payload = ProbabilityWriter;
  static PyType_Spec& type_spec();
};
struct DensityWriterClass {
  static constexpr const char* name = "DensityWriter";
  using Payload = DensityWriter;
  static PyType_Spec& type_spec();
};
struct NumberWriterClass {
  static constexpr const char* name = "NumberWriter";
  using Payload = NumberWriter;
  static PyType_Spec& type_spec();
};
struct BooleanWriterClass {
  static constexpr const char* name = "BooleanWriter";
  using Payload = BooleanWriter;
  static PyType_Spec& type_spec();
};
struct CategoricalWriterClass {
  static constexpr const char* name = "CategoricalWriter";
  using Payload = CategoricalWriter;
  static PyType_Spec& type_spec();
};

}  // namespace vemra::py

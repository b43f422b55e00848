// Vemra.read, the writer factories and the timed writers: everything that
// connects Python to a model's channels. Each takes the runtime lock with
// the interpreter lock released; only make_categorical_writer and
// make_timed_writer also take the circuit lock, briefly, after it.
#include "python_api/writer_factories.h"

#include <algorithm>
#include <optional>
#include <type_traits>
#include <string>
#include <utility>

#include "channels/channel_manager.h"
#include "channels/timed_writer.h"
#include "circuit/leaf.h"
#include "language/vemra/writer_lookup.h"
#include "python_api/class_spec.h"
#include "python_api/classes.h"
#include "python_api/convert.h"
#include "python_api/model_access.h"
#include "python_api/writer_methods.h"

namespace vemra::py {
namespace {

using Self = Instance<VemraClass::Payload>;

// ---- read(receiver_idx, channel, invert): a single-leaf listener of a new
// channel stored under `channel`, in place of any sender stored there (copies
// of that one handed out earlier keep feeding its old listener). The index is
// not checked: the listener drops messages for a leaf that does not exist.
constexpr Signature<3> kRead{"Vemra.read()", {"receiver_idx", "channel", "invert"}, 3};
PyObject* read(Frame& frame, PyObject* self, Bound<3>& args) {
  Self& inst = receiver<VemraClass>(self);
  SharedBorrow borrow(inst.borrow);
  const uint32_t leaf = to_u32(args[0].get(), "receiver_idx");
  const std::string channel = to_str(args[1].get(), "channel");
  const bool invert = to_bool(args[2].get(), "invert");
  const SharedRuntime runtime = inst.payload.runtime;
  frame.without_interpreter([&] {
    with_locked_model(runtime, [&](auto& model) { spawn_leaf_listener(model.manager, leaf, invert, channel); });
  });
  Py_RETURN_NONE;
}

// The writer that `find(model, name)` returns under the runtime lock, as a
// new writer object; its error text is a RuntimeError.
template <const Signature<1>& Sig, class Find>
PyObject* make_writer_object(Frame& frame, PyObject* self, Bound<1>& args, Find find) {
  Self& inst = receiver<VemraClass>(self);
  SharedBorrow borrow(inst.borrow);
  const std::string name = to_str(args[0].get(), Sig.params[0]);
  const SharedRuntime runtime = inst.payload.runtime;
  Expected<Writer> writer = frame.without_interpreter(
      [&] { return with_locked_model(runtime, [&](auto& model) -> Expected<Writer> { return find(model, name); }); });
  if (!writer) throw_call_error(PyExc_RuntimeError, writer.error());
  return writer_into_py(std::move(writer).value());
}

// ---- make_writer(channel): the writer of the first source declared on the channel.
constexpr Signature<1> kMakeWriter{"Vemra.make_writer()", {"channel"}, 1};
PyObject* make_writer(Frame& frame, PyObject* self, Bound<1>& args) {
  return make_writer_object<kMakeWriter>(frame, self, args,
                                         [](auto& model, const std::string& c) { return writer_for_channel(model, c); });
}

// ---- make_writer_for(source_name): the writer of the first source with that atom.
constexpr Signature<1> kMakeWriterFor{"Vemra.make_writer_for()", {"source_name"}, 1};
PyObject* make_writer_for(Frame& frame, PyObject* self, Bound<1>& args) {
  return make_writer_object<kMakeWriterFor>(
      frame, self, args, [](auto& model, const std::string& atom) { return writer_for_source(model, atom); });
}

// ---- make_categorical_writer(channel): the writer of the first categorical
// source on the channel, with its number of categories and the circuit's width.
constexpr Signature<1> kMakeCategoricalWriter{"Vemra.make_categorical_writer()", {"channel"}, 1};
PyObject* make_categorical_writer(Frame& frame, PyObject* self, Bound<1>& args) {
  return make_writer_object<kMakeCategoricalWriter>(
      frame, self, args, [](auto& model, const std::string& c) { return categorical_writer_for_channel(model, c); });
}

// The first value a timed writer sends, in a shape its channel's listener
// takes: for each leaf the listener splits a message over, the probabilities
// of the first leaf named like the channel without one leading '/' (for
// CriticalExplanation its first quarter, one per cell), else zeros at the
// width a leaf update takes (value_size; value_size / 4 for
// CriticalExplanation).
template <class S>
Vector initial_timed_value(const ReactiveCircuit<S>& circuit, const std::string& channel, size_t blocks) {
  const std::string_view key =
      !channel.empty() && channel.front() == '/' ? std::string_view(channel).substr(1) : std::string_view(channel);
  const uint64_t W = circuit.value_size;
  Vector per_leaf = [&] {
    for (const auto& leaf : circuit.leafs) {
      if (leaf.name != key) continue;
      Vector probabilities = leaf_probabilities(leaf);
      if constexpr (std::is_same_v<S, CriticalExplanation>) {
        if (probabilities.size() >= W) return Vector(probabilities.data(), W / 4);
      }
      return probabilities;
    }
    return Vector(std::is_same_v<S, CriticalExplanation> ? W / 4 : W, 0.0);
  }();
  if (blocks <= 1) return per_leaf;
  Vector value = Vector::uninitialized(blocks * per_leaf.size());
  for (size_t b = 0; b < blocks; ++b) std::copy(per_leaf.begin(), per_leaf.end(), value.mutable_data() + b * per_leaf.size());
  return value;
}

// ---- make_timed_writer(channel, frequency) -> SharedVector. A frequency
// that gives no valid period (0, negative, NaN, or 2^-64 and below) is
// refused before any lock is taken, so the model stays usable. The vector is
// sent raw, whatever kind of source listens on the channel.
constexpr Signature<2> kMakeTimedWriter{"Vemra.make_timed_writer()", {"channel", "frequency"}, 2};
PyObject* make_timed_writer(Frame& frame, PyObject* self, Bound<2>& args) {
  Self& inst = receiver<VemraClass>(self);
  SharedBorrow borrow(inst.borrow);
  const std::string channel = to_str(args[0].get(), "channel");
  const double frequency = to_float(args[1].get(), "frequency");
  const SharedRuntime runtime = inst.payload.runtime;
  SharedVectorHandle vector = frame.without_interpreter([&] {
    static_cast<void>(period_from_frequency(frequency));
    return with_locked_model(runtime, [&](auto& model) {
      ChannelSender sender = channel_sender(model.manager, channel);
      Vector initial = [&] {
        auto circuit = model.manager.circuit->lock();
        return initial_timed_value(*circuit, channel, blocks_per_message(model.manager, channel));
      }();
      auto shared = std::make_shared<SharedVectorCell>(std::move(initial));
      TimedWriter writer(std::move(sender), shared, frequency);
      start_timed_writer(writer);
      model.manager.timed_writers.push_back(std::move(writer));
      return shared;
    });
  });
  return new_instance<SharedVectorClass>(SharedVectorClass::Payload{std::move(vector)});
}

// ---- stop_timed_writers(): stops and joins every timed writer of the model
// in creation order. A writer whose thread ended by a failure is reported as
// an internal failure once all are stopped; the list is empty and consistent
// then, so the runtime lock is given back unpoisoned.
constexpr Signature<0> kStopTimedWriters{"Vemra.stop_timed_writers()", {}, 0};
PyObject* stop_timed_writers(Frame& frame, PyObject* self) {
  Self& inst = receiver<VemraClass>(self);
  SharedBorrow borrow(inst.borrow);
  const SharedRuntime runtime = inst.payload.runtime;
  const size_t failed = frame.without_interpreter([&] {
    return with_locked_model(runtime, [](auto& model) { return stop_all_timed_writers(model.manager.timed_writers); });
  });
  if (failed > 0) throw InternalError("Could not join with writer thread!");
  Py_RETURN_NONE;
}

}  // namespace

PyMethodDef read_method() {
  return fastcall_method<kRead, read>("read", "read($self, receiver_idx, channel, invert)\n--\n\n");
}
PyMethodDef make_writer_method() {
  return fastcall_method<kMakeWriter, make_writer>("make_writer", "make_writer($self, channel)\n--\n\n");
}
PyMethodDef make_writer_for_method() {
  return fastcall_method<kMakeWriterFor, make_writer_for>("make_writer_for",
                                                          "make_writer_for($self, source_name)\n--\n\n");
}
PyMethodDef make_categorical_writer_method() {
  return fastcall_method<kMakeCategoricalWriter, make_categorical_writer>(
      "make_categorical_writer", "make_categorical_writer($self, channel)\n--\n\n");
}
PyMethodDef make_timed_writer_method() {
  return fastcall_method<kMakeTimedWriter, make_timed_writer>("make_timed_writer",
                                                              "make_timed_writer($self, channel, frequency)\n--\n\n");
}
PyMethodDef stop_timed_writers_method() {
  return noargs_method<kStopTimedWriters, stop_timed_writers>("stop_timed_writers",
                                                              "stop_timed_writers($self)\n--\n\n");
}

}  // namespace vemra::py

// The writer objects and their methods. Every write converts its arguments
// in parameter order, builds one new Vector (the caller's array is copied)
// and sends it as one Message on the writer's own sender copy.
#include "python_api/writer_methods.h"

#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "channels/message.h"
#include "channels/writer_values.h"
#include "python_api/class_spec.h"
#include "python_api/classes.h"
#include "python_api/convert.h"

namespace vemra::py {
namespace {

template <class Record>
struct ClassOf;
template <>
struct ClassOf<ProbabilityWriter> {
  using type = ProbabilityWriterClass;
};
template <>
struct ClassOf<DensityWriter> {
  using type = DensityWriterClass;
};
template <>
struct ClassOf<NumberWriter> {
  using type = NumberWriterClass;
};
template <>
struct ClassOf<BooleanWriter> {
  using type = BooleanWriterClass;
};
template <>
struct ClassOf<CategoricalWriter> {
  using type = CategoricalWriterClass;
};

// The steps every write shares. convert(args) turns the arguments before the
// timestamp into native values; then the timestamp is converted; then
// encode(payload, converted) builds the value (and may refuse it with a
// CallError); one send. Nothing is sent when any step fails.
template <class C, size_t N, class Convert, class Encode>
PyObject* write_value(PyObject* self, Bound<N>& args, Convert convert, Encode encode) {
  auto& inst = receiver<C>(self);
  SharedBorrow borrow(inst.borrow);
  auto converted = convert(args);
  const std::optional<double> timestamp = to_optional_float(args[N - 1].get(), "timestamp");
  Vector value = encode(inst.payload, std::move(converted));
  send_values(inst.payload.sender, std::move(value), timestamp);
  Py_RETURN_NONE;
}

// ---- ProbabilityWriter.write(value, timestamp): the values as given.
constexpr Signature<2> kProbabilityWrite{"ProbabilityWriter.write()", {"value", "timestamp"}, 2};
PyObject* probability_write(Frame&, PyObject* self, Bound<2>& args) {
  return write_value<ProbabilityWriterClass>(
      self, args, [](Bound<2>& a) { return to_array(a[0].get(), "value"); },
      [](const ProbabilityWriter&, Vector value) { return value; });
}

// ---- BooleanWriter.write(value, timestamp): [1.0] or [0.0], whatever the model's width.
constexpr Signature<2> kBooleanWrite{"BooleanWriter.write()", {"value", "timestamp"}, 2};
PyObject* boolean_write(Frame&, PyObject* self, Bound<2>& args) {
  return write_value<BooleanWriterClass>(
      self, args, [](Bound<2>& a) { return to_bool(a[0].get(), "value"); },
      [](const BooleanWriter&, bool value) { return Vector{value ? 1.0 : 0.0}; });
}

// ---- CategoricalWriter.write(probabilities, timestamp): the flat,
// category-major values as given; the length is not checked (the split
// listener ignores what does not fill a whole chunk per category).
constexpr Signature<2> kCategoricalWrite{"CategoricalWriter.write()", {"probabilities", "timestamp"}, 2};
PyObject* categorical_write(Frame&, PyObject* self, Bound<2>& args) {
  return write_value<CategoricalWriterClass>(
      self, args, [](Bound<2>& a) { return to_array(a[0].get(), "probabilities"); },
      [](const CategoricalWriter&, Vector value) { return value; });
}

// ---- NumberWriter.write(value, timestamp): one-hot rows, one per interval leaf.
constexpr Signature<2> kNumberWrite{"NumberWriter.write()", {"value", "timestamp"}, 2};
PyObject* number_write(Frame&, PyObject* self, Bound<2>& args) {
  return write_value<NumberWriterClass>(
      self, args, [](Bound<2>& a) { return to_array(a[0].get(), "value"); },
      [](const NumberWriter& writer, Vector values) { return number_writer_value(writer.thresholds, values); });
}

// ---- DensityWriter.write(distribution, params, timestamp): the mass of
// every interval per slot; a distribution it does not know, or too few
// parameter vectors, is a ValueError.
constexpr Signature<3> kDensityWrite{"DensityWriter.write()", {"distribution", "params", "timestamp"}, 3};
PyObject* density_write(Frame&, PyObject* self, Bound<3>& args) {
  struct Arguments {
    std::string distribution;
    std::vector<Vector> params;
  };
  return write_value<DensityWriterClass>(
      self, args,
      [](Bound<3>& a) {
        std::string distribution = to_str(a[0].get(), "distribution");
        return Arguments{std::move(distribution), to_array_list(a[1].get(), "params")};
      },
      [](const DensityWriter& writer, Arguments given) {
        Expected<Vector> value = density_writer_value(writer.thresholds, given.distribution, given.params);
        if (!value) throw_call_error(PyExc_ValueError, value.error());
        return std::move(value).value();
      });
}

// ---- CategoricalWriter.n_categories() / value_size(): fixed at creation.
constexpr Signature<0> kNCategories{"CategoricalWriter.n_categories()", {}, 0};
PyObject* n_categories(Frame&, PyObject* self) {
  auto& inst = receiver<CategoricalWriterClass>(self);
  SharedBorrow borrow(inst.borrow);
  return PyLong_FromUnsignedLongLong(inst.payload.n_categories);
}
constexpr Signature<0> kValueSize{"CategoricalWriter.value_size()", {}, 0};
PyObject* value_size(Frame&, PyObject* self) {
  auto& inst = receiver<CategoricalWriterClass>(self);
  SharedBorrow borrow(inst.borrow);
  return PyLong_FromUnsignedLongLong(inst.payload.value_size);
}

}  // namespace

PyObject* writer_into_py(Writer writer) {
  return std::visit(
      [](auto&& record) -> PyObject* {
        using Record = std::decay_t<decltype(record)>;
        return new_instance<typename ClassOf<Record>::type>(std::move(record));
      },
      std::move(writer));
}

PyMethodDef probability_write_method() {
  return fastcall_method<kProbabilityWrite, probability_write>("write", "write($self, value, timestamp)\n--\n\n");
}
PyMethodDef density_write_method() {
  return fastcall_method<kDensityWrite, density_write>("write",
                                                       "write($self, distribution, params, timestamp)\n--\n\n");
}
PyMethodDef number_write_method() {
  return fastcall_method<kNumberWrite, number_write>("write", "write($self, value, timestamp)\n--\n\n");
}
PyMethodDef boolean_write_method() {
  return fastcall_method<kBooleanWrite, boolean_write>("write", "write($self, value, timestamp)\n--\n\n");
}
PyMethodDef categorical_write_method() {
  return fastcall_method<kCategoricalWrite, categorical_write>("write",
                                                               "write($self, probabilities, timestamp)\n--\n\n");
}
PyMethodDef categorical_n_categories_method() {
  return noargs_method<kNCategories, n_categories>("n_categories", "n_categories($self)\n--\n\n");
}
PyMethodDef categorical_value_size_method() {
  return noargs_method<kValueSize, value_size>("value_size", "value_size($self)\n--\n\n");
}

}  // namespace vemra::py

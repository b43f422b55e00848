// The writer objects and their methods. Every write converts its arguments
// in parameter order, builds one new Vector (the caller's array is copied)
// and sends it as one Message on the writer's own sender copy.
#include "python_api/writer_methods.h"

#include <cstddef>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "channels/message.h"
#include "channels/writer_values.h"
#include "circuit/leaf_lengths.h"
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

// A write whose listener could not apply it is refused at once: `given`
// says what the call gave per leaf.
void require_taken(const LeafLengths& lengths, std::size_t per_leaf, const char* method, const std::string& given) {
  if (lengths.takes(per_leaf)) return;
  throw_call_error(PyExc_ValueError,
                   fmt::format("{} {}, but the leaves of this {} model (value_size {}) take {} value(s) each", method,
                               given, lengths.semiring_name(), lengths.width, lengths.describe()));
}

// The number of values one interval leaf receives from a Number or Density
// message of `length` values, when the source has interval leaves.
std::optional<std::size_t> row_length(const std::vector<double>& thresholds, std::size_t length) {
  if (thresholds.empty()) return std::nullopt;  // no interval leaves: nothing listens
  return length / (thresholds.size() + 1);
}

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

// ---- ProbabilityWriter.write(value, timestamp): the values as given, when
// the source's leaf takes that many.
constexpr Signature<2> kProbabilityWrite{"ProbabilityWriter.write()", {"value", "timestamp"}, 2};
PyObject* probability_write(Frame&, PyObject* self, Bound<2>& args) {
  return write_value<ProbabilityWriterClass>(
      self, args, [](Bound<2>& a) { return to_array(a[0].get(), "value"); },
      [](const ProbabilityWriter& writer, Vector value) {
        require_taken(writer.lengths, value.size(), "ProbabilityWriter.write():",
                      fmt::format("got {} value(s)", value.size()));
        return value;
      });
}

// ---- BooleanWriter.write(value, timestamp): [1.0] or [0.0] for every slot
// at once; in Fuzzy and Boolean, which read one value per slot, as many as
// the model has slots.
constexpr Signature<2> kBooleanWrite{"BooleanWriter.write()", {"value", "timestamp"}, 2};
PyObject* boolean_write(Frame&, PyObject* self, Bound<2>& args) {
  return write_value<BooleanWriterClass>(
      self, args, [](Bound<2>& a) { return to_bool(a[0].get(), "value"); },
      [](const BooleanWriter& writer, bool value) {
        const double v = value ? 1.0 : 0.0;
        return writer.lengths.takes(1) ? Vector{v} : Vector(writer.lengths.width, v);
      });
}

// ---- CategoricalWriter.write(probabilities, timestamp): the flat,
// category-major values as given, when each category's block (the length
// divided by the number of categories; a remainder is ignored) is one the
// category leaves take.
constexpr Signature<2> kCategoricalWrite{"CategoricalWriter.write()", {"probabilities", "timestamp"}, 2};
PyObject* categorical_write(Frame&, PyObject* self, Bound<2>& args) {
  return write_value<CategoricalWriterClass>(
      self, args, [](Bound<2>& a) { return to_array(a[0].get(), "probabilities"); },
      [](const CategoricalWriter& writer, Vector value) {
        if (writer.n_categories > 0) {
          const std::size_t block = value.size() / writer.n_categories;
          require_taken(writer.lengths, block, "CategoricalWriter.write():",
                        fmt::format("got {} value(s), {} for each of {} categories", value.size(), block,
                                    writer.n_categories));
        }
        return value;
      });
}

// ---- NumberWriter.write(value, timestamp): one-hot rows, one per interval
// leaf, each as long as `value`.
constexpr Signature<2> kNumberWrite{"NumberWriter.write()", {"value", "timestamp"}, 2};
PyObject* number_write(Frame&, PyObject* self, Bound<2>& args) {
  return write_value<NumberWriterClass>(
      self, args, [](Bound<2>& a) { return to_array(a[0].get(), "value"); },
      [](const NumberWriter& writer, Vector values) {
        Vector rows = number_writer_value(writer.thresholds, values);
        if (auto row = row_length(writer.thresholds, rows.size()))
          require_taken(writer.lengths, *row, "NumberWriter.write():", fmt::format("got {} number(s)", *row));
        return rows;
      });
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
        if (auto row = row_length(writer.thresholds, value.value().size()))
          require_taken(writer.lengths, *row, "DensityWriter.write():",
                        fmt::format("the parameters give {} slot(s)", *row));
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

#pragma once
// Two kinds of failure run through the core:
//  - a broken internal invariant ends the operation with InternalError; the
//    Python layer raises it as the module's internal-error exception;
//  - model-level and usage failures are returned as values (Expected<T>)
//    whose error text the Python layer raises as RuntimeError (or the kind
//    the caller picks).
#include <source_location>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>

namespace vemra {

// Carries the place that found the broken invariant, for the report on
// standard error.
class InternalError : public std::runtime_error {
 public:
  explicit InternalError(const std::string& message,
                         std::source_location where = std::source_location::current())
      : std::runtime_error(message), where_(where) {}
  const std::source_location& where() const noexcept { return where_; }

 private:
  std::source_location where_;
};

// An input refused before anything was changed (a leaf index that does not
// exist, a value of a length the circuit cannot read). The state is as it
// was, so a lock held around the refused operation may be given back
// unpoisoned: one bad input never disables a model.
class RefusedInput : public InternalError {
 public:
  using InternalError::InternalError;
};

struct ErrorText {
  std::string message;
};

template <class T>
class Expected {
 public:
  Expected(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Expected(ErrorText error) : state_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  const std::string& error() const { return std::get<1>(state_).message; }

 private:
  std::variant<T, ErrorText> state_;
};

// Expected<void>: success or an error text.
template <>
class Expected<void> {
 public:
  Expected() = default;
  Expected(ErrorText error) : error_(std::move(error.message)), failed_(true) {}
  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const std::string& error() const { return error_; }

 private:
  std::string error_;
  bool failed_ = false;
};

}  // namespace vemra

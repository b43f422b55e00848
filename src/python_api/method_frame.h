#pragma once
// The frame every method call runs in.
//
// Frame tracks whether the call has given up the interpreter lock. Giving it
// up and taking it back are explicit calls, never a destructor: at interpreter
// shutdown taking it back may end the thread by forced unwinding, which must
// not start inside a destructor.
//
// guarded() holds the single try/catch of a method: every failure leaves the
// body as an exception, the handler takes the interpreter lock back (all
// other locks have been released by the unwinding already, poisoned where an
// internal failure passed them) and only then raises the Python exception.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cxxabi.h>

#include <exception>
#include <new>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "circuit/errors.h"
#include "python_api/call_error.h"
#include "python_api/internal_error.h"

namespace vemra::py {

class Frame {
 public:
  explicit Frame(const char* full_name) noexcept : full_name_(full_name) {}
  Frame(const Frame&) = delete;
  Frame& operator=(const Frame&) = delete;

  // "Class.method()", as the binding messages and failure reports name it.
  const char* full_name() const noexcept { return full_name_; }

  void release_interpreter() noexcept {
    if (saved_ == nullptr) saved_ = PyEval_SaveThread();
  }
  void take_interpreter_back() {
    if (saved_ == nullptr) return;
    PyThreadState* state = saved_;
    saved_ = nullptr;
    PyEval_RestoreThread(state);
  }
  bool holds_interpreter() const noexcept { return saved_ == nullptr; }

  // Runs work() with the interpreter lock released. When work() throws, the
  // lock stays released and the method's handler takes it back.
  template <class F>
  decltype(auto) without_interpreter(F&& work) {
    release_interpreter();
    if constexpr (std::is_void_v<std::invoke_result_t<F>>) {
      std::forward<F>(work)();
      take_interpreter_back();
    } else {
      decltype(auto) result = std::forward<F>(work)();
      take_interpreter_back();
      return result;
    }
  }

 private:
  const char* full_name_;
  PyThreadState* saved_ = nullptr;
};

namespace detail {
inline PyObject* fail_internal(Frame& frame, const char* message, const std::source_location* found_at = nullptr) {
  frame.take_interpreter_back();
  raise_internal_error(frame.full_name(), message, found_at);
  return nullptr;
}
}  // namespace detail

// Runs body() (which returns a new reference, or throws) and turns every
// failure into the Python exception of its kind.
template <class F>
PyObject* guarded(Frame& frame, F&& body) {
  try {
    PyObject* result = std::forward<F>(body)();
    frame.take_interpreter_back();
    return result;
  } catch (abi::__forced_unwind&) {
    throw;
  } catch (const PythonError&) {
    frame.take_interpreter_back();
    if (!PyErr_Occurred()) PyErr_SetString(PyExc_SystemError, "attempted to fetch exception but none was set");
    return nullptr;
  } catch (const CallError& e) {
    frame.take_interpreter_back();
    PyObject* text = PyUnicode_DecodeUTF8(e.message.data(), static_cast<Py_ssize_t>(e.message.size()), "replace");
    if (text != nullptr) {
      PyErr_SetObject(e.type, text);
      Py_DECREF(text);
    }
    return nullptr;
  } catch (const InternalError& e) {
    return detail::fail_internal(frame, e.what(), &e.where());
  } catch (const std::bad_alloc&) {
    return detail::fail_internal(frame, "out of memory (std::bad_alloc)");
  } catch (const std::length_error& e) {
    return detail::fail_internal(frame, e.what());
  } catch (const std::exception& e) {
    return detail::fail_internal(frame, e.what());
  } catch (...) {
    return detail::fail_internal(frame, "unknown internal failure");
  }
}

}  // namespace vemra::py

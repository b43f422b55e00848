#pragma once
// Long work, run with the interpreter lock released, that Ctrl-C can stop.
//
// The interpreter runs signal handlers only on the main thread of the main
// interpreter, and only when that thread comes back into the interpreter:
// work that keeps the lock released for long (a compile may have
// astronomically many stable models to go through) leaves Ctrl-C pending
// until it ends. On that thread the work therefore runs on a worker thread
// while the calling thread waits, taking the interpreter lock back at least
// every 100 ms to run the pending handlers. When one raises, the work is
// asked to stop through its std::stop_token; the calling thread waits for it
// to unwind (everything it built is freed, a result it made is dropped) and
// the call raises the handler's exception. On every other thread handlers
// never run, so the work runs right there with a token that never stops.
//
// Either way the work's own result and failures reach the caller as if it
// had run on the calling thread: a failure is rethrown there, after the
// worker has ended, with the interpreter lock still released (the method's
// handler takes it back, as with Frame::without_interpreter).
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <exception>
#include <functional>
#include <optional>
#include <stop_token>
#include <type_traits>
#include <utility>

#include "circuit/errors.h"
#include "python_api/call_error.h"
#include "python_api/method_frame.h"

namespace vemra::py {

namespace detail {

// True on the one thread where the interpreter runs signal handlers.
// Interpreter lock held.
bool runs_signal_handlers();

// Runs `work` on a worker thread and waits for it, running signal handlers
// as described above. Called with the interpreter lock held; returns with it
// released and the worker ended, `failure` holding what the work threw.
// Returns true when a handler raised: its exception is set for this thread,
// and `stop` has been requested.
bool run_watching_signals(Frame& frame, std::stop_source& stop, const std::function<void()>& work,
                          std::exception_ptr& failure);

}  // namespace detail

// Runs work(std::stop_token) with the interpreter lock released and returns
// its result with the lock held again.
template <class F>
std::invoke_result_t<F&, std::stop_token> without_interpreter_interruptible(Frame& frame, F&& work) {
  using Result = std::invoke_result_t<F&, std::stop_token>;
  if (!detail::runs_signal_handlers()) return frame.without_interpreter([&] { return work(std::stop_token()); });

  std::stop_source stop;
  std::optional<Result> result;
  std::exception_ptr failure;
  const bool interrupted =
      detail::run_watching_signals(frame, stop, [&] { result.emplace(work(stop.get_token())); }, failure);
  if (interrupted) {
    result.reset();  // torn down before the interpreter lock is back
    frame.take_interpreter_back();
    throw_python_error();
  }
  if (failure) std::rethrow_exception(failure);
  if (!result) throw InternalError("the worker thread ended without a result");
  frame.take_interpreter_back();
  return std::move(*result);
}

}  // namespace vemra::py

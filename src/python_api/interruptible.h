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
// never run, so the work runs right there with a token that never stops; so
// it does, too, when no worker thread can be started.
//
// A handler may fork. The new process has no worker, so its call can
// neither wait for the work nor stop it: it raises RuntimeError and leaves
// whatever the worker was using as the fork found it (destroying state that
// another thread was changing, or a thread that cannot be joined, is not
// safe). The process that forked carries on as before.
//
// Either way the work's own result and failures reach the caller as if it
// had run on the calling thread: a failure is rethrown there, after the
// worker has ended, with the interpreter lock still released (the method's
// handler takes it back, as with Frame::without_interpreter).
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <exception>
#include <functional>
#include <memory>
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

// How watching the work on a worker thread ended.
enum class Watch {
  finished,     // the work ended by itself: lock released, failure handed over
  interrupted,  // a handler raised: its exception is set, the work was stopped
                // and has ended, lock released
  forked,       // a handler forked and this is the new process: RuntimeError
                // is set, interpreter lock held
  no_thread,    // no worker could be started and nothing ran: lock held
};

// What the worker writes, kept on the heap: a forked process leaves it alone.
template <class Result>
struct WorkerOutput {
  std::stop_source stop;
  std::optional<Result> result;
};

// Runs `work` on a worker thread and waits for it, running signal handlers
// as described above. Called with the interpreter lock held. When the work
// ended (finished or interrupted), `failure` holds what it threw.
Watch run_watching_signals(Frame& frame, std::stop_source& stop, std::function<void()> work,
                           std::exception_ptr& failure);

}  // namespace detail

// Runs work(std::stop_token) with the interpreter lock released and returns
// its result with the lock held again.
template <class F>
std::invoke_result_t<F&, std::stop_token> without_interpreter_interruptible(Frame& frame, F&& work) {
  using Result = std::invoke_result_t<F&, std::stop_token>;
  const auto on_this_thread = [&] { return frame.without_interpreter([&] { return work(std::stop_token()); }); };
  if (!detail::runs_signal_handlers()) return on_this_thread();

  auto output = std::make_unique<detail::WorkerOutput<Result>>();
  std::exception_ptr failure;
  const detail::Watch end = detail::run_watching_signals(
      frame, output->stop, [&work, out = output.get()] { out->result.emplace(work(out->stop.get_token())); },
      failure);
  switch (end) {
    case detail::Watch::no_thread:
      return on_this_thread();
    case detail::Watch::forked:
      static_cast<void>(output.release());  // deliberately leaked, see above
      throw_python_error();
    case detail::Watch::interrupted:
      output.reset();  // torn down before the interpreter lock is back
      frame.take_interpreter_back();
      throw_python_error();
    case detail::Watch::finished:
      break;
  }
  if (failure) std::rethrow_exception(failure);
  if (!output->result) throw InternalError("the worker thread ended without a result");
  frame.take_interpreter_back();
  return std::move(*output->result);
}

}  // namespace vemra::py

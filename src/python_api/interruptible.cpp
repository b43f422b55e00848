#include "python_api/interruptible.h"

#include <cxxabi.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "channels/threads.h"

namespace vemra::py::detail {
namespace {

// How long the calling thread leaves pending signal handlers waiting.
constexpr std::chrono::milliseconds kSignalCheckInterval{100};

// The worker's end, as the waiting thread sees it.
class Completion {
 public:
  void finish(std::exception_ptr failure) noexcept {
    {
      std::lock_guard lock(mutex_);
      failure_ = std::move(failure);
      done_ = true;
    }
    ended_.notify_all();
  }
  // True once the worker has finished; waits at most `timeout` for it.
  bool wait_for(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return ended_.wait_for(lock, timeout, [this] { return done_; });
  }
  void wait() {
    std::unique_lock lock(mutex_);
    ended_.wait(lock, [this] { return done_; });
  }
  std::exception_ptr failure() {
    std::lock_guard lock(mutex_);
    return failure_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ended_;
  bool done_ = false;
  std::exception_ptr failure_;
};

// The worker thread's body: an exception leaving it would end the process,
// so every failure is handed to the waiting thread. The forced unwinding that
// ends a thread must go on; the work then leaves no result behind.
void run_to_completion(const std::function<void()>& work, Completion& completion) {
  try {
    work();
    completion.finish(nullptr);
  } catch (abi::__forced_unwind&) {
    completion.finish(nullptr);
    throw;
  } catch (...) {
    completion.finish(std::current_exception());
  }
}

// Everything the worker thread uses besides the caller's work and output,
// on the heap for the same reason as those.
struct WorkerRun {
  explicit WorkerRun(std::function<void()> body) : work(std::move(body)) {}
  std::function<void()> work;
  Completion completion;
  std::thread thread;
};

// Raises RuntimeError in a process forked (by a handler this thread ran)
// while the worker ran. An exception the handler raised becomes its context.
// Interpreter lock held.
void raise_in_forked_process(const Frame& frame) noexcept {
  PyObject* handler_type = nullptr;
  PyObject* handler_error = nullptr;
  PyObject* handler_traceback = nullptr;
  PyErr_Fetch(&handler_type, &handler_error, &handler_traceback);
  PyErr_Format(PyExc_RuntimeError, "%s cannot go on in a process forked while it ran", frame.full_name());
  if (handler_type == nullptr) return;
  PyErr_NormalizeException(&handler_type, &handler_error, &handler_traceback);
  if (handler_traceback != nullptr) PyException_SetTraceback(handler_error, handler_traceback);
  PyObject* type = nullptr;
  PyObject* error = nullptr;
  PyObject* traceback = nullptr;
  PyErr_Fetch(&type, &error, &traceback);
  PyErr_NormalizeException(&type, &error, &traceback);
  PyException_SetContext(error, handler_error);  // takes the reference
  PyErr_Restore(type, error, traceback);
  Py_DECREF(handler_type);
  Py_XDECREF(handler_traceback);
}

}  // namespace

bool runs_signal_handlers() {
  // Handlers run on the thread that started the interpreter, or in a forked
  // child on the thread that forked: for the python executable the process's
  // first thread, whose id is the process id. (threading.main_thread() would
  // need the threading module, which a program may never have imported.) An
  // embedding that starts the interpreter on another thread compiles there
  // as before, without Ctrl-C.
  return PyInterpreterState_Get() == PyInterpreterState_Main() && gettid() == getpid();
}

Watch run_watching_signals(Frame& frame, std::stop_source& stop, std::function<void()> work,
                           std::exception_ptr& failure) {
  const pid_t owner = getpid();
  auto run = std::make_unique<WorkerRun>(std::move(work));
  std::error_code why;
  std::optional<std::thread> worker =
      try_spawn_thread([shared = run.get()] { run_to_completion(shared->work, shared->completion); }, why);
  if (!worker) return Watch::no_thread;
  run->thread = std::move(*worker);
  Watch end = Watch::finished;
  try {
    frame.release_interpreter();
    while (!run->completion.wait_for(kSignalCheckInterval)) {
      frame.take_interpreter_back();
      const bool interrupted = PyErr_CheckSignals() < 0;
      if (getpid() != owner) {
        static_cast<void>(run.release());  // the worker's, as the fork found it
        raise_in_forked_process(frame);
        return Watch::forked;
      }
      frame.release_interpreter();
      if (interrupted) {
        stop.request_stop();
        run->completion.wait();
        end = Watch::interrupted;
        break;
      }
    }
  } catch (...) {
    // Taking the interpreter lock back may end this thread by forced
    // unwinding (the interpreter is shutting down). The worker uses the
    // caller's work and stop source, and a joinable thread must not be
    // destroyed: it is stopped and ended first.
    stop.request_stop();
    run->thread.join();
    throw;
  }
  run->thread.join();
  failure = run->completion.failure();
  return end;
}

}  // namespace vemra::py::detail

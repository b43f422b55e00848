#include "python_api/interruptible.h"

#include <cxxabi.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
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

bool run_watching_signals(Frame& frame, std::stop_source& stop, const std::function<void()>& work,
                          std::exception_ptr& failure) {
  Completion completion;
  std::thread worker = spawn_thread([&] { run_to_completion(work, completion); });
  bool interrupted = false;
  try {
    frame.release_interpreter();
    while (!completion.wait_for(kSignalCheckInterval)) {
      frame.take_interpreter_back();
      interrupted = PyErr_CheckSignals() < 0;
      frame.release_interpreter();
      if (interrupted) {
        stop.request_stop();
        completion.wait();
        break;
      }
    }
  } catch (...) {
    // Taking the interpreter lock back may end this thread by forced
    // unwinding (the interpreter is shutting down). The worker uses this
    // thread's frame and a joinable thread must not be destroyed: it is
    // stopped and ended first.
    stop.request_stop();
    worker.join();
    throw;
  }
  worker.join();
  failure = completion.failure();
  return interrupted;
}

}  // namespace vemra::py::detail

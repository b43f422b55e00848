#pragma once
// Starting the system's background threads and keeping their failures from
// ending the process.
//
// An exception that leaves a std::thread body ends the process, so every
// body runs inside run_guarded: a failure is written to standard error as
// one line and ends only that thread. The forced unwinding by which the C
// library ends a thread (pthread_exit, cancellation) must keep going, so it
// is rethrown.
#include <cxxabi.h>

#include <exception>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "circuit/errors.h"

namespace vemra {

// Writes `text` and a newline to standard error in one write, so lines of
// several threads do not interleave.
void report_line(const std::string& text) noexcept;

// Runs `body`; returns false when it failed, after reporting the failure.
// The handler of the forced unwinding binds a reference to an exception that
// has no C++ object; the undefined-behaviour sanitizer flags that binding and
// would end the process, so this function is left out of its checks.
template <class F>
__attribute__((no_sanitize("undefined"))) bool run_guarded(F&& body) {
  try {
    std::forward<F>(body)();
    return true;
  } catch (abi::__forced_unwind&) {
    throw;
  } catch (const InternalError& e) {
    report_line(std::string(e.what()) + " (" + e.where().file_name() + ":" + std::to_string(e.where().line()) + ")");
  } catch (const std::exception& e) {
    report_line(e.what());
  } catch (...) {
    report_line("unknown failure in a background thread");
  }
  return false;
}

// Starts a thread with the platform's defaults. When the platform cannot
// start one (no address space left for its stack, a process limit), it
// returns nothing, `why` tells the system error, and `body` is released.
template <class F>
std::optional<std::thread> try_spawn_thread(F&& body, std::error_code& why) {
  try {
    return std::thread(std::forward<F>(body));
  } catch (const std::system_error& e) {
    why = e.code();
    return std::nullopt;
  }
}

// As try_spawn_thread; a thread that cannot be started is an InternalError
// ("failed to spawn thread: <system error>").
template <class F>
std::thread spawn_thread(F&& body) {
  std::error_code why;
  std::optional<std::thread> thread = try_spawn_thread(std::forward<F>(body), why);
  if (!thread) throw InternalError("failed to spawn thread: " + why.message());
  return std::move(*thread);
}

}  // namespace vemra

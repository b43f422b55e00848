#pragma once
// Stopping a solve or a compile from another thread.
//
// The work takes a std::stop_token and looks at it between its steps and
// once per stable model; a search in progress is interrupted through the
// solver's own call, registered as the token's stop callback, so a stop
// requested before the search starts is honoured too. A default token can
// never be stopped and costs nothing.
#include <exception>
#include <stop_token>

namespace vemra {

// Ends work whose stop was requested. It unwinds like any failure, so
// everything the work built so far is freed on the way; no result exists.
class Stopped : public std::exception {
 public:
  const char* what() const noexcept override { return "the work was stopped on request"; }
};

inline void throw_if_stopped(const std::stop_token& stop) {
  if (stop.stop_requested()) throw Stopped();
}

}  // namespace vemra

#pragma once
// How a listener reports the messages it drops: a burst of bad writes (a
// 100 Hz timed writer for a leaf that does not exist) must not become a
// line per message. The first drop is reported at once; later ones are
// counted and reported at most once per interval, with their number and the
// reason of the latest; what is unreported when the listener ends is
// reported then.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

namespace vemra {

class DropReport {
 public:
  using Clock = std::chrono::steady_clock;

  explicit DropReport(Clock::duration interval = std::chrono::seconds(1)) : interval_(interval) {}
  DropReport(const DropReport&) = delete;
  DropReport& operator=(const DropReport&) = delete;
  ~DropReport() { flush(); }

  // Counts one dropped message; writes a line when none was written for an interval.
  void dropped(std::string reason) noexcept;
  // Writes a line for the drops not reported yet, if any.
  void flush() noexcept;

 private:
  Clock::duration interval_;
  std::size_t unreported_ = 0;
  std::string latest_reason_;
  std::optional<Clock::time_point> last_line_;
};

}  // namespace vemra

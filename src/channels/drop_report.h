#pragma once
// How a listener reports the messages it drops: a burst of bad writes (a
// 100 Hz timed writer for a leaf that does not exist) must not become a
// line per message. The first drop is reported at once; later ones are
// counted and reported at most once per interval, with their number and the
// reason of the latest; what is unreported when the listener ends is
// reported then. Every line starts with "vemra: " and names the listener.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>

namespace vemra {

// The listener as a report names it: "listener on channel '/x'" when it
// knows its channel, else by its leaves, "listener of leaf 3" or "listener
// of leaves 3, 0, 1".
std::string listener_label(const std::optional<std::string>& channel, std::span<const uint32_t> leaves);

class DropReport {
 public:
  using Clock = std::chrono::steady_clock;

  explicit DropReport(std::string listener, Clock::duration interval = std::chrono::seconds(1))
      : listener_(std::move(listener)), interval_(interval) {}
  DropReport(const DropReport&) = delete;
  DropReport& operator=(const DropReport&) = delete;
  ~DropReport() { flush(); }

  // Counts one dropped message; writes a line when none was written for an interval.
  void dropped(std::string reason) noexcept;
  // Writes a line for the drops not reported yet, if any.
  void flush() noexcept;

 private:
  std::string listener_;
  Clock::duration interval_;
  std::size_t unreported_ = 0;
  std::string latest_reason_;
  std::optional<Clock::time_point> last_line_;
};

}  // namespace vemra

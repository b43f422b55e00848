#include "channels/message.h"

#include <cstdint>
#include <utility>

#include "circuit/errors.h"

namespace vemra {

std::optional<double> unix_seconds(const timespec& wall_clock) {
  // timespec keeps tv_nsec in [0, 1e9) also before the epoch, so any negative
  // second count is a reading before it.
  if (wall_clock.tv_sec < 0) return std::nullopt;
  const auto seconds = static_cast<uint64_t>(wall_clock.tv_sec);
  const auto nanos = static_cast<uint32_t>(wall_clock.tv_nsec);
  return static_cast<double>(seconds) + static_cast<double>(nanos) / 1e9;
}

double current_unix_time(const char* failure_message) {
  timespec now{};
  if (clock_gettime(CLOCK_REALTIME, &now) != 0) throw InternalError(failure_message);
  std::optional<double> seconds = unix_seconds(now);
  if (!seconds) throw InternalError(failure_message);
  return *seconds;
}

void send_values(const ChannelSender& sender, Vector values, std::optional<double> timestamp) {
  const double stamp = timestamp ? *timestamp : current_unix_time("Acquiring UNIX timestamp failed!");
  // A message handed back (no receiver) is simply released.
  (void)sender.send(Message{std::move(values), stamp});
}

}  // namespace vemra

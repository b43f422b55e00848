#pragma once
// What crosses every value channel, and the one routine through which every
// writer sends.
#include <ctime>
#include <optional>

#include "channels/channel.h"
#include "circuit/vector.h"

namespace vemra {

// One value for a channel: the values as the writer built them (sharing
// storage with the writer's copy) and seconds since the UNIX epoch.
struct Message {
  Vector values;
  double timestamp = 0.0;
};

using ChannelSender = BasicSender<Message>;
using ChannelReceiver = BasicReceiver<Message>;

// Seconds since the UNIX epoch of a wall-clock reading: whole seconds as a
// double plus nanoseconds / 1e9. Empty for a reading before the epoch.
std::optional<double> unix_seconds(const timespec& wall_clock);

// The wall clock now as unix_seconds; a clock before the epoch is an
// InternalError with `failure_message`.
double current_unix_time(const char* failure_message);

// Sends one Message of `values` stamped with `timestamp` (or the current
// wall-clock time when none is given). A send to a channel whose receiver is
// gone loses the message without a word.
void send_values(const ChannelSender& sender, Vector values, std::optional<double> timestamp);

}  // namespace vemra

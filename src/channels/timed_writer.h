#pragma once
// Timed writers: a thread that sends one shared Vector on a channel at a
// fixed rate until it is stopped. The Python side changes the vector through
// its own handle of the same vector lock; the next send carries the change.
#include <cstdint>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "channels/channel.h"
#include "channels/message.h"
#include "circuit/poisonable_lock.h"
#include "circuit/vector.h"

namespace vemra {

// One Vector behind its vector lock, shared by a timed writer and the Python
// SharedVector object.
using SharedVectorCell = PoisonableLock<Vector>;
using SharedVectorHandle = std::shared_ptr<SharedVectorCell>;

struct StopMessage {};
using StopSender = BasicSender<StopMessage>;
using StopReceiver = BasicReceiver<StopMessage>;

// A wait between two sends: whole seconds and nanoseconds below 1e9.
struct Period {
  uint64_t seconds = 0;
  uint32_t nanos = 0;
  friend bool operator==(const Period&, const Period&) = default;
};

// 1 / frequency seconds rounded to the nearest nanosecond, ties to even,
// computed exactly. A negative quotient is an InternalError "cannot convert
// float seconds to Duration: value is negative"; NaN or 2^64 seconds and more
// "cannot convert float seconds to Duration: value is either too big or NaN".
// -0.0 is not negative (frequency -inf gives a period of 0).
Period period_from_frequency(double frequency);

// now + period, or empty when the monotonic clock cannot represent it.
std::optional<MonotonicClock::time_point> deadline_after(MonotonicClock::time_point now, Period period);

// The joinable thread of a started writer and whether its body failed; the
// flag is read only after the join.
struct WriterThread {
  std::thread thread;
  std::shared_ptr<bool> failed;
};

// One periodic writer. New: `stop` and `thread` absent. Started: `stop`
// present (also when the thread then failed to start). The destructor stops
// and joins a running thread and reports a join failure to standard error.
struct TimedWriter {
  SharedVectorHandle vector;
  double frequency = 0.0;
  std::optional<StopSender> stop;
  std::optional<WriterThread> thread;
  ChannelSender sender;

  TimedWriter(ChannelSender data_sender, SharedVectorHandle shared_vector, double sends_per_second);
  TimedWriter(TimedWriter&& other) noexcept;
  TimedWriter& operator=(TimedWriter&& other) noexcept;
  TimedWriter(const TimedWriter&) = delete;
  TimedWriter& operator=(const TimedWriter&) = delete;
  ~TimedWriter();
};

// Starts the writer thread; does nothing for a started writer. Fails with an
// InternalError for a frequency without a valid period (nothing started) or
// a thread that cannot be started (`stop` stays present, `thread` absent).
void start_timed_writer(TimedWriter& writer);

// Stops and joins the writer's thread (waiting without limit) and releases
// every field; the writer is gone afterwards. When the thread had ended by a
// failure, throws InternalError "Could not join with writer thread!" once
// everything is released.
void stop_timed_writer(TimedWriter& writer);

// Takes every writer out of `writers` (which is empty afterwards) and stops
// each in order with stop_timed_writer, carrying on past failures. Returns
// how many writers could not be joined; never throws.
size_t stop_all_timed_writers(std::vector<TimedWriter>& writers) noexcept;

}  // namespace vemra

/*
 * Runs threads that repeatedly copy a shared vector and send the copy as a timestamped message.
 * start_timed_writer turns the frequency into a Period, opens a stop channel, and spawns
 * run_timed_writer with its own sender and vector handle. That thread copies, sends and waits one
 * period until it is stopped. stop_and_release is used by stop, destruction, move assignment and
 * stop_all; it sends the stop, joins, drops the writer's handles, and reads a flag the thread set
 * on failure.
 */
#include "channels/timed_writer.h"

#include <cmath>
#include <limits>
#include <system_error>
#include <utility>

#include "channels/threads.h"
#include "circuit/errors.h"

namespace vemra {

namespace {

constexpr uint64_t kNanosPerSecond = 1000000000;
constexpr const char* kJoinFailure = "Could not join with writer thread!";

// What the writer thread owns.
struct WriterRecord {
  ChannelSender sender;
  StopReceiver stop;
  Period period;
  SharedVectorHandle vector;
};

void run_timed_writer(WriterRecord record) {
  for (;;) {
    Vector copy;
    {
      auto held = record.vector->lock();
      // The copy is made inside this inner scope, so the lock is released before the clock is read
      // and the message is sent.
      copy = *held;
    }
    const double stamp = current_unix_time("Acquiring timestamp failed!");
    (void)record.sender.send(Message{std::move(copy), stamp});

    // The wait is measured from after the send, so each cycle lasts one period plus the time the
    // copy and send take.
    std::optional<MonotonicClock::time_point> deadline = deadline_after(MonotonicClock::now(), record.period);
    if (!deadline) {
      // Too far ahead to wait for: wait for the stop alone, then end.
      (void)record.stop.recv();
      break;
    }
    Received<StopMessage> got = record.stop.recv_until(*deadline);
    // A stop message or the loss of the stop sender ends the loop; any other outcome sends the
    // next copy.
    if (got.ok() || got.error() == RecvError::Disconnected) break;
  }
  record.vector.reset();
  record.sender = ChannelSender();
  record.stop = StopReceiver();
}

// Stops and joins; returns false when the thread had failed. Releases
// `vector` and `sender` in every case.
bool stop_and_release(TimedWriter& writer) {
  // The stop sender leaves the writer before use, so a later call finds nothing to stop. It is
  // destroyed at the end of this block, which also ends the thread's wait as Disconnected.
  if (writer.stop) {
    StopSender stop = std::move(*writer.stop);
    writer.stop.reset();
    (void)stop.send(StopMessage{});
  }
  bool joined_clean = true;
  if (writer.thread) {
    WriterThread running = std::move(*writer.thread);
    writer.thread.reset();
    if (running.thread.joinable()) {
      try {
        running.thread.join();
        // The thread set the flag before it ended, so the flag is read only after the join.
        joined_clean = !*running.failed;
      } catch (const std::system_error&) {
        // Not joinable after all (never expected): let it run on rather
        // than end the process by destroying a joinable thread.
        running.thread.detach();
        joined_clean = false;
      }
    }
  }
  writer.vector.reset();
  writer.sender = ChannelSender();
  return joined_clean;
}

}  // namespace

Period period_from_frequency(double frequency) {
  // A frequency of 0 gives +inf and is refused as too big. A negative frequency is refused as
  // negative. A frequency of +inf gives q = 0 and so a zero Period.
  const double q = 1.0 / frequency;
  if (q < 0.0) throw InternalError("cannot convert float seconds to Duration: value is negative");
  if (std::isnan(q) || q >= 18446744073709551616.0)
    throw InternalError("cannot convert float seconds to Duration: value is either too big or NaN");

  // q = mantissa * 2^exponent exactly; nanoseconds = mantissa * 1e9 * 2^exponent,
  // rounded to nearest with ties to even. The product fits in 128 bits:
  // mantissa < 2^53, 1e9 < 2^30, and with q < 2^64 the shifted value < 2^94.
  int exponent = 0;
  const double fraction = std::frexp(q, &exponent);  // q = fraction * 2^exponent, fraction in [0.5, 1)
  // fraction has at most 53 significant bits, so scaling it by 2^53 gives an exact integer;
  // exponent is lowered to match.
  const auto mantissa = static_cast<uint64_t>(std::ldexp(fraction, 53));
  exponent -= 53;
  const unsigned __int128 scaled = static_cast<unsigned __int128>(mantissa) * kNanosPerSecond;
  unsigned __int128 nanos_total;
  if (exponent >= 0) {
    nanos_total = scaled << exponent;
  } else {
    const int shift = -exponent;
    if (shift > 100) {
      nanos_total = 0;  // scaled < 2^83, so the value is below one half
    } else {
      const unsigned __int128 one = 1;
      const unsigned __int128 floor = scaled >> shift;
      const unsigned __int128 rest = scaled & ((one << shift) - 1);
      const unsigned __int128 half = one << (shift - 1);
      // The dropped bits are rounded half to even. Example: frequency 10 gives q slightly above
      // 0.1, so floor is 100000000 and rest is below half. The result is 100000000 ns, a Period of
      // 0 s and 100000000 ns.
      nanos_total = floor + ((rest > half || (rest == half && (floor & 1) != 0)) ? 1 : 0);
    }
  }
  return Period{static_cast<uint64_t>(nanos_total / kNanosPerSecond),
                static_cast<uint32_t>(nanos_total % kNanosPerSecond)};
}

std::optional<MonotonicClock::time_point> deadline_after(MonotonicClock::time_point now, Period period) {
  using Rep = MonotonicClock::duration::rep;
  using Ratio = MonotonicClock::duration::period;
  static_assert(Ratio::num == 1 && Ratio::den == 1000000000, "the monotonic clock counts nanoseconds");
  const __int128 sum = static_cast<__int128>(now.time_since_epoch().count()) +
                       static_cast<__int128>(period.seconds) * static_cast<__int128>(kNanosPerSecond) +
                       period.nanos;
  // A deadline beyond the clock's range gives nullopt, and the thread then waits only for the
  // stop.
  if (sum > std::numeric_limits<Rep>::max()) return std::nullopt;
  return MonotonicClock::time_point(MonotonicClock::duration(static_cast<Rep>(sum)));
}

TimedWriter::TimedWriter(ChannelSender data_sender, SharedVectorHandle shared_vector, double sends_per_second)
    : vector(std::move(shared_vector)), frequency(sends_per_second), sender(std::move(data_sender)) {}

// The source loses its stop sender and thread, so its destructor neither stops nor joins the
// thread that now belongs here.
TimedWriter::TimedWriter(TimedWriter&& other) noexcept
    : vector(std::move(other.vector)),
      frequency(other.frequency),
      stop(std::exchange(other.stop, std::nullopt)),
      thread(std::exchange(other.thread, std::nullopt)),
      sender(std::move(other.sender)) {}

TimedWriter& TimedWriter::operator=(TimedWriter&& other) noexcept {
  if (this != &other) {
    // Moving onto a running writer first stops and joins it. Because this is noexcept, a failed
    // join can only be reported.
    if (!stop_and_release(*this)) report_line(kJoinFailure);
    vector = std::move(other.vector);
    frequency = other.frequency;
    stop = std::exchange(other.stop, std::nullopt);
    thread = std::exchange(other.thread, std::nullopt);
    sender = std::move(other.sender);
  }
  return *this;
}

TimedWriter::~TimedWriter() {
  if (!stop_and_release(*this)) report_line(kJoinFailure);
}

void start_timed_writer(TimedWriter& writer) {
  if (writer.stop) return;
  const Period period = period_from_frequency(writer.frequency);
  ChannelSender sender_copy = writer.sender;
  auto [stop_sender, stop_receiver] = make_channel<StopMessage>();
  writer.stop = std::move(stop_sender);
  auto failed = std::make_shared<bool>(false);
  WriterRecord record{std::move(sender_copy), std::move(stop_receiver), period, writer.vector};
  std::thread thread = spawn_thread([record = std::move(record), failed]() mutable {
    // The flag is written before the thread ends and read after the join.
    *failed = !run_guarded([&] { run_timed_writer(std::move(record)); });
  });
  writer.thread = WriterThread{std::move(thread), std::move(failed)};
}

void stop_timed_writer(TimedWriter& writer) {
  // Unlike the destructor, an explicit stop throws when the thread failed or could not be joined.
  if (!stop_and_release(writer)) throw InternalError(kJoinFailure);
}

size_t stop_all_timed_writers(std::vector<TimedWriter>& writers) noexcept {
  std::vector<TimedWriter> taken;
  // The caller's vector is emptied first, so its later destruction finds nothing to stop. The
  // result counts failed joins.
  taken.swap(writers);
  size_t failures = 0;
  for (TimedWriter& writer : taken) {
    if (!stop_and_release(writer)) ++failures;
  }
  return failures;
}

}  // namespace vemra

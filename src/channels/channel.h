#pragma once
// An unbounded multi-producer, single-consumer channel.
//
// make_channel<T>() gives the two ends. Copies of a BasicSender are further
// senders of the same channel; the channel counts them, and when the last one
// is gone the receiver still gets everything queued before and is then told
// that the channel is disconnected. Sending never blocks. A send after the
// receiver is gone fails and hands the message back to the caller.
//
// One mutex and one condition variable guard the queue. Messages are
// destroyed outside the mutex wherever several may go at once (a drain, the
// receiver's release), so a slow destructor never holds up a sender.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace vemra {

using MonotonicClock = std::chrono::steady_clock;

namespace channel_detail {

template <class T>
struct State {
  std::mutex mutex;
  std::condition_variable ready;  // a message was queued or the last sender left
  std::deque<T> queue;
  size_t senders = 1;
  bool receiver_alive = true;
};

}  // namespace channel_detail

// Why a receive gave no message.
enum class RecvError {
  Empty,         // non-blocking receive: nothing queued (senders may be left or not)
  Timeout,       // the deadline passed first
  Disconnected,  // every sender is gone and nothing is queued
};

// A received message, or the reason there is none.
template <class T>
class Received {
 public:
  Received(T message) : message_(std::move(message)) {}
  Received(RecvError error) : error_(error) {}

  bool ok() const noexcept { return message_.has_value(); }
  explicit operator bool() const noexcept { return ok(); }
  T& operator*() & { return *message_; }
  T&& operator*() && { return std::move(*message_); }
  T* operator->() { return &*message_; }
  // Meaningful only when there is no message.
  RecvError error() const noexcept { return error_; }

 private:
  std::optional<T> message_;
  RecvError error_ = RecvError::Empty;
};

template <class T>
class BasicReceiver;

template <class T>
class BasicSender {
 public:
  // A sender of no channel: every send fails.
  BasicSender() noexcept = default;
  BasicSender(const BasicSender& other) noexcept : state_(other.state_) {
    if (state_) {
      std::lock_guard<std::mutex> hold(state_->mutex);
      ++state_->senders;
    }
  }
  BasicSender(BasicSender&& other) noexcept = default;
  BasicSender& operator=(const BasicSender& other) noexcept {
    BasicSender copy(other);
    std::swap(state_, copy.state_);
    return *this;
  }
  BasicSender& operator=(BasicSender&& other) noexcept {
    BasicSender moved(std::move(other));
    std::swap(state_, moved.state_);
    return *this;
  }
  ~BasicSender() { release(); }

  // Queues the message. Returns nothing on success; when the receiver is gone
  // the message is handed back unchanged.
  std::optional<T> send(T message) const {
    if (!state_) return std::optional<T>(std::move(message));
    {
      std::lock_guard<std::mutex> hold(state_->mutex);
      if (!state_->receiver_alive) return std::optional<T>(std::move(message));
      state_->queue.push_back(std::move(message));
    }
    state_->ready.notify_one();
    return std::nullopt;
  }

  // True for copies of one sender (the same channel).
  bool same_channel(const BasicSender& other) const noexcept { return state_ == other.state_; }

 private:
  template <class U>
  friend std::pair<BasicSender<U>, BasicReceiver<U>> make_channel();
  explicit BasicSender(std::shared_ptr<channel_detail::State<T>> state) : state_(std::move(state)) {}

  void release() noexcept {
    if (!state_) return;
    bool last;
    {
      std::lock_guard<std::mutex> hold(state_->mutex);
      last = --state_->senders == 0;
    }
    if (last) state_->ready.notify_all();
    state_.reset();
  }

  std::shared_ptr<channel_detail::State<T>> state_;
};

template <class T>
class BasicReceiver {
 public:
  // A receiver of no channel: every receive fails as Disconnected.
  BasicReceiver() noexcept = default;
  BasicReceiver(const BasicReceiver&) = delete;
  BasicReceiver& operator=(const BasicReceiver&) = delete;
  BasicReceiver(BasicReceiver&& other) noexcept = default;
  BasicReceiver& operator=(BasicReceiver&& other) noexcept {
    BasicReceiver moved(std::move(other));
    std::swap(state_, moved.state_);
    return *this;
  }
  ~BasicReceiver() { release(); }

  // Waits for the oldest message; fails only as Disconnected.
  Received<T> recv() {
    if (!state_) return RecvError::Disconnected;
    std::unique_lock<std::mutex> hold(state_->mutex);
    state_->ready.wait(hold, [&] { return !state_->queue.empty() || state_->senders == 0; });
    return pop_locked();
  }

  // The oldest message at once, or Empty.
  Received<T> try_recv() {
    if (!state_) return RecvError::Empty;
    std::lock_guard<std::mutex> hold(state_->mutex);
    if (state_->queue.empty()) return RecvError::Empty;
    return pop_locked();
  }

  // Waits for the oldest message until the deadline of the monotonic clock.
  Received<T> recv_until(MonotonicClock::time_point deadline) {
    if (!state_) return RecvError::Disconnected;
    std::unique_lock<std::mutex> hold(state_->mutex);
    bool woken = state_->ready.wait_until(hold, deadline, [&] {
      return !state_->queue.empty() || state_->senders == 0;
    });
    if (!woken) return RecvError::Timeout;
    return pop_locked();
  }

  // Waits for a message, then takes the whole queue in one hold and returns
  // the newest message; the older ones are released unused. A sender that
  // sends without pause therefore cannot keep the receiver draining forever.
  Received<T> recv_newest() {
    if (!state_) return RecvError::Disconnected;
    std::deque<T> taken;
    {
      std::unique_lock<std::mutex> hold(state_->mutex);
      state_->ready.wait(hold, [&] { return !state_->queue.empty() || state_->senders == 0; });
      if (state_->queue.empty()) return RecvError::Disconnected;
      taken.swap(state_->queue);
    }
    return Received<T>(std::move(taken.back()));
  }

 private:
  template <class U>
  friend std::pair<BasicSender<U>, BasicReceiver<U>> make_channel();
  explicit BasicReceiver(std::shared_ptr<channel_detail::State<T>> state) : state_(std::move(state)) {}

  // Caller holds the mutex and has seen a message or the disconnect.
  Received<T> pop_locked() {
    if (state_->queue.empty()) return RecvError::Disconnected;
    T message = std::move(state_->queue.front());
    state_->queue.pop_front();
    return Received<T>(std::move(message));
  }

  void release() noexcept {
    if (!state_) return;
    std::deque<T> left;
    {
      std::lock_guard<std::mutex> hold(state_->mutex);
      state_->receiver_alive = false;
      left.swap(state_->queue);
    }
    state_.reset();
  }

  std::shared_ptr<channel_detail::State<T>> state_;
};

// A new channel: its first sender and its one receiver.
template <class T>
std::pair<BasicSender<T>, BasicReceiver<T>> make_channel() {
  auto state = std::make_shared<channel_detail::State<T>>();
  return {BasicSender<T>(state), BasicReceiver<T>(state)};
}

}  // namespace vemra

// The unbounded channel: order, disconnect after drain, sends to a gone
// receiver, and each receive form with its time-outs.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "channels/channel.h"

namespace vemra {
namespace {

using namespace std::chrono_literals;

TEST(Channel, DeliversInSendOrderAndDisconnectsAfterTheQueueDrains) {
  auto [sender, receiver] = make_channel<int>();
  // send returns an empty optional when the message is queued.
  for (int i = 0; i < 10; ++i) EXPECT_FALSE(sender.send(i).has_value());
  { auto gone = std::move(sender); }  // the last sender leaves with ten messages queued
  for (int i = 0; i < 10; ++i) {
    Received<int> got = receiver.recv();
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(*got, i);
  }
  Received<int> end = receiver.recv();
  EXPECT_FALSE(end.ok());
  EXPECT_EQ(end.error(), RecvError::Disconnected);
  // Once disconnected and drained, try_recv still reports Empty, while recv and recv_until report
  // Disconnected.
  EXPECT_EQ(receiver.try_recv().error(), RecvError::Empty);
  // The one-hour deadline returns at once: a drained channel with no sender has nothing to wait
  // for.
  EXPECT_EQ(receiver.recv_until(MonotonicClock::now() + 1h).error(), RecvError::Disconnected);
}

TEST(Channel, StaysConnectedWhileAnyCopyOfTheSenderLives) {
  auto [sender, receiver] = make_channel<int>();
  auto copy = sender;
  { auto gone = std::move(sender); }
  // The surviving copy keeps the channel open, so the short deadline ends in Timeout, not
  // Disconnected.
  EXPECT_EQ(receiver.recv_until(MonotonicClock::now() + 10ms).error(), RecvError::Timeout);
  EXPECT_FALSE(copy.send(7).has_value());
  EXPECT_EQ(*receiver.recv(), 7);
  // Assigning a default-constructed sender drops the last link to the channel, just as destroying
  // it would.
  copy = BasicSender<int>();
  EXPECT_EQ(receiver.recv().error(), RecvError::Disconnected);
}

TEST(Channel, SendToAGoneReceiverHandsTheMessageBack) {
  auto [sender, receiver] = make_channel<std::string>();
  EXPECT_FALSE(sender.send("queued").has_value());
  { auto gone = std::move(receiver); }
  // With the receiver gone the send fails and hands its own message back in the optional.
  std::optional<std::string> back = sender.send("returned");
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, "returned");
  // A sender of no channel fails the same way.
  EXPECT_EQ(*BasicSender<std::string>().send("x"), "x");
}

TEST(Channel, NonBlockingReceiveReportsEmptyWithSendersLeft) {
  auto [sender, receiver] = make_channel<int>();
  EXPECT_EQ(receiver.try_recv().error(), RecvError::Empty);
  sender.send(1);
  sender.send(2);
  EXPECT_EQ(*receiver.try_recv(), 1);
  EXPECT_EQ(*receiver.try_recv(), 2);
  EXPECT_EQ(receiver.try_recv().error(), RecvError::Empty);
}

TEST(Channel, DeadlineReceiveTimesOutOrTakesAMessageThatArrivesInTime) {
  auto [sender, receiver] = make_channel<int>();
  const auto start = MonotonicClock::now();
  EXPECT_EQ(receiver.recv_until(start + 20ms).error(), RecvError::Timeout);
  // recv_until blocks until the deadline, so at least 20 ms have passed on the monotonic clock.
  EXPECT_GE(MonotonicClock::now(), start + 20ms);
  // A deadline already past still returns what is queued.
  sender.send(3);
  EXPECT_EQ(*receiver.recv_until(start), 3);

  // The thread holds a copy of the sender, so the channel stays open while it sleeps and the long
  // deadline returns as soon as 4 arrives.
  std::thread late([s = sender] {
    std::this_thread::sleep_for(10ms);
    s.send(4);
  });
  Received<int> got = receiver.recv_until(MonotonicClock::now() + 1h);
  late.join();
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, 4);
}

TEST(Channel, BlockingReceiveWakesWhenTheLastSenderLeavesOnAnotherThread) {
  auto [sender, receiver] = make_channel<int>();
  // The test keeps no sender; the blocking recv must wake when the thread resets the moved one, or
  // the test hangs.
  std::thread leaver([s = std::move(sender)]() mutable {
    std::this_thread::sleep_for(10ms);
    s = BasicSender<int>();
  });
  EXPECT_EQ(receiver.recv().error(), RecvError::Disconnected);
  leaver.join();
}

TEST(Channel, NewestTakesTheWholeQueueAndKeepsTheLastMessage) {
  auto [sender, receiver] = make_channel<int>();
  for (int i = 1; i <= 5; ++i) sender.send(i);
  // recv_newest takes 1 through 5 off the queue and returns only 5; the older four are discarded.
  EXPECT_EQ(*receiver.recv_newest(), 5);
  EXPECT_EQ(receiver.try_recv().error(), RecvError::Empty);
  sender.send(6);
  { auto gone = std::move(sender); }
  EXPECT_EQ(*receiver.recv_newest(), 6);  // queued before the disconnect: still delivered
  EXPECT_EQ(receiver.recv_newest().error(), RecvError::Disconnected);
}

TEST(Channel, ConcurrentSendersKeepEachSendersOrderInOneChannelOrder) {
  constexpr int kSenders = 4;
  constexpr int kEach = 2000;
  auto [sender, receiver] = make_channel<std::pair<int, int>>();
  std::vector<std::thread> threads;
  for (int t = 0; t < kSenders; ++t) {
    // Each thread holds its own copy; the original is dropped next so the receive loop ends once
    // every thread has finished.
    threads.emplace_back([s = sender, t] {
      for (int i = 0; i < kEach; ++i) s.send({t, i});
    });
  }
  { auto gone = std::move(sender); }
  std::vector<int> next(kSenders, 0);
  int total = 0;
  for (Received<std::pair<int, int>> got = receiver.recv(); got.ok(); got = receiver.recv()) {
    // Senders may interleave, but each sender's values must arrive as 0, 1, 2, ...; next holds the
    // value expected per sender.
    EXPECT_EQ(got->second, next[got->first]) << "sender " << got->first;
    next[got->first] = got->second + 1;
    ++total;
  }
  for (auto& t : threads) t.join();
  // 4 × 2000 = 8000 messages: none lost or duplicated.
  EXPECT_EQ(total, kSenders * kEach);
}

}  // namespace
}  // namespace vemra

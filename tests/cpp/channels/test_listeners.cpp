// Listener threads: newest message of a burst with its own timestamp,
// inversion, the pair order, split chunks, and messages the circuit refuses.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "channels/listeners.h"
#include "circuit/leaf.h"
#include "listener_testing.h"

namespace vemra {
namespace {

// Used to show that inversion leaves NaN as NaN.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// A circuit of `leaves` Fuzzy leaves of width `width`, all at 0.0.
SharedCircuit<Fuzzy> fuzzy_circuit(size_t leaves, uint64_t width) {
  SharedCircuit<Fuzzy> circuit = make_shared_circuit<Fuzzy>(width, 1e-3);
  auto held = circuit->lock();
  for (size_t i = 0; i < leaves; ++i)
    held->leafs.push_back(make_leaf<Fuzzy>(Vector(width, 0.0), 0.0, "l" + std::to_string(i), i));
  return circuit;
}

Vector value_of(const SharedCircuit<Fuzzy>& circuit, uint32_t leaf) { return circuit->lock()->leafs[leaf].value; }
std::optional<double> last_time(const SharedCircuit<Fuzzy>& circuit, uint32_t leaf) {
  return circuit->lock()->leafs[leaf].tracker.last_time;
}

// Sends `messages` first, then runs the listener body on a thread of the
// test, lets the last sender go and waits for the body to return.
template <class Record, class Body>
void run_listener(Record record, ChannelSender sender, const std::vector<Message>& messages, Body body) {
  // The messages are queued before the thread starts, so the listener finds them all waiting and
  // can treat them as one burst. Each send must return an empty optional, or the helper returns
  // here.
  for (const Message& m : messages) ASSERT_FALSE(sender.send(m).has_value());
  // The thread takes the record by reference and moves it into the body, so the record is not used
  // again here.
  std::thread thread([&record, &body] { body(std::move(record)); });
  // Dropping the last sender disconnects the channel. The listener drains what was queued and then
  // returns, and that is what lets join finish.
  sender = ChannelSender();
  thread.join();
}

TEST(LeafListener, ABurstAppliesOnlyTheNewestMessageWithItsOwnTimestamp) {
  SharedCircuit<Fuzzy> circuit = fuzzy_circuit(1, 1);
  auto [sender, receiver] = make_channel<Message>();
  std::vector<Message> burst;
  // Five messages carry values 0.1 to 0.5 with timestamps 101 to 105. Only the last, 0.5 at 105.0,
  // should reach the leaf.
  for (int i = 1; i <= 5; ++i) burst.push_back(Message{Vector{0.1 * i}, 100.0 + i});
  run_listener(LeafListener<Fuzzy>{std::move(receiver), circuit, 0, false, std::nullopt}, std::move(sender), burst,
               [](LeafListener<Fuzzy> r) { listen_leaf<Fuzzy>(std::move(r)); });
  EXPECT_EQ(value_of(circuit, 0), Vector{0.1 * 5});
  EXPECT_EQ(last_time(circuit, 0), 105.0);
  // Only one change reached the tracker: the first change reports 0.0.
  EXPECT_EQ(circuit->lock()->leafs[0].update_frequency, 0.0);
  EXPECT_EQ(circuit.use_count(), 1);  // the ended listener let its handle go
}

TEST(LeafListener, InvertWritesOneMinusEachValueAndKeepsNaN) {
  SharedCircuit<Fuzzy> circuit = fuzzy_circuit(1, 3);
  auto [sender, receiver] = make_channel<Message>();
  // The fourth field is the invert flag: true here, false in the other single-leaf tests.
  run_listener(LeafListener<Fuzzy>{std::move(receiver), circuit, 0, true, std::nullopt}, std::move(sender),
               {Message{Vector{0.2, 1.0, kNaN}, 1.0}},
               [](LeafListener<Fuzzy> r) { listen_leaf<Fuzzy>(std::move(r)); });
  const Vector v = value_of(circuit, 0);
  ASSERT_EQ(v.size(), 3u);
  // The expected value is written as the same subtraction, 1.0 - 0.2, rather than as 0.8, since
  // the two need not be bit-equal. 1.0 inverts to exactly 0.0.
  EXPECT_EQ(v[0], 1.0 - 0.2);
  EXPECT_EQ(v[1], 0.0);
  EXPECT_TRUE(std::isnan(v[2]));
}

TEST(LeafPairListener, TheLeafGetsTheValuesAndTheComplementOneMinusThem) {
  SharedCircuit<Fuzzy> circuit = fuzzy_circuit(3, 1);
  auto [sender, receiver] = make_channel<Message>();
  // The record names leaf 2 for the values and leaf 0 for the complement. Leaf 1 has neither role
  // and must stay at 0.0.
  run_listener(LeafPairListener<Fuzzy>{std::move(receiver), circuit, 2, 0, std::nullopt}, std::move(sender),
               {Message{Vector{0.3}, 7.5}},
               [](LeafPairListener<Fuzzy> r) { listen_leaf_pair<Fuzzy>(std::move(r)); });
  EXPECT_EQ(value_of(circuit, 2), Vector{0.3});
  EXPECT_EQ(value_of(circuit, 0), Vector{1.0 - 0.3});
  EXPECT_EQ(last_time(circuit, 2), 7.5);
  EXPECT_EQ(last_time(circuit, 0), 7.5);
  EXPECT_EQ(value_of(circuit, 1), Vector{0.0});
}

TEST(LeafPairListener, TheComplementIsWrittenAfterTheLeaf) {
  // With one leaf in both roles, the write that comes last stays.
  SharedCircuit<Fuzzy> circuit = fuzzy_circuit(1, 1);
  auto [sender, receiver] = make_channel<Message>();
  run_listener(LeafPairListener<Fuzzy>{std::move(receiver), circuit, 0, 0, std::nullopt}, std::move(sender),
               {Message{Vector{0.3}, 1.0}},
               [](LeafPairListener<Fuzzy> r) { listen_leaf_pair<Fuzzy>(std::move(r)); });
  // 0.3 goes to leaf 0 first, then 0.7 overwrites it as the complement.
  EXPECT_EQ(value_of(circuit, 0), Vector{1.0 - 0.3});
}

TEST(CategoricalListener, SplitsIntoEqualChunksInLeafOrderAndLeavesTheRemainderOut) {
  // Three leaves share each message. Six values give chunks of two with nothing over, and seven
  // give 7 / 3 = 2 per leaf with the seventh value left out.
  for (size_t length : {6u, 7u}) {
    SharedCircuit<Fuzzy> circuit = fuzzy_circuit(4, 2);
    auto [sender, receiver] = make_channel<Message>();
    std::vector<double> values;
    for (size_t i = 0; i < length; ++i) values.push_back(0.1 * static_cast<double>(i + 1));
    // Chunks go to leaves 3, 0 and 1 in that order, not in index order. Leaf 2 is not listed and
    // keeps its zeros.
    run_listener(CategoricalListener<Fuzzy>{std::move(receiver), {3, 0, 1}, circuit, std::nullopt}, std::move(sender),
                 {Message{Vector(values.data(), values.size()), 2.0}},
                 [](CategoricalListener<Fuzzy> r) { listen_categorical<Fuzzy>(std::move(r)); });
    EXPECT_EQ(value_of(circuit, 3), (Vector{values[0], values[1]})) << length;
    EXPECT_EQ(value_of(circuit, 0), (Vector{values[2], values[3]})) << length;
    EXPECT_EQ(value_of(circuit, 1), (Vector{values[4], values[5]})) << length;
    EXPECT_EQ(value_of(circuit, 2), (Vector{0.0, 0.0})) << length;
    EXPECT_EQ(last_time(circuit, 1), 2.0);
  }
}

TEST(CategoricalListener, WithoutLeavesTakesEveryMessageAndAppliesNothing) {
  SharedCircuit<Fuzzy> circuit = fuzzy_circuit(1, 1);
  auto [sender, receiver] = make_channel<Message>();
  // With an empty leaf list there is nothing to apply. Both messages are still taken off the
  // channel, and the listener ends when the sender goes.
  run_listener(CategoricalListener<Fuzzy>{std::move(receiver), {}, circuit, std::nullopt}, std::move(sender),
               {Message{Vector{0.5}, 1.0}, Message{Vector{0.6}, 2.0}},
               [](CategoricalListener<Fuzzy> r) { listen_categorical<Fuzzy>(std::move(r)); });
  EXPECT_EQ(value_of(circuit, 0), Vector{0.0});
  EXPECT_FALSE(last_time(circuit, 0).has_value());
}

// Messages a listener cannot apply: each is dropped with one line on
// standard error naming the listener (its channel, or its leaves when the
// record has none), nothing changes, and the circuit lock stays usable.
TEST(Listeners, AMessageTheCircuitRefusesIsDroppedWithoutPoisoningTheLock) {
  // Each case pairs one listener call with the single message it gets and the exact standard-error
  // line it must write.
  struct Case {
    const char* what;
    std::function<void(SharedCircuit<ProbGradient>, ChannelReceiver)> listen;
    Message message;
    std::string line;
  };
  const std::vector<Case> cases = {
      {"single leaf out of range",
       [](SharedCircuit<ProbGradient> c, ChannelReceiver r) {
         // Leaf 9 is out of range for the two leaves every case builds. With channel '/x' set, the
         // line names the channel.
         listen_leaf<ProbGradient>({std::move(r), std::move(c), 9, false, "/x"});
       },
       Message{Vector{0.5}, 1.0},
       "vemra: listener on channel '/x' dropped a message: leaf 9 does not exist in a circuit of 2 leaves\n"},
      {"single leaf out of range, no channel",
       [](SharedCircuit<ProbGradient> c, ChannelReceiver r) {
         listen_leaf<ProbGradient>({std::move(r), std::move(c), 9, false, std::nullopt});
       },
       Message{Vector{0.5}, 1.0},
       "vemra: listener of leaf 9 dropped a message: leaf 9 does not exist in a circuit of 2 leaves\n"},
      {"complement leaf out of range",
       [](SharedCircuit<ProbGradient> c, ChannelReceiver r) {
         // Leaf 0 exists and only leaf 9 is out of range. The checks below still find leaf 0
         // unwritten.
         listen_leaf_pair<ProbGradient>({std::move(r), std::move(c), 0, 9, std::nullopt});
       },
       Message{Vector{0.5}, 1.0},
       "vemra: listener of leaves 0, 9 dropped a message: leaf 9 does not exist in a circuit of 2 leaves\n"},
      {"a length the semiring refuses",
       [](SharedCircuit<ProbGradient> c, ChannelReceiver r) {
         // An empty channel name still counts as a channel. The empty message has zero values,
         // which a ProbGradient circuit of value_size 1 refuses.
         listen_leaf_pair<ProbGradient>({std::move(r), std::move(c), 0, 1, ""});
       },
       Message{Vector{}, 1.0},
       "vemra: listener on channel '' dropped a message: Leaf 0 ('a') cannot take 0 value(s): a ProbGradient "
       "circuit of value_size 1 takes at least 1\n"},
      {"a split message shorter than its leaves",
       [](SharedCircuit<ProbGradient> c, ChannelReceiver r) {
         // One value split over two leaves gives chunks of 1 / 2 = 0 values, so leaf 0 is the
         // first to refuse.
         listen_categorical<ProbGradient>({std::move(r), {0, 1}, std::move(c), "/sky"});
       },
       Message{Vector{0.5}, 1.0},
       "vemra: listener on channel '/sky' dropped a message: Leaf 0 ('a') cannot take 0 value(s): a ProbGradient "
       "circuit of value_size 1 takes at least 1\n"},
      {"a split leaf out of range",
       [](SharedCircuit<ProbGradient> c, ChannelReceiver r) {
         // Three values over three leaves give one each, which leaves 0 and 1 could take. Leaf 9
         // still gets the whole message refused.
         listen_categorical<ProbGradient>({std::move(r), {0, 1, 9}, std::move(c), std::nullopt});
       },
       Message{Vector{0.5, 0.5, 0.5}, 1.0},
       "vemra: listener of leaves 0, 1, 9 dropped a message: leaf 9 does not exist in a circuit of 2 leaves\n"},
  };
  for (const Case& c : cases) {
    // Each case gets a fresh circuit, with leaf 0 ('a') at 0.0 and leaf 1 ('-a') at 1.0. Any write
    // would then show as a changed value or a set time.
    SharedCircuit<ProbGradient> circuit = make_shared_circuit<ProbGradient>(1, 1e-3);
    {
      auto held = circuit->lock();
      held->leafs.push_back(make_leaf<ProbGradient>(Vector{0.0}, 0.0, "a", 0));
      held->leafs.push_back(make_leaf<ProbGradient>(Vector{1.0}, 0.0, "-a", 1));
    }
    auto [sender, receiver] = make_channel<Message>();
    // The message is queued before the listener starts, and stderr is captured before the thread
    // exists, so its line cannot be missed.
    sender.send(c.message);
    testing::internal::CaptureStderr();
    std::thread thread(c.listen, circuit, std::move(receiver));
    // Releasing the sender ends the listener once it has handled the one message.
    sender = ChannelSender();
    thread.join();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line) << c.what;
    // The refusal must not poison the lock, because the checks below lock the circuit again.
    ASSERT_FALSE(circuit->is_poisoned()) << c.what;
    auto held = circuit->lock();
    EXPECT_EQ(held->leafs[0].value, (Vector{0.0})) << c.what;
    EXPECT_EQ(held->leafs[1].value, (Vector{1.0})) << c.what;
    EXPECT_FALSE(held->leafs[0].tracker.last_time.has_value()) << c.what;
    EXPECT_FALSE(held->leafs[1].tracker.last_time.has_value()) << c.what;
  }
}

TEST(Listeners, AListenerKeepsApplyingAfterItDroppedAMessage) {
  // value_size 4 holds one cell: two values are refused, one is taken.
  SharedCircuit<CriticalExplanation> circuit = make_shared_circuit<CriticalExplanation>(4, 1e-3);
  {
    auto held = circuit->lock();
    held->leafs.push_back(make_leaf<CriticalExplanation>(Vector{0.0}, 0.0, "a", 0));
    held->leafs.push_back(make_leaf<CriticalExplanation>(Vector{1.0}, 0.0, "-a", 1));
  }
  auto [sender, receiver] = make_channel<Message>();
  testing::internal::CaptureStderr();
  // The thread owns its receiver and a copy of the circuit handle. The test keeps the sender so it
  // can pace the messages.
  std::thread thread([r = std::move(receiver), c = circuit]() mutable {
    listen_leaf_pair<CriticalExplanation>({std::move(r), std::move(c), 0, 1, "/a"});
  });
  // The refused message is taken on its own: the next one is sent only after
  // the listener has let go of it.
  const Vector refused{0.1, 0.2};
  sender.send(Message{refused, 1.0});
  // unique() turns true once no one but the test shares the refused values, so the listener has
  // taken and let go of that message. Without this wait, both messages could form one burst and
  // only the newest would be handled.
  const bool refused_taken = testing_support::eventually([&] { return refused.unique(); });
  sender.send(Message{Vector{0.3}, 2.0});
  // The sender stays alive while the test waits, so the listener is still running when leaf 0
  // shows time 2.0.
  const bool applied = testing_support::eventually([&] { return circuit->lock()->leafs[0].tracker.last_time == 2.0; });
  sender = ChannelSender();
  thread.join();
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(refused_taken);
  EXPECT_TRUE(applied);
  // One line, because only the two-value message was refused.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  auto held = circuit->lock();
  // The stored values are the semiring's encodings of 0.3 for leaf 0 and of 0.7 for leaf 1, at
  // value_size 4.
  EXPECT_EQ(held->leafs[0].value, encode_leaf_value<CriticalExplanation>(Vector{0.3}, 0, 4));
  EXPECT_EQ(held->leafs[1].value, encode_leaf_value<CriticalExplanation>(Vector{1.0 - 0.3}, 1, 4));
}

TEST(Listeners, APoisonedCircuitLockEndsTheListenerWithOneLine) {
  SharedCircuit<Fuzzy> circuit = fuzzy_circuit(1, 1);
  // Poisons the lock before the listener starts, so the listener's first attempt to lock fails.
  circuit->lock().release_poisoned();
  auto [sender, receiver] = make_channel<Message>();
  sender.send(Message{Vector{0.5}, 1.0});
  testing::internal::CaptureStderr();
  // The sender is still alive: only the failure can end the thread.
  std::thread thread([r = std::move(receiver), c = circuit]() mutable {
    listen_leaf<Fuzzy>({std::move(r), std::move(c), 0, false, std::nullopt});
  });
  thread.join();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find(CircuitCell<Fuzzy>::poisoned_message()), std::string::npos) << err;
  // The listener gave its circuit handle back even though it ended by failure.
  EXPECT_EQ(circuit.use_count(), 1);
}

// Every semiring's instance of the pair listener hands its leaves the
// encoding of the values and of their complement.
template <class S>
class PairListenerPerSemiring : public ::testing::Test {};
using Semirings = ::testing::Types<LogProb, MaxProduct, Fuzzy, Boolean, ProbGradient, CriticalExplanation>;
TYPED_TEST_SUITE(PairListenerPerSemiring, Semirings);

TYPED_TEST(PairListenerPerSemiring, EncodesBothLeaves) {
  using S = TypeParam;
  // CriticalExplanation gets value_size 4, as in the test above; every other semiring uses 1.
  const uint64_t width = std::is_same_v<S, CriticalExplanation> ? 4 : 1;
  SharedCircuit<S> circuit = make_shared_circuit<S>(width, 1e-3);
  {
    auto held = circuit->lock();
    held->leafs.push_back(make_leaf<S>(Vector{0.0}, 0.0, "a", 0));
    held->leafs.push_back(make_leaf<S>(Vector{0.0}, 0.0, "-a", 1));
  }
  auto [sender, receiver] = make_channel<Message>();
  // The message is queued before the thread starts and the sender is released right after. The
  // listener therefore handles this one message and ends before the checks.
  sender.send(Message{Vector{0.3}, 4.0});
  std::thread thread([r = std::move(receiver), c = circuit]() mutable {
    listen_leaf_pair<S>({std::move(r), std::move(c), 0, 1, std::nullopt});
  });
  sender = ChannelSender();
  thread.join();
  auto held = circuit->lock();
  // encode_leaf_value is given the leaf's index and the width, so each leaf is checked against its
  // own encoding.
  EXPECT_EQ(held->leafs[0].value, encode_leaf_value<S>(Vector{0.3}, 0, width));
  EXPECT_EQ(held->leafs[1].value, encode_leaf_value<S>(Vector{1.0 - 0.3}, 1, width));
  EXPECT_EQ(held->leafs[0].tracker.last_time, 4.0);
  EXPECT_EQ(held->leafs[1].tracker.last_time, 4.0);
}

}  // namespace
}  // namespace vemra

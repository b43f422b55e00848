// The channel manager: leaves, split listeners, stored senders, and the
// teardown of a compiled model.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "channels/channel_manager.h"
#include "listener_testing.h"

namespace vemra {
namespace {

using testing_support::eventually;

// Read under the circuit lock; tests poll it with eventually to learn that a listener thread has
// applied a message.
std::optional<double> last_time(const SharedCircuit<Fuzzy>& circuit, uint32_t leaf) {
  return circuit->lock()->leafs[leaf].tracker.last_time;
}

TEST(AddCircuitLeaf, AppendsLeavesInCallOrderAndChangesNothingElse) {
  SharedCircuit<LogProb> circuit = make_shared_circuit<LogProb>(2, 1e-3);
  // Indices follow call order from 0; the circuit and manager overloads append to the same list,
  // so the manager's leaf gets 2.
  EXPECT_EQ(add_circuit_leaf<LogProb>(circuit, "a", Vector{0.5, 0.25}), 0u);
  EXPECT_EQ(add_circuit_leaf<LogProb>(circuit, "-a", Vector{0.5, 0.75}), 1u);
  ChannelManager<LogProb> manager(circuit);
  EXPECT_EQ(add_circuit_leaf(manager, "b", Vector{1.0, 1.0}), 2u);
  auto held = circuit->lock();
  ASSERT_EQ(held->leafs.size(), 3u);
  EXPECT_EQ(held->leafs[1].name, "-a");
  EXPECT_EQ(held->leafs[1].index, 1u);
  // A LogProb leaf stores the logarithms of the values it was given.
  EXPECT_EQ(held->leafs[1].value, (Vector{std::log(0.5), std::log(0.75)}));
  EXPECT_EQ(held->leafs[2].update_frequency, 0.0);
  EXPECT_TRUE(held->leafs[2].dependents.empty());
  EXPECT_TRUE(held->pending.empty());
  EXPECT_TRUE(held->target_nodes.empty());
}

TEST(AddCircuitLeaf, AValueTheSemiringRefusesLeavesTheCircuitUsable) {
  SharedCircuit<ProbGradient> circuit = make_shared_circuit<ProbGradient>(1, 1e-3);
  // The refusal must not poison the circuit's lock, so a valid leaf can still be added and take
  // index 0.
  EXPECT_THROW(add_circuit_leaf<ProbGradient>(circuit, "a", Vector{}), InternalError);
  EXPECT_FALSE(circuit->is_poisoned());
  EXPECT_EQ(add_circuit_leaf<ProbGradient>(circuit, "a", Vector{0.5}), 0u);
}

TEST(ChannelSender, ReturnsCopiesOfTheStoredSender) {
  ChannelManager<Fuzzy> manager(make_shared_circuit<Fuzzy>(1, 1e-3));
  auto [stored, receiver] = make_channel<Message>();
  manager.channels.emplace("/x", stored);
  // A copy of the stored sender, tied to the same channel.
  EXPECT_TRUE(channel_sender(manager, "/x").same_channel(stored));
}

TEST(ChannelSender, AnUnknownNameGetsOneChannelWithoutReceiver) {
  ChannelManager<Fuzzy> manager(make_shared_circuit<Fuzzy>(1, 1e-3));
  // An unknown name stores a sender whose receiver is already gone; the second call finds that
  // stored sender.
  ChannelSender first = channel_sender(manager, "/density");
  ChannelSender second = channel_sender(manager, "/density");
  EXPECT_TRUE(first.same_channel(second));
  EXPECT_TRUE(manager.channels.at("/density").same_channel(first));
  EXPECT_TRUE(first.send(Message{Vector{1.0}, 0.0}).has_value());  // lost: nobody receives
  // send_values does not throw on such a channel, so writing to a channel with no listener does
  // not fail.
  EXPECT_NO_THROW(send_values(first, Vector{1.0}, std::nullopt));
}

TEST(SpawnCategoricalListener, FeedsTheLeavesFromTheChannelItStores) {
  SharedCircuit<Fuzzy> circuit = make_shared_circuit<Fuzzy>(1, 1e-3);
  ChannelManager<Fuzzy> manager(circuit);
  for (const char* name : {"c0", "c1"}) add_circuit_leaf(manager, name, Vector{0.0});
  // The index list maps message blocks to leaves: block 0 goes to leaf 1 and block 1 to leaf 0, as
  // the checks below show.
  spawn_categorical_listener(manager, {1, 0}, "/cat");
  ASSERT_EQ(manager.categorical_listeners.size(), 1u);
  EXPECT_EQ(manager.categorical_listeners[0].channel, "/cat");
  EXPECT_NE(manager.categorical_listeners[0].thread, nullptr);

  send_values(channel_sender(manager, "/cat"), Vector{0.25, 0.75}, 3.0);
  ASSERT_TRUE(eventually([&] { return last_time(circuit, 0) == 3.0; }));
  auto held = circuit->lock();
  EXPECT_EQ(held->leafs[1].value, Vector{0.25});
  EXPECT_EQ(held->leafs[0].value, Vector{0.75});
}

TEST(SpawnCategoricalListener, ReplacingAChannelEndsTheOldListenerOnceItsWritersAreGone) {
  SharedCircuit<Fuzzy> circuit = make_shared_circuit<Fuzzy>(1, 1e-3);
  ChannelManager<Fuzzy> manager(circuit);
  add_circuit_leaf(manager, "old", Vector{0.0});
  add_circuit_leaf(manager, "new", Vector{0.0});
  spawn_categorical_listener(manager, {0}, "/x");
  ChannelSender early_writer = channel_sender(manager, "/x");
  // Spawning again on /x stores a sender of a new channel; early_writer still feeds the first
  // listener.
  spawn_categorical_listener(manager, {1}, "/x");
  ChannelSender late_writer = channel_sender(manager, "/x");
  EXPECT_FALSE(early_writer.same_channel(late_writer));
  EXPECT_EQ(manager.categorical_listeners.size(), 2u);

  // Each writer reaches only its own listener.
  send_values(early_writer, Vector{0.4}, 1.0);
  send_values(late_writer, Vector{0.6}, 2.0);
  ASSERT_TRUE(eventually([&] { return last_time(circuit, 0) == 1.0 && last_time(circuit, 1) == 2.0; }));
  EXPECT_EQ(circuit->lock()->leafs[0].value, Vector{0.4});
  EXPECT_EQ(circuit->lock()->leafs[1].value, Vector{0.6});

  // Test + manager + two listeners hold the circuit; the old listener ends
  // with its last writer.
  EXPECT_EQ(circuit.use_count(), 4);
  // Dropping the only sender of the old channel disconnects it; its listener then ends and
  // releases the circuit, bringing the count to 3.
  early_writer = ChannelSender();
  EXPECT_TRUE(eventually([&] { return circuit.use_count() == 3; }));
}

TEST(SpawnListeners, PairAndSingleLeafListenersAreRecordedUnderTheirChannels) {
  SharedCircuit<Fuzzy> circuit = make_shared_circuit<Fuzzy>(1, 1e-3);
  ChannelManager<Fuzzy> manager(circuit);
  add_circuit_leaf(manager, "a", Vector{0.0});
  add_circuit_leaf(manager, "-a", Vector{1.0});
  // The pair listener writes v to leaf 0 and 1 − v to leaf 1, as the checks after the first send
  // show.
  spawn_pair_listener(manager, 0, 1, "/a");
  ChannelSender source_writer = channel_sender(manager, "/a");
  spawn_leaf_listener(manager, 1, true, "/a");  // Vemra.read on the source's channel
  // read replaced the stored sender, so read_writer reaches only the single-leaf listener.
  ChannelSender read_writer = channel_sender(manager, "/a");
  ASSERT_EQ(manager.pair_listeners.size(), 1u);
  ASSERT_EQ(manager.leaf_listeners.size(), 1u);
  EXPECT_EQ(manager.leaf_listeners[0].channel, "/a");

  send_values(source_writer, Vector{0.3}, 1.0);
  ASSERT_TRUE(eventually([&] { return last_time(circuit, 1) == 1.0; }));
  EXPECT_EQ(circuit->lock()->leafs[0].value, Vector{0.3});
  EXPECT_EQ(circuit->lock()->leafs[1].value, Vector{1.0 - 0.3});

  send_values(read_writer, Vector{0.9}, 2.0);  // inverted into leaf 1 only
  ASSERT_TRUE(eventually([&] { return last_time(circuit, 1) == 2.0; }));
  EXPECT_EQ(circuit->lock()->leafs[1].value, Vector{1.0 - 0.9});
  EXPECT_EQ(circuit->lock()->leafs[0].value, Vector{0.3});
}

TEST(ChannelManager, StopTimedWritersStopsThemAllAndEmptiesTheList) {
  ChannelManager<Fuzzy> manager(make_shared_circuit<Fuzzy>(1, 1e-3));
  std::vector<SharedVectorHandle> vectors;
  for (int i = 0; i < 3; ++i) {
    vectors.push_back(std::make_shared<SharedVectorCell>(Vector{1.0}));
    // /t has no listener, so what these writers send is lost; the test looks only at how they
    // stop.
    manager.timed_writers.emplace_back(channel_sender(manager, "/t"), vectors.back(), 1000.0);
    start_timed_writer(manager.timed_writers.back());
  }
  stop_timed_writers(manager);
  EXPECT_TRUE(manager.timed_writers.empty());
  // A use count of 1 shows that each stopped writer released its shared vector.
  for (const auto& v : vectors) EXPECT_EQ(v.use_count(), 1);
  EXPECT_NO_THROW(stop_timed_writers(manager));  // the second call finds nothing
}

TEST(ChannelManager, StopTimedWritersReportsAFailedWriterAfterStoppingTheRest) {
  ChannelManager<Fuzzy> manager(make_shared_circuit<Fuzzy>(1, 1e-3));
  auto bad = std::make_shared<SharedVectorCell>(Vector{1.0});
  // The poisoned lock is what makes this writer's thread end in failure.
  bad->lock().release_poisoned();
  auto good = std::make_shared<SharedVectorCell>(Vector{1.0});
  // Whatever the failing writer prints to stderr is captured and discarded.
  testing::internal::CaptureStderr();
  manager.timed_writers.emplace_back(channel_sender(manager, "/t"), bad, 1000.0);
  manager.timed_writers.emplace_back(channel_sender(manager, "/t"), good, 1000.0);
  for (TimedWriter& w : manager.timed_writers) start_timed_writer(w);
  // The failure is raised only after every writer is stopped: the list is empty and the good
  // writer has released its vector.
  EXPECT_THROW(stop_timed_writers(manager), InternalError);
  testing::internal::GetCapturedStderr();
  EXPECT_TRUE(manager.timed_writers.empty());
  EXPECT_EQ(good.use_count(), 1);
}

}  // namespace
}  // namespace vemra

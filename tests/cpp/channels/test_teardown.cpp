// The teardown of a compiled model: its fields in order, the timed writers
// stopped and joined before anything else of the manager goes, listeners
// left to end on their own.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "channels/channel_manager.h"
#include "listener_testing.h"

namespace vemra {
namespace {

using testing_support::eventually;

// Runs a check when released, so a test sees the state of the model at the
// moment each field goes.
struct Probe {
  explicit Probe(std::function<void()> check) : on_release(std::move(check)) {}
  Probe(const Probe&) = delete;
  Probe& operator=(const Probe&) = delete;
  ~Probe() { on_release(); }
  std::function<void()> on_release;
};
using Probes = std::vector<std::shared_ptr<Probe>>;

// Stands in for the compiled model: the fields the teardown releases.
struct TestModel {
  Probes rules, sources, categorical_sources, targets;
  ChannelManager<Fuzzy> manager;
  std::map<std::string, Probes> threshold_registry;
  std::map<std::string, std::vector<std::string>> parameter_groups;
  uint64_t value_size = 1;
};

TEST(DropCompiledModel, ReleasesTheFieldsInOrderAndStopsTimedWritersFirst) {
  SharedCircuit<Fuzzy> circuit = make_shared_circuit<Fuzzy>(1, 1e-3);
  std::weak_ptr<CircuitCell<Fuzzy>> watched = circuit;
  TestModel model{{}, {}, {}, {}, ChannelManager<Fuzzy>(std::move(circuit)), {}, {}, 1};
  add_circuit_leaf(model.manager, "a", Vector{0.0});
  add_circuit_leaf(model.manager, "-a", Vector{1.0});
  spawn_pair_listener(model.manager, 0, 1, "/a");
  spawn_categorical_listener(model.manager, {0}, "/c");
  std::vector<SharedVectorHandle> vectors;
  for (int i = 0; i < 3; ++i) {
    vectors.push_back(std::make_shared<SharedVectorCell>(Vector{0.1 * (i + 1)}));
    model.manager.timed_writers.emplace_back(channel_sender(model.manager, "/a"), vectors.back(), 200.0);
    start_timed_writer(model.manager.timed_writers.back());
  }
  auto writers_running = [&] {
    for (const auto& v : vectors)
      if (v.use_count() != 3) return false;  // test, writer, writer thread
    return true;
  };
  auto writers_gone = [&] {
    for (const auto& v : vectors)
      if (v.use_count() != 1) return false;
    return true;
  };

  std::vector<std::string> order;
  auto probe = [&](const char* name, std::function<void()> check) {
    return std::make_shared<Probe>([&order, name, check] {
      order.push_back(name);
      check();
    });
  };
  model.rules.push_back(probe("rules", [&] {
    EXPECT_TRUE(writers_running());
    EXPECT_TRUE(model.manager.circuit != nullptr);
  }));
  model.sources.push_back(probe("sources", [&] { EXPECT_TRUE(model.rules.empty()); }));
  model.categorical_sources.push_back(probe("categorical_sources", [] {}));
  model.targets.push_back(probe("targets", [&] { EXPECT_TRUE(writers_running()); }));
  model.threshold_registry["/n"].push_back(probe("threshold_registry", [&] {
    EXPECT_TRUE(writers_gone());
    EXPECT_TRUE(model.manager.timed_writers.empty());
    EXPECT_EQ(model.manager.circuit, nullptr);
    EXPECT_TRUE(model.manager.pair_listeners.empty());
    EXPECT_TRUE(model.manager.categorical_listeners.empty());
    EXPECT_TRUE(model.manager.channels.empty());
  }));
  model.parameter_groups["g#1"] = {"r_cause_0"};

  drop_compiled_model(model);
  EXPECT_EQ(order, (std::vector<std::string>{"rules", "sources", "categorical_sources", "targets",
                                             "threshold_registry"}));
  EXPECT_TRUE(model.parameter_groups.empty());
  // No writer object is left: every listener ends and the circuit goes with the last.
  EXPECT_TRUE(eventually([&] { return watched.expired(); }));
}

// Within the manager: the three timed writers stopped and joined in creation
// order, then the circuit handle, the leaf, pair and split listener handles,
// and the stored senders last. Each part records its release; the senders'
// release shows as the disconnect of a channel whose receiver the test holds.
TEST(DropCompiledModel, TheManagerStopsWritersInCreationOrderBeforeReleasingItsOtherParts) {
  std::mutex mutex;
  std::vector<std::string> order;
  auto record = [&](std::string what) {
    std::lock_guard<std::mutex> hold(mutex);
    order.push_back(std::move(what));
  };

  // A handle of its own for the manager, so its release is seen even though
  // the test keeps the circuit.
  SharedCircuit<Fuzzy> circuit = make_shared_circuit<Fuzzy>(1, 1e-3);
  SharedCircuit<Fuzzy> manager_handle(circuit.get(), [&](CircuitCell<Fuzzy>*) { record("circuit"); });
  TestModel model{{}, {}, {}, {}, ChannelManager<Fuzzy>(std::move(manager_handle)), {}, {}, 1};

  auto [stored, receiver] = make_channel<Message>();
  model.manager.channels.emplace("/c", std::move(stored));
  auto channel_open = [&receiver = receiver] {
    while (receiver.try_recv().ok()) {
    }
    return receiver.recv_until(MonotonicClock::now()).error() == RecvError::Timeout;
  };
  auto listener = [&](const char* name) {
    return ListenerEntry{name, ListenerHandle(new ListenerThread{}, [&record, &channel_open, name](const ListenerThread* t) {
                           record(channel_open() ? name : "channels before listeners");
                           delete t;
                         })};
  };
  model.manager.leaf_listeners.push_back(listener("leaf"));
  model.manager.pair_listeners.push_back(listener("pair"));
  model.manager.categorical_listeners.push_back(listener("categorical"));

  for (int i = 0; i < 3; ++i) {
    const std::string name = "writer " + std::to_string(i);
    // The last holder of the vector is the writer itself once its thread is joined.
    SharedVectorHandle vector(new SharedVectorCell(Vector{1.0}), [&record, name](SharedVectorCell* cell) {
      record(name);
      delete cell;
    });
    model.manager.timed_writers.emplace_back(channel_sender(model.manager, "/c"), std::move(vector), 200.0);
    start_timed_writer(model.manager.timed_writers.back());
  }

  drop_compiled_model(model);
  EXPECT_EQ(order, (std::vector<std::string>{"writer 0", "writer 1", "writer 2", "circuit", "leaf", "pair",
                                             "categorical"}));
  EXPECT_TRUE(model.manager.timed_writers.empty());
  EXPECT_FALSE(channel_open());  // the stored sender went last
}

TEST(DropCompiledModel, AWriterThatOutlivesItsModelKeepsItsListenerAndTheCircuit) {
  SharedCircuit<Fuzzy> circuit = make_shared_circuit<Fuzzy>(1, 1e-3);
  std::weak_ptr<CircuitCell<Fuzzy>> watched = circuit;
  auto model = std::make_unique<TestModel>(
      TestModel{{}, {}, {}, {}, ChannelManager<Fuzzy>(std::move(circuit)), {}, {}, 1});
  add_circuit_leaf(model->manager, "a", Vector{0.0});
  add_circuit_leaf(model->manager, "-a", Vector{1.0});
  add_circuit_leaf(model->manager, "b", Vector{0.0});
  add_circuit_leaf(model->manager, "-b", Vector{1.0});
  spawn_pair_listener(model->manager, 0, 1, "/a");
  spawn_pair_listener(model->manager, 2, 3, "/b");
  ChannelSender writer = channel_sender(model->manager, "/a");

  drop_compiled_model(*model);
  model.reset();
  // The /b listener ends; the /a listener still holds the circuit.
  ASSERT_TRUE(eventually([&] { return watched.use_count() == 1; }));

  send_values(writer, Vector{0.8}, 9.0);
  ASSERT_TRUE(eventually([&] {
    SharedCircuit<Fuzzy> alive = watched.lock();
    return alive && alive->lock()->leafs[1].tracker.last_time == 9.0;
  }));
  {
    SharedCircuit<Fuzzy> alive = watched.lock();
    ASSERT_NE(alive, nullptr);
    EXPECT_EQ(alive->lock()->leafs[0].value, Vector{0.8});
  }
  writer = ChannelSender();
  EXPECT_TRUE(eventually([&] { return watched.expired(); }));
}

TEST(DropCompiledModel, NeverThrowsAndReportsAWriterThatCannotBeJoined) {
  SharedCircuit<Fuzzy> circuit = make_shared_circuit<Fuzzy>(1, 1e-3);
  TestModel model{{}, {}, {}, {}, ChannelManager<Fuzzy>(circuit), {}, {}, 1};
  auto bad = std::make_shared<SharedVectorCell>(Vector{1.0});
  bad->lock().release_poisoned();
  auto good = std::make_shared<SharedVectorCell>(Vector{1.0});
  testing::internal::CaptureStderr();
  model.manager.timed_writers.emplace_back(channel_sender(model.manager, "/t"), bad, 1000.0);
  model.manager.timed_writers.emplace_back(channel_sender(model.manager, "/t"), good, 1000.0);
  for (TimedWriter& w : model.manager.timed_writers) start_timed_writer(w);
  drop_compiled_model(model);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Could not join with writer thread!"), std::string::npos) << err;
  EXPECT_EQ(good.use_count(), 1);
  EXPECT_EQ(bad.use_count(), 1);
  EXPECT_EQ(circuit.use_count(), 1);
  EXPECT_TRUE(model.manager.channels.empty());
}

TEST(ChannelManager, DestroyingAManagerTearsItDownInTheSameOrder) {
  auto vector = std::make_shared<SharedVectorCell>(Vector{1.0});
  SharedCircuit<Fuzzy> circuit = make_shared_circuit<Fuzzy>(1, 1e-3);
  {
    ChannelManager<Fuzzy> manager(circuit);
    manager.timed_writers.emplace_back(channel_sender(manager, "/t"), vector, 1000.0);
    start_timed_writer(manager.timed_writers.back());
  }
  EXPECT_EQ(vector.use_count(), 1);
  EXPECT_EQ(circuit.use_count(), 1);
}

}  // namespace
}  // namespace vemra

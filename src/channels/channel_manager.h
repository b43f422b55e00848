#pragma once
// The live plumbing of a compiled model: its channels by name, the handles of
// its listener threads, its timed writers and the shared handle of its
// circuit, with the model's teardown.
//
// The manager has no lock of its own: the compiler uses it alone while
// compiling, and afterwards the runtime lock guards it.
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "channels/listeners.h"
#include "channels/message.h"
#include "channels/threads.h"
#include "channels/timed_writer.h"
#include "circuit/errors.h"
#include "circuit/leaf.h"
#include "circuit/reactive_circuit.h"
#include "circuit/vector.h"

namespace vemra {

// A started listener thread. Listener threads are detached as soon as they
// run and are never joined; the handle only records which thread it was.
struct ListenerThread {
  std::thread::id id;
};
using ListenerHandle = std::shared_ptr<const ListenerThread>;

struct ListenerEntry {
  std::string channel;
  ListenerHandle thread;
};

template <class S>
struct ChannelManager {
  SharedCircuit<S> circuit;
  std::vector<ListenerEntry> leaf_listeners;
  std::vector<ListenerEntry> pair_listeners;
  std::vector<ListenerEntry> categorical_listeners;
  std::vector<TimedWriter> timed_writers;  // creation order
  std::unordered_map<std::string, ChannelSender> channels;
  // For each channel whose stored sender has a listener: how many leaves
  // that listener splits one message over (1 unless it is a split listener).
  std::unordered_map<std::string, size_t> message_blocks;

  explicit ChannelManager(SharedCircuit<S> model_circuit) : circuit(std::move(model_circuit)) {}
  ChannelManager(ChannelManager&&) noexcept = default;
  ChannelManager& operator=(ChannelManager&&) = delete;
  ChannelManager(const ChannelManager&) = delete;
  ChannelManager& operator=(const ChannelManager&) = delete;
  // Member destruction runs in reverse order, which would release the stored
  // senders before the timed writers are stopped: tear down explicitly.
  ~ChannelManager() { teardown(); }

  // Releases everything in the model's teardown order; never throws. A
  // timed writer that cannot be joined is reported on standard error and the
  // teardown carries on. Safe to call again (it finds everything released).
  void teardown() noexcept;
};

// The largest number of leaves a circuit may hold: the index of a new leaf
// plus one must stay below the largest unsigned 32-bit value.
inline constexpr uint64_t kLeafLimit = std::numeric_limits<uint32_t>::max() - 1;  // 4294967294

// Appends a leaf made from `probabilities` (x0 0.0) to the circuit under its
// lock and returns its index. Nothing else of the circuit changes. At the
// leaf limit, or for a value the semiring refuses, it throws InternalError
// and leaves the circuit (and its lock) as they were.
template <class S>
uint32_t add_circuit_leaf(const SharedCircuit<S>& circuit, std::string name, Vector probabilities) {
  auto guard = circuit->lock();
  ReactiveCircuit<S>& c = *guard;
  const uint64_t index = c.leafs.size();
  if (index >= kLeafLimit) {
    guard.release_clean();
    throw InternalError(fmt::format("leaf limit reached: a circuit holds at most {} leaves", kLeafLimit));
  }
  try {
    c.leafs.push_back(make_leaf<S>(std::move(probabilities), 0.0, std::move(name), index));
  } catch (...) {
    // A value the semiring refuses (or exhausted memory) fails before the
    // append: the circuit is unchanged, so its lock stays usable.
    guard.release_clean();
    throw;
  }
  return static_cast<uint32_t>(index);
}

template <class S>
uint32_t add_circuit_leaf(ChannelManager<S>& manager, std::string name, Vector probabilities) {
  return add_circuit_leaf<S>(manager.circuit, std::move(name), std::move(probabilities));
}

namespace manager_detail {

// Starts `body` on a new thread and detaches it.
template <class F>
ListenerHandle spawn_detached(F&& body) {
  auto handle = std::make_shared<ListenerThread>();
  std::thread thread = spawn_thread(std::forward<F>(body));
  handle->id = thread.get_id();
  thread.detach();
  return handle;
}

// Opens a new channel whose sender is stored under `channel` (a sender
// stored there before is released), starts `body` on a detached thread with
// the record that `make_record` builds from the receiver and a copy of the
// circuit handle, and appends the thread to `entries`. When the thread cannot
// be started, the new sender stays stored without a receiver and nothing is
// appended.
template <class S, class MakeRecord, class Record>
void spawn_listener(ChannelManager<S>& manager, std::vector<ListenerEntry>& entries, const std::string& channel,
                    size_t blocks, MakeRecord make_record, void (*body)(Record)) {
  auto [sender, receiver] = make_channel<Message>();
  manager.channels.insert_or_assign(channel, std::move(sender));
  manager.message_blocks.insert_or_assign(channel, blocks);
  Record record = make_record(std::move(receiver), manager.circuit);
  ListenerHandle handle = spawn_detached([record = std::move(record), body]() mutable { body(std::move(record)); });
  entries.push_back(ListenerEntry{channel, std::move(handle)});
}

}  // namespace manager_detail

// A split listener on a fresh channel stored under `channel` (a categorical
// source, or a compared Density or Number source); its thread hands out the
// chunks of each message to `leaves` in order.
template <class S>
void spawn_categorical_listener(ChannelManager<S>& manager, std::vector<uint32_t> leaves, const std::string& channel) {
  const size_t blocks = leaves.size();
  manager_detail::spawn_listener(
      manager, manager.categorical_listeners, channel, blocks,
      [&](ChannelReceiver receiver, SharedCircuit<S> circuit) {
        return CategoricalListener<S>{std::move(receiver), std::move(leaves), std::move(circuit), channel};
      },
      &listen_categorical<S>);
}

// A pair listener on a fresh channel stored under `channel` (the set-up of a
// Probability or Boolean source).
template <class S>
void spawn_pair_listener(ChannelManager<S>& manager, uint32_t leaf, uint32_t complement_leaf, const std::string& channel) {
  manager_detail::spawn_listener(
      manager, manager.pair_listeners, channel, 1,
      [&](ChannelReceiver receiver, SharedCircuit<S> circuit) {
        return LeafPairListener<S>{std::move(receiver), std::move(circuit), leaf, complement_leaf, channel};
      },
      &listen_leaf_pair<S>);
}

// A single-leaf listener on a fresh channel stored under `channel`
// (Vemra.read). The leaf index is not checked here: a message for a leaf that
// does not exist is dropped by the listener.
template <class S>
void spawn_leaf_listener(ChannelManager<S>& manager, uint32_t leaf, bool invert, const std::string& channel) {
  manager_detail::spawn_listener(
      manager, manager.leaf_listeners, channel, 1,
      [&](ChannelReceiver receiver, SharedCircuit<S> circuit) {
        return LeafListener<S>{std::move(receiver), std::move(circuit), leaf, invert, channel};
      },
      &listen_leaf<S>);
}

// A copy of the sender stored under `channel`. When there is none, a new
// channel's sender is stored and its receiver discarded at once, so what is
// sent on it is lost; later calls return copies of that same sender.
template <class S>
ChannelSender channel_sender(ChannelManager<S>& manager, const std::string& channel) {
  auto found = manager.channels.find(channel);
  if (found != manager.channels.end()) return found->second;
  auto [sender, receiver] = make_channel<Message>();
  auto stored = manager.channels.emplace(channel, std::move(sender)).first;
  return stored->second;
}

// How many leaves the listener of the sender stored under `channel` splits
// one message over: the number of its leaves for a split listener, else 1
// (also when nothing listens).
template <class S>
size_t blocks_per_message(const ChannelManager<S>& manager, const std::string& channel) {
  auto found = manager.message_blocks.find(channel);
  return found == manager.message_blocks.end() ? 1 : found->second;
}

// Vemra.stop_timed_writers: takes every timed writer out of the list and
// stops and joins each in creation order. When any could not be joined,
// throws InternalError "Could not join with writer thread!" after all of them
// were stopped and released.
template <class S>
void stop_timed_writers(ChannelManager<S>& manager) {
  if (stop_all_timed_writers(manager.timed_writers) > 0) throw InternalError("Could not join with writer thread!");
}

template <class S>
void ChannelManager<S>::teardown() noexcept {
  // a. Stop and join the timed writers in creation order, before anything
  //    they send to or read from is released.
  const size_t failed = stop_all_timed_writers(timed_writers);
  for (size_t i = 0; i < failed; ++i) report_line("Could not join with writer thread!");
  // b. The circuit handle; listener threads keep their own copies.
  circuit.reset();
  // c. The listener handles; no listener is joined or told to stop.
  std::vector<ListenerEntry>().swap(leaf_listeners);
  std::vector<ListenerEntry>().swap(pair_listeners);
  std::vector<ListenerEntry>().swap(categorical_listeners);
  // d. The (now empty) timed-writer list.
  std::vector<TimedWriter>().swap(timed_writers);
  // e. The stored senders: a listener whose channel has no other sender left
  //    ends at its next receive.
  std::unordered_map<std::string, ChannelSender>().swap(channels);
  std::unordered_map<std::string, size_t>().swap(message_blocks);
}

namespace teardown_detail {
template <class T>
void release(T& field) noexcept {
  T gone = std::move(field);
  field = T();
}
}  // namespace teardown_detail

// The teardown of a compiled model, for any model type with the fields
// rules, sources, categorical_sources, targets, manager (a ChannelManager),
// threshold_registry and parameter_groups. Releases them in exactly that
// order (the manager's timed writers stopped and joined first of all its
// parts); never throws. Afterwards every field is empty, so destroying the
// model releases nothing more.
template <class Model>
void drop_compiled_model(Model& model) noexcept {
  teardown_detail::release(model.rules);
  teardown_detail::release(model.sources);
  teardown_detail::release(model.categorical_sources);
  teardown_detail::release(model.targets);
  model.manager.teardown();
  teardown_detail::release(model.threshold_registry);
  teardown_detail::release(model.parameter_groups);
}

}  // namespace vemra

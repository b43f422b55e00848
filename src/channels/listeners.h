#pragma once
// Listener threads: each connects one channel to the circuit. It waits for
// messages, keeps only the newest of those waiting, and applies it to one
// leaf, to a leaf and its complement, or split over several leaves, through
// update_leaf under the circuit lock. Nothing is evaluated here.
//
// A listener ends when every sender of its channel is gone and its queue is
// empty; until then its circuit handle keeps the circuit alive. A message the
// circuit cannot take (a leaf index out of range, a length the circuit cannot
// read, a split message whose blocks are such a length) is dropped; nothing
// of it is applied and the circuit lock stays usable, so one bad write does
// not disable the model. Drops are reported on standard error at most once a
// second per listener, with their count, naming the listener's channel (or,
// for a record made without one, its leaves). Any other failure (the lock found
// poisoned by another holder, exhausted memory) ends the thread with one
// line on standard error.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "channels/drop_report.h"
#include "channels/message.h"
#include "channels/threads.h"
#include "circuit/errors.h"
#include "circuit/reactive_circuit.h"
#include "circuit/vector.h"

namespace vemra {

template <class S>
struct LeafListener {
  ChannelReceiver receiver;
  SharedCircuit<S> circuit;
  uint32_t leaf = 0;
  bool invert = false;  // the leaf receives 1 - value
  std::optional<std::string> channel;  // named in drop reports
};

template <class S>
struct LeafPairListener {
  ChannelReceiver receiver;
  SharedCircuit<S> circuit;
  uint32_t leaf = 0;             // receives the values
  uint32_t complement_leaf = 0;  // receives 1 - values
  std::optional<std::string> channel;  // named in drop reports
};

template <class S>
struct CategoricalListener {
  ChannelReceiver receiver;
  std::vector<uint32_t> leaves;  // one per category (or interval), in order
  SharedCircuit<S> circuit;
  std::optional<std::string> channel;  // named in drop reports
};

// 1 - v element by element (NaN stays NaN), in storage of its own.
Vector complement_values(const Vector& values);

namespace listener_detail {

// Runs `apply` on the circuit under its lock. Every check of a message comes
// before its first update_leaf (check_leaf_update), so a refusal leaves the
// circuit as it was: the lock is given back unpoisoned and the message is
// dropped and counted in `drops`. Any other failure ends the listener.
template <class S, class Apply>
void apply_under_lock(CircuitCell<S>& cell, DropReport& drops, Apply&& apply) {
  auto guard = cell.lock();
  try {
    release_clean_on_refusal(guard, [&] { std::forward<Apply>(apply)(*guard); });
  } catch (const RefusedInput& e) {
    drops.dropped(e.what());
  }
}

// The loop every listener runs: newest message, apply, again, until the
// channel is disconnected and drained.
template <class Apply>
void listen(ChannelReceiver& receiver, Apply&& apply) {
  for (Received<Message> got = receiver.recv_newest(); got.ok(); got = receiver.recv_newest()) {
    apply(std::move(*got));
  }
}

template <class S>
void run_leaf(LeafListener<S>& record) {
  DropReport drops(listener_label(record.channel, {&record.leaf, 1}));
  listen(record.receiver, [&](Message message) {
    Vector values = record.invert ? complement_values(message.values) : message.values;
    message.values = Vector();  // the received storage goes before the lock is taken
    apply_under_lock<S>(*record.circuit, drops, [&](ReactiveCircuit<S>& circuit) {
      circuit.update_leaf(record.leaf, std::move(values), message.timestamp);
    });
  });
}

template <class S>
void run_leaf_pair(LeafPairListener<S>& record) {
  const uint32_t leaves[] = {record.leaf, record.complement_leaf};
  DropReport drops(listener_label(record.channel, leaves));
  listen(record.receiver, [&](Message message) {
    Vector complement = complement_values(message.values);
    apply_under_lock<S>(*record.circuit, drops, [&](ReactiveCircuit<S>& circuit) {
      // Both leaves change within one hold, or neither.
      check_leaf_update(circuit, record.leaf, message.values.size());
      check_leaf_update(circuit, record.complement_leaf, complement.size());
      circuit.update_leaf(record.leaf, std::move(message.values), message.timestamp);
      circuit.update_leaf(record.complement_leaf, std::move(complement), message.timestamp);
    });
  });
}

template <class S>
void run_categorical(CategoricalListener<S>& record) {
  DropReport drops(listener_label(record.channel, record.leaves));
  listen(record.receiver, [&](Message message) {
    const size_t n = record.leaves.size();
    if (n == 0) return;
    // Blocks of `chunk` values, one per leaf in order; a remainder is unused.
    const size_t chunk = message.values.size() / n;
    apply_under_lock<S>(*record.circuit, drops, [&](ReactiveCircuit<S>& circuit) {
      for (uint32_t leaf : record.leaves) check_leaf_update(circuit, leaf, chunk);
      for (size_t k = 0; k < n; ++k) {
        Vector block(message.values.data() + k * chunk, chunk);
        circuit.update_leaf(record.leaves[k], std::move(block), message.timestamp);
      }
    });
  });
}

// Runs a listener to its end, then releases its receiver and its circuit
// handle, in that order.
template <class Record, class Run>
void run_to_end(Record& record, Run run) {
  run_guarded([&] { run(record); });
  record.receiver = ChannelReceiver();
  record.circuit.reset();
}

}  // namespace listener_detail

// Thread bodies: each takes its record over and returns when the channel is
// disconnected and drained (or after a failure it reported).
template <class S>
void listen_leaf(LeafListener<S> record) {
  listener_detail::run_to_end(record, listener_detail::run_leaf<S>);
}

template <class S>
void listen_leaf_pair(LeafPairListener<S> record) {
  listener_detail::run_to_end(record, listener_detail::run_leaf_pair<S>);
}

template <class S>
void listen_categorical(CategoricalListener<S> record) {
  listener_detail::run_to_end(record, listener_detail::run_categorical<S>);
}

}  // namespace vemra

#pragma once
// Listener threads: each connects one channel to the circuit. It waits for
// messages, keeps only the newest of those waiting, and applies it to one
// leaf, to a leaf and its complement, or split over several leaves, through
// update_leaf under the circuit lock. Nothing is evaluated here.
//
// A listener ends when every sender of its channel is gone and its queue is
// empty; until then its circuit handle keeps the circuit alive. A message the
// circuit cannot take (a leaf index out of range, a length the semiring
// refuses, a split message shorter than its leaf list) is dropped with one
// line on standard error; nothing of it is applied and the circuit lock stays
// usable, so one bad write does not disable the model. Any other failure
// (the lock found poisoned by another holder, exhausted memory) ends the
// thread with one line on standard error.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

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
};

template <class S>
struct LeafPairListener {
  ChannelReceiver receiver;
  SharedCircuit<S> circuit;
  uint32_t leaf = 0;             // receives the values
  uint32_t complement_leaf = 0;  // receives 1 - values
};

template <class S>
struct CategoricalListener {
  ChannelReceiver receiver;
  std::vector<uint32_t> leaves;  // one per category (or interval), in order
  SharedCircuit<S> circuit;
};

// 1 - v element by element (NaN stays NaN), in storage of its own.
Vector complement_values(const Vector& values);

namespace listener_detail {

// A message the circuit cannot take: dropped, reported, nothing changed.
struct RefusedMessage : InternalError {
  using InternalError::InternalError;
};

template <class S>
void require_leaf(const ReactiveCircuit<S>& circuit, uint32_t leaf) {
  if (leaf >= circuit.leafs.size())
    throw RefusedMessage(fmt::format("leaf {} does not exist in a circuit of {} leaves", leaf, circuit.leafs.size()));
}

// Runs `apply` on the circuit under its lock. update_leaf refuses a value
// before changing anything, and every check of a message comes before its
// first update, so a refusal leaves the circuit as it was: the lock is given
// back unpoisoned and the message dropped.
template <class S, class Apply>
void apply_under_lock(CircuitCell<S>& cell, Apply&& apply) {
  auto guard = cell.lock();
  try {
    std::forward<Apply>(apply)(*guard);
  } catch (const InternalError& e) {
    guard.release_clean();
    report_line(std::string("listener dropped a message: ") + e.what());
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
  listen(record.receiver, [&](Message message) {
    Vector values = record.invert ? complement_values(message.values) : message.values;
    message.values = Vector();  // the received storage goes before the lock is taken
    apply_under_lock<S>(*record.circuit, [&](ReactiveCircuit<S>& circuit) {
      require_leaf(circuit, record.leaf);
      circuit.update_leaf(record.leaf, std::move(values), message.timestamp);
    });
  });
}

template <class S>
void run_leaf_pair(LeafPairListener<S>& record) {
  listen(record.receiver, [&](Message message) {
    Vector complement = complement_values(message.values);
    apply_under_lock<S>(*record.circuit, [&](ReactiveCircuit<S>& circuit) {
      require_leaf(circuit, record.leaf);
      require_leaf(circuit, record.complement_leaf);
      // Both leaves change within one hold. The two values have one length,
      // so a length refused is refused for the first leaf, before any change.
      circuit.update_leaf(record.leaf, std::move(message.values), message.timestamp);
      circuit.update_leaf(record.complement_leaf, std::move(complement), message.timestamp);
    });
  });
}

template <class S>
void run_categorical(CategoricalListener<S>& record) {
  listen(record.receiver, [&](Message message) {
    const size_t n = record.leaves.size();
    if (n == 0) return;
    if (message.values.size() < n) {
      report_line(fmt::format("listener dropped a message: {} values cannot fill {} leaves",
                              message.values.size(), n));
      return;
    }
    // Blocks of `chunk` values, one per leaf in order; a remainder is unused.
    const size_t chunk = message.values.size() / n;
    apply_under_lock<S>(*record.circuit, [&](ReactiveCircuit<S>& circuit) {
      for (uint32_t leaf : record.leaves) require_leaf(circuit, leaf);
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

#pragma once
// Shared helpers of the compiler tests: compiling with a width each
// semiring accepts, reading leaves back, and waiting for listener threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "circuit/leaf.h"
#include "circuit/semiring.h"
#include "language/vemra/compile_model.h"

namespace vemra::testing {

using AllSemiringTypes = ::testing::Types<LogProb, MaxProduct, Fuzzy, Boolean, ProbGradient, CriticalExplanation>;

// A batch width the semiring accepts, wider than 1 where it may be.
template <class S>
constexpr uint64_t kWidth = S::kind == SemiringKind::ProbGradient          ? 1
                            : S::kind == SemiringKind::CriticalExplanation ? 8
                                                                           : 3;

// Number of batch slots (cells) in a value of width kWidth.
template <class S>
constexpr size_t kSlots = S::kind == SemiringKind::CriticalExplanation ? kWidth<S> / 4 : kWidth<S>;

template <class S>
CompiledModel<S> compile_ok(const std::string& text, uint64_t value_size = kWidth<S>,
                            std::optional<uint64_t> max_models = std::nullopt, bool verbose = false) {
  Expected<CompiledModel<S>> compiled = compile_model<S>(text, value_size, 1e-3, verbose, max_models);
  if (!compiled) throw std::runtime_error("compile failed: " + compiled.error());
  return std::move(compiled).value();
}

template <class S>
std::vector<std::string> leaf_names(const CompiledModel<S>& model) {
  auto circuit = model.manager.circuit->lock();
  std::vector<std::string> names;
  for (const Leaf<S>& leaf : circuit->leafs) names.push_back(leaf.name);
  return names;
}

// The probability of every batch slot of a leaf, read back from the
// semiring's encoding (the first block of a CriticalExplanation value,
// element 0 of a ProbGradient value).
template <class S>
std::vector<double> slot_probabilities(const Leaf<S>& leaf) {
  const Vector p = leaf_probabilities<S>(leaf);
  size_t n = p.size();
  if constexpr (S::kind == SemiringKind::CriticalExplanation) n = p.size() / 4;
  if constexpr (S::kind == SemiringKind::ProbGradient) n = p.empty() ? 0 : 1;
  return std::vector<double>(p.begin(), p.begin() + n);
}

template <class S>
std::vector<double> slot_probabilities(const CompiledModel<S>& model, size_t leaf) {
  auto circuit = model.manager.circuit->lock();
  return slot_probabilities<S>(circuit->leafs.at(leaf));
}

// What a cause leaf of probability p reads back as. The compiler makes the
// pair in the semiring's encoding, reads each leaf back to probabilities and
// registers that, which encodes it once more; the test reads it back again.
// Boolean keeps only whether p is above 0.
template <class S>
double encoded(double p) {
  if constexpr (S::kind == SemiringKind::Boolean) {
    return p > 0 ? 1.0 : 0.0;
  } else if constexpr (S::log_domain) {
    return std::exp(std::log(std::exp(std::log(p))));
  } else {
    return p;
  }
}

// The same trip for the complement leaf of p. The log semirings complement
// through the log value, -expm1(ln p), which is not always 1 - p to the bit
// (for 0.3 it is one unit in the last place above).
template <class S>
double complement_of(double p) {
  if constexpr (S::kind == SemiringKind::Boolean) {
    return p > 0 ? 0.0 : 1.0;
  } else if constexpr (S::log_domain) {
    const double read_back = std::exp(std::log(std::clamp(-std::expm1(std::log(p)), 0.0, 1.0)));
    return std::exp(std::log(read_back));
  } else {
    return 1.0 - p;
  }
}

// Every slot equals `expected` bit for bit.
inline ::testing::AssertionResult all_slots(const std::vector<double>& slots, size_t n, double expected) {
  if (slots.size() != n) return ::testing::AssertionFailure() << slots.size() << " slots, expected " << n;
  for (double v : slots) {
    if (v != expected) {
      return ::testing::AssertionFailure() << "slot " << v << " != " << expected;
    }
  }
  return ::testing::AssertionSuccess();
}

// Polls `done` until it holds or five seconds pass.
inline bool eventually(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Threads of this process right now.
inline size_t thread_count() {
  size_t n = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    (void)entry;
    ++n;
  }
  return n;
}

}  // namespace vemra::testing

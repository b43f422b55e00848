// adapt on a compiled model of the usual shape (adapt_model_fixture.h): four
// sources change at different rates, then adapt(0.5, 10) lifts them by their
// classes and adapt(1.0, 0) lifts every other leaf back up by its stored
// class. Each iteration starts from a copy of the compiled circuit (copied
// outside the timing) and times, one right after the other, full updates of
// that circuit (the fastest counts), the two adapts, and a full update of the
// adapted circuit. adapt_over_full_update is the time of both adapts over one
// full update of the compiled circuit; first_over_full_update and
// second_over_full_update the same for each adapt alone. One iteration each:
// a run on the large model takes seconds.
//   build/bench_adapt --benchmark_repetitions=3
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "adapt_model_fixture.h"
#include "channels/adapt.h"

namespace vemra {
namespace {

// Changes per second of the leaves that move; every other leaf stays at 0.
const std::unordered_map<std::string, double> kRates = {{"p1", 4.9}, {"b0", 2.6}, {"p3", 1.2}, {"sky_clear", 0.3}};

template <class S>
const ReactiveCircuit<S>& compiled_circuit(uint64_t value_size, std::size_t literals) {
  static std::map<std::pair<uint64_t, std::size_t>, ReactiveCircuit<S>> compiled;
  auto [at, added] = compiled.try_emplace({value_size, literals});
  if (added) {
    CompiledModel<S> model = bench::compile_adapt_model<S>(value_size, literals);
    ReactiveCircuit<S> rc = *model.manager.circuit->lock();
    for (Leaf<S>& leaf : rc.leafs) {
      auto rate = kRates.find(leaf.name);
      if (rate != kRates.end()) leaf.update_frequency = rate->second;
    }
    rc.full_update();
    at->second = std::move(rc);
  }
  return at->second;
}

template <class S>
std::size_t product_count(const ReactiveCircuit<S>& rc) {
  std::size_t products = 0;
  for (const NodeSlot& node : rc.structure.nodes) {
    if (node.algebraic_circuit) products += node.algebraic_circuit->products.size();
  }
  return products;
}

double seconds_of(auto&& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

template <class S>
void BM_Adapt(benchmark::State& state) {
  constexpr int kFullUpdates = 5;
  const uint64_t value_size = static_cast<uint64_t>(state.range(0));
  const auto literals = static_cast<std::size_t>(state.range(1));
  const std::vector<double> fine = adapt_boundaries(0.5, 10);
  const std::vector<double> none = adapt_boundaries(1.0, 0);
  double full = 0.0, first = 0.0, second = 0.0, full_after = 0.0;
  std::size_t products_after = 0, nodes_after = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ReactiveCircuit<S> rc = compiled_circuit<S>(value_size, literals);
    // The fastest of a few: the update runs on every core, so load from
    // other processes shows in it more than in the restructuring.
    double fastest = std::numeric_limits<double>::infinity();
    for (int i = 0; i < kFullUpdates; ++i) {
      fastest = std::min(fastest, seconds_of([&] { benchmark::DoNotOptimize(rc.full_update()); }));
    }
    full += fastest;
    state.ResumeTiming();
    first += seconds_of([&] { adapt_circuit(rc, fine, false); });
    second += seconds_of([&] { adapt_circuit(rc, none, false); });
    state.PauseTiming();
    full_after += seconds_of([&] { benchmark::DoNotOptimize(rc.full_update()); });
    products_after = product_count(rc);
    nodes_after = rc.structure.node_count;
    state.ResumeTiming();
  }
  const auto n = static_cast<double>(state.iterations());
  const double full_update = full / n;
  const ReactiveCircuit<S>& compiled = compiled_circuit<S>(value_size, literals);
  state.counters["products"] = static_cast<double>(product_count(compiled));
  state.counters["nodes"] = static_cast<double>(compiled.structure.node_count);
  state.counters["products_after"] = static_cast<double>(products_after);
  state.counters["nodes_after"] = static_cast<double>(nodes_after);
  state.counters["full_update_s"] = full_update;
  state.counters["full_update_after_s"] = full_after / n;
  state.counters["first_adapt_s"] = first / n;
  state.counters["second_adapt_s"] = second / n;
  state.counters["first_over_full_update"] = first / n / full_update;
  state.counters["second_over_full_update"] = second / n / full_update;
  state.counters["adapt_over_full_update"] = (first + second) / n / full_update;
}

// literals 7 is the model of a few hundred thousand products; 9 a quarter
// of it, small enough to time restructuring that scales badly.
BENCHMARK(BM_Adapt<LogProb>)
    ->ArgNames({"value_size", "literals"})
    ->Args({1, 7})
    ->Args({1, 9})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_Adapt<CriticalExplanation>)
    ->ArgNames({"value_size", "literals"})
    ->Args({8, 7})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace
}  // namespace vemra

BENCHMARK_MAIN();

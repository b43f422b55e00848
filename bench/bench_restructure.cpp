// Moving leaves through a reactive circuit of about 1e4 nodes: one lift, one
// drop, and a sequence of moves, with and without keep_tree. Each iteration
// starts from a fresh copy of the circuit (copied outside the timing).
// The LargeNode cases do the same on one target of 131072 products of 18
// leaves (the size of a compiled family model's target), and report the heap
// its products hold.
#include <malloc.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "circuit/reactive_circuit.h"
#include "circuit/restructure.h"

namespace {

using vemra::LogProb;
using vemra::ReactiveCircuit;

constexpr uint32_t kLeaves = 200;
constexpr int kTargets = 10000;

// One node per target, each a random formula of 2-4 products of 2-3 leaves;
// leaf 0 is read by a few hundred of them.
const ReactiveCircuit<LogProb>& base_circuit() {
  static const ReactiveCircuit<LogProb> circuit = [] {
    ReactiveCircuit<LogProb> rc(1, 0.001);
    std::mt19937 rng(7);
    for (uint32_t i = 0; i < kLeaves; ++i) {
      vemra::Leaf<LogProb> leaf;
      leaf.tracker = vemra::new_tracker(1.0);
      leaf.name = "l" + std::to_string(i);
      leaf.index = i;
      leaf.value = LogProb::from_probabilities(vemra::Vector{0.05 + 0.9 * (i % 17) / 17.0}, i);
      rc.leafs.push_back(std::move(leaf));
    }
    for (int t = 0; t < kTargets; ++t) {
      std::vector<std::vector<uint32_t>> formula(2 + rng() % 3);
      for (auto& product : formula) {
        const std::size_t size = 2 + rng() % 2;
        while (product.size() < size) product.push_back(rng() % kLeaves);
      }
      rc.add_sum_product(formula, "/t" + std::to_string(t));
    }
    rc.full_update();
    return rc;
  }();
  return circuit;
}

void report(benchmark::State& state, const ReactiveCircuit<LogProb>& after) {
  state.counters["nodes_before"] = static_cast<double>(base_circuit().structure.node_count);
  state.counters["nodes_after"] = static_cast<double>(after.structure.node_count);
  state.counters["edges_after"] = static_cast<double>(after.structure.edge_count);
}

template <class Move>
void run(benchmark::State& state, Move&& move) {
  ReactiveCircuit<LogProb> last;
  for (auto _ : state) {
    state.PauseTiming();
    ReactiveCircuit<LogProb> rc = base_circuit();
    state.ResumeTiming();
    move(rc);
    benchmark::DoNotOptimize(rc.structure.node_count);
    state.PauseTiming();
    last = std::move(rc);
    state.ResumeTiming();
  }
  report(state, last);
}

void BM_LiftLeaf(benchmark::State& state) {
  const bool keep_tree = state.range(0) != 0;
  run(state, [&](ReactiveCircuit<LogProb>& rc) { vemra::lift_leaf(rc, 0, keep_tree); });
}

void BM_DropLeaf(benchmark::State& state) {
  const bool keep_tree = state.range(0) != 0;
  run(state, [&](ReactiveCircuit<LogProb>& rc) { vemra::drop_leaf(rc, 0, keep_tree); });
}

// Ten moves over five leaves: lifts, drops, and drops that undo lifts.
void BM_MoveSequence(benchmark::State& state) {
  const bool keep_tree = state.range(0) != 0;
  run(state, [&](ReactiveCircuit<LogProb>& rc) {
    for (uint32_t leaf = 0; leaf < 5; ++leaf) {
      if (leaf % 2 == 0) {
        vemra::lift_leaf(rc, leaf, keep_tree);
        vemra::drop_leaf(rc, leaf, keep_tree);
      } else {
        vemra::drop_leaf(rc, leaf, keep_tree);
        vemra::lift_leaf(rc, leaf, keep_tree);
      }
    }
  });
}

// The update that follows a lift: only the nodes the lift marked.
void BM_UpdateAfterLift(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    ReactiveCircuit<LogProb> rc = base_circuit();
    vemra::lift_leaf(rc, 0, false);
    state.ResumeTiming();
    benchmark::DoNotOptimize(rc.update());
  }
}

// Leaves 2j and 2j + 1 (j < 17) are a pair, of which product p reads the one
// bit j of p picks; every product also reads leaf 34: 2^17 distinct
// products of 18 leaves.
constexpr uint32_t kPairs = 17;
constexpr uint32_t kCommonLeaf = 2 * kPairs;

vemra::FlatProducts large_formula() {
  vemra::FlatProducts formula;
  formula.reserve(std::size_t{1} << kPairs, (std::size_t{1} << kPairs) * (kPairs + 1));
  for (uint32_t p = 0; p < (uint32_t{1} << kPairs); ++p) {
    for (uint32_t j = 0; j < kPairs; ++j) formula.add_item(2 * j + ((p >> j) & 1));
    formula.add_item(kCommonLeaf);
    formula.close_product();
  }
  return formula;
}

const ReactiveCircuit<LogProb>& large_circuit() {
  static const ReactiveCircuit<LogProb> circuit = [] {
    ReactiveCircuit<LogProb> rc(1, 0.001);
    for (uint32_t i = 0; i <= kCommonLeaf; ++i) {
      vemra::Leaf<LogProb> leaf;
      leaf.tracker = vemra::new_tracker(1.0);
      leaf.name = "l" + std::to_string(i);
      leaf.index = i;
      leaf.value = LogProb::from_probabilities(vemra::Vector{0.3 + 0.02 * i}, i);
      rc.leafs.push_back(std::move(leaf));
    }
    rc.add_sum_product(large_formula(), "/large");
    rc.full_update();
    return rc;
  }();
  return circuit;
}

// Adding the products to a node; bytes_per_product is the heap the node's
// products hold afterwards, measured by the allocator once, outside the timing.
void BM_LargeNodeProducts(benchmark::State& state) {
  const vemra::FlatProducts formula = large_formula();
  const auto build = [&] {
    vemra::AlgebraicCircuit circuit(1);
    circuit.add_leaf_products(formula);
    return circuit;
  };
  std::size_t held = 0;
  {
    const std::size_t before = mallinfo2().uordblks;
    const vemra::AlgebraicCircuit circuit = build();
    held = mallinfo2().uordblks - before;
  }
  for (auto _ : state) {
    auto circuit = std::make_unique<vemra::AlgebraicCircuit>(build());
    benchmark::DoNotOptimize(circuit->products.size());
    state.PauseTiming();
    circuit.reset();
    state.ResumeTiming();
  }
  state.counters["bytes_per_product"] = static_cast<double>(held) / static_cast<double>(formula.size());
  state.counters["bytes_total"] = static_cast<double>(held);
}

template <class Move>
void run_large(benchmark::State& state, Move&& move) {
  for (auto _ : state) {
    state.PauseTiming();
    auto rc = std::make_unique<ReactiveCircuit<LogProb>>(large_circuit());
    state.ResumeTiming();
    move(*rc);
    benchmark::DoNotOptimize(rc->structure.node_count);
    state.PauseTiming();
    state.counters["nodes_after"] = static_cast<double>(rc->structure.node_count);
    state.counters["edges_after"] = static_cast<double>(rc->structure.edge_count);
    rc.reset();
    state.ResumeTiming();
  }
}

// Dropping the leaf every product reads: each product gains an edge of its own.
void BM_LargeNodeDrop(benchmark::State& state) {
  run_large(state, [](ReactiveCircuit<LogProb>& rc) { vemra::drop_leaf(rc, kCommonLeaf, false); });
}

// Lifting leaf 0 out of half the products, then dropping it back into the
// in-scope node (a slot added to each of its 65536 products).
void BM_LargeNodeLiftDrop(benchmark::State& state) {
  run_large(state, [](ReactiveCircuit<LogProb>& rc) {
    vemra::lift_leaf(rc, 0, false);
    vemra::drop_leaf(rc, 0, false);
  });
}

BENCHMARK(BM_LiftLeaf)->ArgName("keep_tree")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DropLeaf)->ArgName("keep_tree")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MoveSequence)->ArgName("keep_tree")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UpdateAfterLift)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LargeNodeProducts)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LargeNodeDrop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LargeNodeLiftDrop)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

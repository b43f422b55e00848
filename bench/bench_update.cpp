// Reactive update benchmarks.
//
// Circuits come from a generator: M leaves, T targets, each target a DNF of
// P products of K leaves drawn with a skewed choice (leaf = M * u^2), so a few
// leaves feed many targets and most feed few. Cases per circuit:
//   full        mark every node, update
//   one_leaf    update_leaf on one random leaf, then update
//   pct_leaves  update_leaf on 1% of the leaves, then update
//   all_leaves  update_leaf on every leaf, then update
//   empty       update with nothing pending
//   leaf_only   update_leaf alone (no update)
// Arguments: nodes (= targets), value_size (W), leaves (ProbGradient: the
// width follows from them), products per target and leaves per product when
// not 4 x 3, workers (0 = all cores; full runs with 1 and all).
// Counters: s_per_elem = time per product-input element evaluated (for the
// incremental cases estimated from the mean cone of a random leaf);
// cone_nodes = mean nodes recomputed after one leaf change.
//
// Run: build/bench_update --benchmark_min_time=0.2
// Speed-up of all cores over one, robust to other load on the machine:
//   build/bench_update --benchmark_filter='full/.*W:10' --benchmark_repetitions=7
//     --benchmark_report_aggregates_only=true   (one command; compare the _min rows)
// all_threads_cpu_s is the CPU time of every thread per iteration; one
// worker's figure over all workers' figure is the parallel efficiency.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <tbb/global_control.h>
#include <tbb/info.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "circuit/reactive_circuit.h"

namespace vemra {
namespace {

struct Shape {
  std::size_t nodes;
  std::size_t width;   // value_size for LogProb, MaxProduct, CriticalExplanation
  std::size_t leaves;  // M
  std::size_t products = 4;     // P
  std::size_t per_product = 3;  // K
  auto key() const { return std::make_tuple(nodes, width, leaves, products, per_product); }
};

template <class S>
std::size_t width_of(const Shape& shape) {
  if constexpr (std::is_same_v<S, ProbGradient>) return shape.leaves + 1;
  return shape.width;
}

template <class S>
std::unique_ptr<ReactiveCircuit<S>> generate(const Shape& shape) {
  const std::size_t W = width_of<S>(shape);
  auto rc = std::make_unique<ReactiveCircuit<S>>(W, 0.001);
  std::mt19937_64 rng(12345);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (std::size_t i = 0; i < shape.leaves; ++i) {
    rc->leafs.push_back(make_leaf<S>(Vector{0.5}, 0.0, "l" + std::to_string(i), i));
    rc->update_leaf(static_cast<uint32_t>(i), probabilities_for_width<S>(W, 0.05 + 0.9 * unit(rng)), 0.0);
  }
  std::vector<std::vector<uint32_t>> dnf(shape.products, std::vector<uint32_t>(shape.per_product));
  for (std::size_t t = 0; t < shape.nodes; ++t) {
    for (auto& product : dnf) {
      for (auto& leaf : product) {
        const double u = unit(rng);
        leaf = static_cast<uint32_t>(u * u * static_cast<double>(shape.leaves));
      }
    }
    rc->add_sum_product(dnf, "/target/" + std::to_string(t));
  }
  rc->full_update();
  return rc;
}

// Circuits are built once per shape and reused by every case and repetition.
template <class S>
ReactiveCircuit<S>& circuit_for(const Shape& shape) {
  static std::map<decltype(shape.key()), std::unique_ptr<ReactiveCircuit<S>>> cache;
  auto& slot = cache[shape.key()];
  if (!slot) slot = generate<S>(shape);
  return *slot;
}

template <class S>
double input_elements(const ReactiveCircuit<S>& rc, uint32_t node) {
  double refs = 0;
  for (const auto& product : rc.structure.circuit(node).products) refs += static_cast<double>(product.size());
  return refs * static_cast<double>(rc.value_size);
}

// User plus system CPU seconds of the whole process (all threads) so far.
double process_cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + 1e-6 * static_cast<double>(t.tv_usec); };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

enum class Case { Full, OneLeaf, PctLeaves, AllLeaves, Empty, LeafOnly };

template <class S>
void run_case(benchmark::State& state, Shape shape, Case which, int workers) {
  std::optional<tbb::global_control> limit;
  if (workers > 0) limit.emplace(tbb::global_control::max_allowed_parallelism, workers);
  ReactiveCircuit<S>& rc = circuit_for<S>(shape);
  rc.update();
  const std::size_t W = rc.value_size;
  const auto M = static_cast<uint32_t>(rc.leafs.size());

  // A ring of distinct values, so consecutive writes to a leaf always change it.
  std::vector<Vector> values;
  for (int i = 0; i < 61; ++i) values.push_back(probabilities_for_width<S>(W, 0.1 + 0.013 * i));
  std::mt19937_64 rng(7);
  std::uniform_int_distribution<uint32_t> any_leaf(0, M - 1);

  // Mean cone of one random leaf, for the per-element figures.
  double cone_nodes = 0, cone_elements = 0;
  for (int i = 0; i < 200; ++i) {
    const auto& dependents = rc.leafs[any_leaf(rng)].dependents;
    cone_nodes += static_cast<double>(dependents.size()) / 200;
    for (uint32_t n : dependents) cone_elements += input_elements(rc, n) / 200;
  }
  double all_elements = 0;
  for (uint32_t n : rc.structure.live_nodes()) all_elements += input_elements(rc, n);

  const uint32_t changed = which == Case::OneLeaf     ? 1
                           : which == Case::PctLeaves ? std::max<uint32_t>(1, M / 100)
                                                      : M;
  std::size_t tick = 0;
  double timestamp = 1.0;
  const double cpu_before = process_cpu_seconds();
  for (auto _ : state) {
    switch (which) {
      case Case::Full: {
        TargetValues out = rc.full_update();
        benchmark::DoNotOptimize(out);
        break;
      }
      case Case::Empty: {
        TargetValues out = rc.update();
        benchmark::DoNotOptimize(out);
        break;
      }
      case Case::LeafOnly:
        rc.update_leaf(any_leaf(rng), values[++tick % values.size()], timestamp += 0.01);
        break;
      default: {
        for (uint32_t i = 0; i < changed; ++i) {
          const uint32_t leaf = which == Case::AllLeaves ? i : any_leaf(rng);
          rc.update_leaf(leaf, values[++tick % values.size()], timestamp += 0.01);
        }
        TargetValues out = rc.update();
        benchmark::DoNotOptimize(out);
      }
    }
  }
  const double cpu_used = process_cpu_seconds() - cpu_before;
  if (which == Case::LeafOnly) rc.update();

  const double per_iteration = which == Case::Full        ? all_elements
                               : which == Case::OneLeaf   ? cone_elements
                               : which == Case::PctLeaves ? std::min(all_elements, cone_elements * changed)
                               : which == Case::AllLeaves ? all_elements
                                                          : 0.0;
  if (per_iteration > 0) {
    state.counters["s_per_elem"] = benchmark::Counter(per_iteration * static_cast<double>(state.iterations()),
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  }
  // CPU of all threads per iteration: with one worker against all, the ratio
  // is the parallel efficiency, whatever else runs on the machine.
  state.counters["all_threads_cpu_s"] = cpu_used / static_cast<double>(state.iterations());
  state.counters["cone_nodes"] = cone_nodes;
  state.counters["nodes"] = static_cast<double>(rc.structure.node_count);
}

const char* case_name(Case c) {
  switch (c) {
    case Case::Full: return "full";
    case Case::OneLeaf: return "one_leaf";
    case Case::PctLeaves: return "pct_leaves";
    case Case::AllLeaves: return "all_leaves";
    case Case::Empty: return "empty";
    case Case::LeafOnly: return "leaf_only";
  }
  return "?";
}

template <class S>
void register_semiring(const std::vector<Shape>& shapes) {
  for (const Shape& shape : shapes) {
    for (Case c : {Case::Full, Case::OneLeaf, Case::PctLeaves, Case::AllLeaves, Case::Empty, Case::LeafOnly}) {
      for (int workers : {1, 0}) {
        if (workers == 1 && c != Case::Full) continue;
        const std::string products =
            shape.products == 4 ? "" : "/products:" + std::to_string(shape.products) + "x" + std::to_string(shape.per_product);
        const std::string name = std::string(S::name) + "/" + case_name(c) + "/nodes:" + std::to_string(shape.nodes) +
                                 "/W:" + std::to_string(width_of<S>(shape)) + "/leaves:" +
                                 std::to_string(shape.leaves) + products + "/workers:" + (workers ? "1" : "all");
        auto* b = benchmark::RegisterBenchmark(name.c_str(), [=](benchmark::State& state) {
          run_case<S>(state, shape, c, workers);
        });
        b->UseRealTime()->Unit(c == Case::Empty || c == Case::LeafOnly ? benchmark::kNanosecond
                                                                        : benchmark::kMicrosecond);
        // With --benchmark_repetitions: the least time, the figure least disturbed by other load.
        b->ComputeStatistics("min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); });
      }
    }
  }
}

// Leaves scale with the circuit (one per ten targets, at least 100); value
// size 1000 is run up to 1e4 nodes (1e5 would hold about 2 GB of values).
std::vector<Shape> batch_shapes(const std::vector<std::size_t>& widths) {
  std::vector<Shape> shapes;
  for (std::size_t nodes : {1000u, 10000u, 100000u}) {
    for (std::size_t width : widths) {
      if (nodes * width > 10'000'000) continue;
      shapes.push_back({nodes, width, std::max<std::size_t>(100, nodes / 10)});
    }
  }
  return shapes;
}

}  // namespace
}  // namespace vemra

int main(int argc, char** argv) {
  using namespace vemra;
  register_semiring<LogProb>(batch_shapes({1, 16, 1000}));
  // Two large target nodes: the work of a level sits in one node per target.
  register_semiring<LogProb>({{2, 1000, 40, 2048, 12}});
  register_semiring<CriticalExplanation>({{2, 4000, 40, 2048, 12}});
  register_semiring<MaxProduct>(batch_shapes({1, 16, 1000}));
  register_semiring<CriticalExplanation>(batch_shapes({4, 16, 1000}));
  register_semiring<ProbGradient>({{1000, 1, 10}, {1000, 1, 100}, {1000, 1, 1000}, {10000, 1, 10}, {10000, 1, 100},
                                   {10000, 1, 1000}});
  benchmark::AddCustomContext("cores", std::to_string(tbb::info::default_concurrency()));
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

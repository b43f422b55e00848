// Throughput of the semiring kernels: one sum of products of width W, the
// inner loop of every circuit evaluation.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "circuit/semiring.h"

namespace {

using namespace vemra;

// Builds 8 × 3 = 24 leaves of width W. Each timed iteration starts every product's accumulator at
// one, multiplies in its 3 leaves, adds it to the sum state, and finishes the sum into out.
template <class S>
void sum_of_products(benchmark::State& state) {
  const size_t W = size_t(state.range(0));
  const size_t products = 8, inputs = 3;
  std::vector<Vector> leaves;
  for (size_t i = 0; i < products * inputs; ++i) {
    Vector p(W);
    double* d = p.mutable_data();
    // For i = 1 and k = 0 this gives 0.05 + 0.9 * 31 / 101 ≈ 0.326. Every value falls between 0.05
    // and about 0.941.
    for (size_t k = 0; k < W; ++k) d[k] = 0.05 + 0.9 * double((i * 31 + k * 17) % 101) / 101.0;
    leaves.push_back(S::from_probabilities(p, i));
  }
  typename S::SumState sum;
  std::vector<double> acc(W), out(W);
  for (auto _ : state) {
    S::zero(sum, W);
    for (size_t p = 0; p < products; ++p) {
      // Each product must restart from one, or the previous product's factors would carry over
      // into it.
      S::one(acc.data(), W);
      for (size_t i = 0; i < inputs; ++i) {
        const Vector& x = leaves[p * inputs + i];
        S::multiply(acc.data(), W, x.data(), x.size());
      }
      S::add(sum, acc.data(), W);
    }
    S::finish_sum(sum, out.data(), W);
    // Keeps out observed, so the compiler cannot drop the loop.
    benchmark::DoNotOptimize(out.data());
  }
  // Counts products × W per iteration, for example 8 × 1024 = 8192; the inputs inside each product
  // are not counted.
  state.SetItemsProcessed(int64_t(state.iterations() * products * W));
}

BENCHMARK_TEMPLATE(sum_of_products, LogProb)->Arg(1)->Arg(1024);
BENCHMARK_TEMPLATE(sum_of_products, MaxProduct)->Arg(1)->Arg(1024);
BENCHMARK_TEMPLATE(sum_of_products, Fuzzy)->Arg(1)->Arg(1024);
BENCHMARK_TEMPLATE(sum_of_products, Boolean)->Arg(1)->Arg(1024);
BENCHMARK_TEMPLATE(sum_of_products, ProbGradient)->Arg(1)->Arg(1024);
BENCHMARK_TEMPLATE(sum_of_products, CriticalExplanation)->Arg(4)->Arg(1024);

}  // namespace

BENCHMARK_MAIN();

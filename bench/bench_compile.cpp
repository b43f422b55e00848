// Compile time of models of growing size, with the share of it spent in the
// answer-set solver. Each benchmark compiles the model in LogProb; afterwards
// it solves the same per-target programs alone as often and reports
// clingo_share = solving time / compile time.
//
// BM_CompileFamily times the compile of family(9,2,5) (131,328 stable models
// over two targets) against the clingo program enumerating the same two
// programs (`clingo --models=0 -q FILE`, one process per program:
// clingo_program_s), clingo alone enumerating them through the same C API
// without reading a symbol (clingo_s), and clingo enumerating them and
// fetching each model's two symbol lists, each with a call for its length
// first (clingo_reading_s; the compile reads the lists of the first models
// only, then the truth of each atom's literal). Each iteration runs all four, one right after the
// other, so load from other processes hits them alike; the reported time is
// the compile's, compile_over_clingo_program, compile_over_clingo and
// compile_over_reading the ratios. On a loaded machine take the _min rows:
//   build/bench_compile --benchmark_filter=Family --benchmark_repetitions=7
//     --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <stop_token>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "family_fixture.h"
#include "language/asp.h"
#include "language/vemra/asp_program.h"
#include "language/vemra/compile_model.h"

namespace vemra {
namespace {

// n Probability sources, all needed by the one target: one stable model.
std::string many_sources(int n) {
  std::string text, body;
  for (int i = 0; i < n; ++i) {
    text += fmt::format("s{} <- source(\"/s/{}\", Probability).\n", i, i);
    body += fmt::format("{}s{}", i ? " and " : "", i);
  }
  return text + fmt::format("alarm <- P(0.9) if {}.\nalarm -> target(\"/alarm\").\n", body);
}

// A chain of n derived rules over four sources and one compared Number
// source, with two targets: the stable models stay few while the program
// grows.
std::string many_rules(int n) {
  std::string text =
      "a <- source(\"/a\", Probability). b <- source(\"/b\", Boolean).\n"
      "t <- source(\"/t\", Number).\n"
      "d0 <- P(0.5) if a and t > 10.\n";
  for (int i = 1; i < n; ++i) {
    text += fmt::format("d{} if d{} and {}.\n", i, i - 1, i % 2 ? "not b" : "a");
  }
  return text + fmt::format("d{} -> target(\"/last\").\nd0 -> target(\"/first\").\n", n - 1);
}

// n sources of which any one gives the target: 2^n - 1 stable models.
std::string many_models(int n) {
  std::string text;
  for (int i = 0; i < n; ++i) {
    text += fmt::format("s{} <- source(\"/s/{}\", Probability).\nalarm if s{}.\n", i, i, i);
  }
  return text + "alarm -> target(\"/alarm\").\n";
}

void run(benchmark::State& state, const std::string& text) {
  using Clock = std::chrono::steady_clock;
  std::vector<std::string> programs;
  {
    Expected<CompiledModel<LogProb>> model = compile_model<LogProb>(text, 1, 1e-3, false, std::nullopt);
    if (!model) {
      state.SkipWithError(model.error().c_str());
      return;
    }
    for (size_t j = 0; j < model.value().targets.size(); ++j) {
      programs.push_back(generate_asp_program(model.value().declared(), j));
    }
    auto circuit = model.value().manager.circuit->lock();
    state.counters["leaves"] = static_cast<double>(circuit->leafs.size());
  }
  size_t models = 0;
  const auto compile_start = Clock::now();
  for (auto _ : state) {
    Expected<CompiledModel<LogProb>> model = compile_model<LogProb>(text, 1, 1e-3, false, std::nullopt);
    benchmark::DoNotOptimize(model.ok());
  }
  const double compile_seconds = std::chrono::duration<double>(Clock::now() - compile_start).count();
  const auto solve_start = Clock::now();
  for (benchmark::IterationCount i = 0; i < state.iterations(); ++i) {
    models = 0;
    for (const std::string& program : programs) models += solve_stable_models(program, std::nullopt).value().size();
  }
  const double solve_seconds = std::chrono::duration<double>(Clock::now() - solve_start).count();
  state.counters["stable_models"] = static_cast<double>(models);
  state.counters["clingo_share"] = solve_seconds / compile_seconds;
}

void BM_CompileSources(benchmark::State& state) { run(state, many_sources(static_cast<int>(state.range(0)))); }
void BM_CompileRules(benchmark::State& state) { run(state, many_rules(static_cast<int>(state.range(0)))); }
void BM_CompileModels(benchmark::State& state) { run(state, many_models(static_cast<int>(state.range(0)))); }

void BM_CompileFamily(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  const std::string text = bench::family_model();
  const std::vector<std::string> programs = bench::target_programs(text);
  const bench::ProgramFiles files(programs);
  double clingo_seconds = 0.0, reading_seconds = 0.0, compile_seconds = 0.0, program_seconds = 0.0;
  size_t models = 0;
  // A token that can be stopped, as Vemra.compile passes on the main thread.
  std::stop_source stop;
  for (auto _ : state) {
    const auto start = Clock::now();
    Expected<CompiledModel<LogProb>> model =
        compile_model<LogProb>(text, 1, 1e-3, false, std::nullopt, stop.get_token());
    const auto compiled = Clock::now();
    if (!model) {
      state.SkipWithError(model.error().c_str());
      return;
    }
    bench::release(std::move(model).value());  // untimed, and over before clingo starts
    const auto clingo_start = Clock::now();
    models = 0;
    for (const std::string& program : programs) models += bench::clingo_enumerate(program);
    const auto enumerated = Clock::now();
    for (const std::string& program : programs) bench::clingo_enumerate(program, true);
    const auto read = Clock::now();
    program_seconds += bench::clingo_program_seconds(files);
    const double seconds = std::chrono::duration<double>(compiled - start).count();
    state.SetIterationTime(seconds);
    compile_seconds += seconds;
    clingo_seconds += std::chrono::duration<double>(enumerated - clingo_start).count();
    reading_seconds += std::chrono::duration<double>(read - enumerated).count();
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["stable_models"] = static_cast<double>(models);
  state.counters["compile_s"] = compile_seconds / n;
  state.counters["clingo_s"] = clingo_seconds / n;
  state.counters["clingo_reading_s"] = reading_seconds / n;
  state.counters["clingo_program_s"] = program_seconds / n;
  state.counters["compile_over_clingo_program"] = compile_seconds / program_seconds;
  state.counters["compile_over_clingo"] = compile_seconds / clingo_seconds;
  state.counters["compile_over_reading"] = compile_seconds / reading_seconds;
}

double minimum(const std::vector<double>& values) { return *std::min_element(values.begin(), values.end()); }

BENCHMARK(BM_CompileFamily)->UseManualTime()->Unit(benchmark::kMillisecond)->ComputeStatistics("min", minimum);
BENCHMARK(BM_CompileSources)->RangeMultiplier(4)->Range(4, 256)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompileRules)->RangeMultiplier(4)->Range(8, 512)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompileModels)->DenseRange(4, 12, 4)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vemra

BENCHMARK_MAIN();

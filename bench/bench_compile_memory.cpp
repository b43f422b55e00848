// Memory of compiling family(9,2,5), in bytes per stable model above what the
// process held before the compile.
//
// Method: this binary replaces the global operator new and delete with ones
// that count the usable size of every live block (malloc_usable_size) and
// keep the peak, for every thread and for clingo too (the library's calls
// resolve to these). Counters, each divided by the number of stable models:
//   peak_bytes_per_model     peak live bytes during compile
//   held_bytes_per_model     live bytes after compile, the model still held
//   formula_bytes_per_model  peak while solving both programs into the
//                            compact formulas the compile keeps until it
//                            builds the circuit, and holding them
//   dnf_bytes_per_model      the same for Dnfs of literal texts
// Cross-check: malloc_held_bytes_per_model from mallinfo2 (in-use bytes of
// every arena plus mmapped blocks, after compile). Resident memory is no
// use here: the heap that the warm-up compile grew is reused.
// A compile before the measurement builds the process's lazily made statics;
// every model is released on this thread and completely before the next
// figure is taken (see bench::release).
//   build/bench_compile_memory
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "family_fixture.h"
#include "language/asp.h"
#include "language/dnf.h"
#include "language/vemra/target_solving.h"

namespace {

std::atomic<long long> live_bytes{0};
std::atomic<long long> peak_bytes{0};

void count(long long change) {
  const long long now = live_bytes.fetch_add(change, std::memory_order_relaxed) + change;
  long long peak = peak_bytes.load(std::memory_order_relaxed);
  while (now > peak && !peak_bytes.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
  }
}

void* counted(void* block) {
  if (block == nullptr) throw std::bad_alloc();
  count(static_cast<long long>(malloc_usable_size(block)));
  return block;
}

void release(void* block) noexcept {
  if (block == nullptr) return;
  count(-static_cast<long long>(malloc_usable_size(block)));
  std::free(block);
}

void* aligned(std::size_t size, std::align_val_t alignment) {
  const auto a = static_cast<std::size_t>(alignment);
  return counted(std::aligned_alloc(a, (size + a - 1) / a * a));
}

}  // namespace

void* operator new(std::size_t size) { return counted(std::malloc(size ? size : 1)); }
void* operator new[](std::size_t size) { return counted(std::malloc(size ? size : 1)); }
void* operator new(std::size_t size, std::align_val_t a) { return aligned(size ? size : 1, a); }
void* operator new[](std::size_t size, std::align_val_t a) { return aligned(size ? size : 1, a); }
void operator delete(void* block) noexcept { release(block); }
void operator delete[](void* block) noexcept { release(block); }
void operator delete(void* block, std::size_t) noexcept { release(block); }
void operator delete[](void* block, std::size_t) noexcept { release(block); }
void operator delete(void* block, std::align_val_t) noexcept { release(block); }
void operator delete[](void* block, std::align_val_t) noexcept { release(block); }
void operator delete(void* block, std::size_t, std::align_val_t) noexcept { release(block); }
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept { release(block); }

namespace vemra {
namespace {

long long reset_peak() {
  const long long now = live_bytes.load();
  peak_bytes.store(now);
  return now;
}

long long malloc_in_use() {
  const struct mallinfo2 info = mallinfo2();
  return static_cast<long long>(info.uordblks + info.hblkhd);
}

void BM_CompileFamilyMemory(benchmark::State& state) {
  const std::string text = bench::family_model();
  const std::vector<std::string> programs = bench::target_programs(text);
  std::vector<std::string> atoms;
  {
    auto warm = compile_model<LogProb>(text, 1, 1e-3, false, std::nullopt);
    for (const Target& target : warm.value().targets) atoms.push_back(target.atom);
    bench::release(std::move(warm).value());
  }
  for (auto _ : state) {
    const long long malloc_before = malloc_in_use();
    const long long before = reset_peak();
    std::optional<Expected<CompiledModel<LogProb>>> model;
    model.emplace(compile_model<LogProb>(text, 1, 1e-3, false, std::nullopt));
    const long long peak = peak_bytes.load() - before;
    const long long held = live_bytes.load() - before;
    const long long malloc_held = malloc_in_use() - malloc_before;
    if (!*model) {
      state.SkipWithError(model->error().c_str());
      return;
    }
    bench::release(std::move(*model).value());
    model.reset();

    const long long formula_before = reset_peak();
    {
      LiteralTable literals;
      std::vector<LiteralClauses> formulas;
      for (std::size_t j = 0; j < programs.size(); ++j) {
        formulas.push_back(solve_target_formula(programs[j], std::nullopt, atoms[j], literals).value());
      }
    }
    const long long formula_peak = peak_bytes.load() - formula_before;

    const long long dnf_before = reset_peak();
    double models = 0;
    {
      std::vector<Dnf> formulas;
      for (std::size_t j = 0; j < programs.size(); ++j) {
        Dnf formula = solve_stable_models(programs[j], std::nullopt).value();
        remove_atom_literals(formula, atoms[j]);
        models += static_cast<double>(formula.size());
        formulas.push_back(std::move(formula));
      }
    }
    const long long dnf_peak = peak_bytes.load() - dnf_before;

    state.counters["stable_models"] = models;
    state.counters["peak_bytes_per_model"] = static_cast<double>(peak) / models;
    state.counters["held_bytes_per_model"] = static_cast<double>(held) / models;
    state.counters["formula_bytes_per_model"] = static_cast<double>(formula_peak) / models;
    state.counters["dnf_bytes_per_model"] = static_cast<double>(dnf_peak) / models;
    state.counters["malloc_held_bytes_per_model"] = static_cast<double>(malloc_held) / models;
  }
}

BENCHMARK(BM_CompileFamilyMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vemra

BENCHMARK_MAIN();

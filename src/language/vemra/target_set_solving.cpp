#include "language/vemra/target_set_solving.h"

#include <cxxabi.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "language/vemra/target_solving.h"

namespace vemra {
namespace {

// One target's solve, as a worker leaves it for the calling thread.
struct TargetSolve {
  std::string program;
  bool written = false;
  LiteralTable literals;  // the target's own literal texts, by their first occurrence
  std::optional<Expected<LiteralClauses>> outcome;
  std::exception_ptr failure;  // what writing or solving threw
  bool done = false;           // guarded by the pool's lock
};

// The worker threads of one compile. They take the targets in order, each
// solving one at a time, and mark each done under the lock. Destroying the
// pool stops whatever still runs and joins every worker.
class SolverPool {
 public:
  SolverPool(std::vector<TargetSolve>& solves, std::span<const std::string_view> atoms,
             std::optional<uint64_t> max_models, const std::stop_token& outer)
      : solves_(solves), atoms_(atoms), max_models_(max_models), forward_(outer, ForwardStop{&stop_}) {}
  SolverPool(const SolverPool&) = delete;
  SolverPool& operator=(const SolverPool&) = delete;
  ~SolverPool() {
    stop_.request_stop();
    for (std::thread& worker : workers_) worker.join();
  }

  // Starts up to `count` workers. Without any, the calling thread solves
  // each target when it awaits it.
  void start(std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      try {
        workers_.emplace_back([this] { work(); });
      } catch (const std::system_error&) {
        break;  // fewer workers share the targets
      }
    }
  }

  // Target j, once its solve has ended.
  TargetSolve& await(std::size_t j) {
    if (workers_.empty()) {
      solve(j);
      return solves_[j];
    }
    std::unique_lock<std::mutex> hold(lock_);
    ended_.wait(hold, [&] { return solves_[j].done; });
    return solves_[j];
  }

 private:
  struct ForwardStop {
    std::stop_source* to;
    void operator()() const noexcept { to->request_stop(); }
  };

  void work() {
    for (std::size_t j = next_++; j < solves_.size(); j = next_++) solve(j);
  }

  void solve(std::size_t j) {
    TargetSolve& target = solves_[j];
    try {
      if (target.written) {
        target.outcome.emplace(
            solve_target_formula(target.program, max_models_, atoms_[j], target.literals, stop_.get_token()));
      }
    } catch (abi::__forced_unwind&) {
      mark_done(target);
      throw;
    } catch (...) {
      target.failure = std::current_exception();
    }
    mark_done(target);
  }

  void mark_done(TargetSolve& target) {
    {
      const std::lock_guard<std::mutex> hold(lock_);
      target.done = true;
    }
    ended_.notify_all();
  }

  std::vector<TargetSolve>& solves_;
  std::span<const std::string_view> atoms_;
  std::optional<uint64_t> max_models_;
  std::stop_source stop_;
  std::stop_callback<ForwardStop> forward_;  // after stop_, which it points to
  std::atomic<std::size_t> next_{0};
  std::mutex lock_;
  std::condition_variable ended_;
  std::vector<std::thread> workers_;
};

// Moves a target's literal texts into the compile's table in their order of
// first occurrence, as a solve straight into that table would have added
// them, and gives the formula the table's ids.
void adopt_literals(const LiteralTable& own, LiteralClauses& formula, LiteralTable& literals) {
  std::vector<uint32_t> ids(own.size());
  bool same = true;
  for (uint32_t k = 0; k < own.size(); ++k) {
    ids[k] = literals.id_of(own.text(k));
    same = same && ids[k] == k;
  }
  if (!same) formula.renumber(ids);
}

}  // namespace

Expected<std::vector<LiteralClauses>> solve_target_formulas(
    std::span<const std::string_view> atoms, const std::function<std::string(std::size_t)>& program_of,
    std::optional<uint64_t> max_models, LiteralTable& literals, const TargetTurns& turns, std::stop_token stop) {
  const std::size_t n = atoms.size();
  const std::size_t processors = std::thread::hardware_concurrency();
  std::vector<TargetSolve> solves(n);
  for (std::size_t j = 0; j < n; ++j) {
    try {
      solves[j].program = program_of(j);
      solves[j].written = true;
    } catch (abi::__forced_unwind&) {
      throw;
    } catch (...) {
      solves[j].failure = std::current_exception();  // reported when its turn comes
    }
  }
  // Declared after the solves it works on: it is gone before them.
  SolverPool pool(solves, atoms, max_models, stop);
  // One target, or one processor: the calling thread solves in turn.
  if (n > 1 && processors > 1) pool.start(std::min(n, processors));

  std::vector<LiteralClauses> formulas;
  formulas.reserve(n);
  for (std::size_t j = 0; j < n; ++j) {
    if (solves[j].written) turns.started(j, solves[j].program);
    TargetSolve& target = pool.await(j);
    // A failure leaves the pool, which stops the later targets' solves.
    if (target.failure) std::rethrow_exception(target.failure);
    if (!target.outcome->ok()) return ErrorText{target.outcome->error()};
    LiteralClauses formula = std::move(*target.outcome).value();
    target.outcome.reset();
    adopt_literals(target.literals, formula, literals);
    turns.solved(j, formula);
    formulas.push_back(std::move(formula));
  }
  return formulas;
}

}  // namespace vemra

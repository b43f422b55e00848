#pragma once
// The family model that the compile benchmarks time (k = 9 probabilistic
// sources, 2 targets of 5 rules each, as family.py prints it), its per-target
// answer-set programs, and clingo alone enumerating one of them.
#include <chrono>
#include <cstddef>
#include <memory>
#include <thread>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "language/clingo_api.h"
#include "language/vemra/asp_program.h"
#include "language/vemra/compile_model.h"

namespace vemra::bench {

inline std::string family_model() {
  const std::string path = std::string(VEMRA_BENCH_FIXTURES) + "/family_9_2_5.vemra";
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Drops a compiled model and its circuit, on this thread: the listener
// threads hold the circuit until they see their channels closed, so wait for
// them to let go, then release the last reference here.
inline void release(CompiledModel<LogProb>&& model) {
  SharedCircuit<LogProb> circuit = model.manager.circuit;
  { CompiledModel<LogProb> dropped(std::move(model)); }
  while (circuit.use_count() > 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  circuit.reset();
}

// The programs the compiler hands to clingo, one per target.
inline std::vector<std::string> target_programs(const std::string& text) {
  Expected<CompiledModel<LogProb>> model = compile_model<LogProb>(text, 1, 1e-3, false, std::nullopt);
  if (!model) throw std::runtime_error(model.error());
  std::vector<std::string> programs;
  for (std::size_t j = 0; j < model.value().targets.size(); ++j) {
    programs.push_back(generate_asp_program(model.value().declared(), j));
  }
  release(std::move(model).value());
  return programs;
}

// What clingo alone spends on a program through the calls the compiler makes
// (control, add, ground, solve in yield mode, resume and model until none).
// With read_symbols, each model's two symbol lists are also fetched, each
// with a call for its length first (size, then symbols; true atoms, then
// every false atom), but no symbol is looked at. Returns the number of stable models.
inline std::size_t clingo_enumerate(const std::string& program, bool read_symbols = false) {
  auto check = [](bool ok, const char* call) {
    if (!ok) throw std::runtime_error(std::string(call) + " failed: " + clingo_error_message());
  };
  const char* arguments[] = {"--models=0"};
  clingo_control_t* control = nullptr;
  check(clingo_control_new(arguments, 1, nullptr, nullptr, 0, &control), "clingo_control_new");
  std::size_t models = 0;
  std::vector<clingo_symbol_t> symbols;
  try {
    check(clingo_control_add(control, "base", nullptr, 0, program.c_str()), "clingo_control_add");
    const clingo_part_t part{"base", nullptr, 0};
    check(clingo_control_ground(control, &part, 1, nullptr, nullptr), "clingo_control_ground");
    clingo_solve_handle_t* handle = nullptr;
    check(clingo_control_solve(control, clingo_solve_mode_yield, nullptr, 0, nullptr, nullptr, &handle),
          "clingo_control_solve");
    for (;;) {
      check(clingo_solve_handle_resume(handle), "clingo_solve_handle_resume");
      const clingo_model_t* model = nullptr;
      check(clingo_solve_handle_model(handle, &model), "clingo_solve_handle_model");
      if (model == nullptr) break;
      ++models;
      if (!read_symbols) continue;
      const clingo_show_type_bitset_t lists[] = {clingo_show_type_atoms, clingo_show_type_all | clingo_show_type_complement};
      for (clingo_show_type_bitset_t show : lists) {
        std::size_t size = 0;
        check(clingo_model_symbols_size(model, show, &size), "clingo_model_symbols_size");
        symbols.resize(size);
        check(clingo_model_symbols(model, show, symbols.data(), size), "clingo_model_symbols");
      }
    }
    check(clingo_solve_handle_close(handle), "clingo_solve_handle_close");
  } catch (...) {
    clingo_control_free(control);
    throw;
  }
  clingo_control_free(control);
  return models;
}

// The programs written to files once, for the clingo program to read.
class ProgramFiles {
 public:
  explicit ProgramFiles(const std::vector<std::string>& programs) {
    for (const std::string& program : programs) {
      char path[] = "/tmp/vemra-bench-XXXXXX";
      const int fd = mkstemp(path);
      if (fd < 0) throw std::runtime_error("cannot make a temporary file");
      const bool written = ::write(fd, program.data(), program.size()) == static_cast<ssize_t>(program.size());
      ::close(fd);
      paths_.emplace_back(path);
      if (!written) throw std::runtime_error("cannot write " + paths_.back());
    }
  }
  ProgramFiles(const ProgramFiles&) = delete;
  ProgramFiles& operator=(const ProgramFiles&) = delete;
  ~ProgramFiles() {
    for (const std::string& path : paths_) ::unlink(path.c_str());
  }
  const std::vector<std::string>& paths() const { return paths_; }

 private:
  std::vector<std::string> paths_;
};

// Seconds that `clingo --models=0 -q FILE` takes for each file in turn,
// one process after the other: clingo's own enumeration, as one would time
// it from a shell. The program is started from an argument vector, its
// output goes to the null device.
inline double clingo_program_seconds(const ProgramFiles& files) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  const auto start = std::chrono::steady_clock::now();
  for (const std::string& path : files.paths()) {
    std::string program = "clingo", models = "--models=0", quiet = "-q", file = path;
    char* argv[] = {program.data(), models.data(), quiet.data(), file.data(), nullptr};
    pid_t pid = 0;
    if (posix_spawnp(&pid, "clingo", &actions, nullptr, argv, environ) != 0) {
      posix_spawn_file_actions_destroy(&actions);
      throw std::runtime_error("cannot start clingo");
    }
    int status = 0;
    waitpid(pid, &status, 0);
  }
  const auto end = std::chrono::steady_clock::now();
  posix_spawn_file_actions_destroy(&actions);
  return std::chrono::duration<double>(end - start).count();
}

}  // namespace vemra::bench

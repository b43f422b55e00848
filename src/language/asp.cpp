#include "language/asp.h"

#include <cxxabi.h>
#include <fmt/format.h>

#include <algorithm>
#include <type_traits>
#include <utility>
#include <vector>

#include "language/clingo_api.h"
#include "language/model_symbol_calls.h"
#include "language/stop.h"

static_assert(std::is_same_v<vemra::SolverSymbol, clingo_symbol_t>);

namespace vemra {

// clingo writes its detailed diagnostics (the parser's complaint, the unsafe
// variable) through the logger; the failing call itself only says "parsing
// failed". Collect them so the error can say what was wrong.
struct detail::SolverMessages {
  std::vector<std::string> lines;
};

namespace {

using detail::ModelSymbolCalls;
using detail::SolverMessages;

void collect_message(clingo_warning_t, const char* message, void* data) {
  try {
    std::string_view text = message != nullptr ? message : "";
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    static_cast<SolverMessages*>(data)->lines.emplace_back(text);
  } catch (abi::__forced_unwind&) {
    throw;
  } catch (...) {
    // Losing a diagnostic is better than unwinding through the solver.
  }
}

// External functions (@f(...)) in a program have no implementation here:
// every call answers with no symbols.
bool answer_no_symbols(const clingo_location_t*, const char*, const clingo_symbol_t*, size_t,
                       void*, clingo_symbol_callback_t symbol_callback,
                       void* symbol_callback_data) {
  return symbol_callback(nullptr, 0, symbol_callback_data);
}

// clingo's description of the last failure on this thread, with the messages
// its logger produced so far.
std::string solver_description(std::string_view call, const SolverMessages& messages) {
  const clingo_error_t code = clingo_error_code();
  const char* kind = clingo_error_string(code);
  const char* message = clingo_error_message();
  std::string text = fmt::format("{} failed with error code {} ({})", call, code,
                                 kind != nullptr ? kind : "unknown error");
  if (message != nullptr && *message != '\0') text += fmt::format(": {}", message);
  for (const std::string& line : messages.lines) {
    text += '\n';
    text += line;
  }
  return text;
}

[[noreturn]] void fail(std::string_view what, std::string_view call,
                       const SolverMessages& messages) {
  throw InternalError(fmt::format("{}: {}", what, solver_description(call, messages)));
}

// Owns a control object; freeing it also ends whatever it still runs.
class Control {
 public:
  explicit Control(SolverMessages& messages) {
    const char* arguments[] = {"--models=0"};
    // With a limit of 0 clingo stops at its first diagnostic and reports
    // "too many messages." in place of what was wrong.
    constexpr unsigned kMessageLimit = 20;
    if (!clingo_control_new(arguments, 1, collect_message, &messages, kMessageLimit, &control_) ||
        control_ == nullptr) {
      fail("Failed creating Clingo control.", "clingo_control_new", messages);
    }
  }
  Control(const Control&) = delete;
  Control& operator=(const Control&) = delete;
  ~Control() { clingo_control_free(control_); }
  clingo_control_t* get() const { return control_; }

 private:
  clingo_control_t* control_ = nullptr;
};

// Owns a solve handle until it is closed; a handle still open when an error
// unwinds is closed on the way out, before its control is freed.
class SolveHandle {
 public:
  SolveHandle(const Control& control, const SolverMessages& messages) : messages_(messages) {
    if (!clingo_control_solve(control.get(), clingo_solve_mode_yield, nullptr, 0, nullptr,
                              nullptr, &handle_) ||
        handle_ == nullptr) {
      handle_ = nullptr;
      fail("Failed retrieving solve handle from Clingo control.", "clingo_control_solve",
           messages_);
    }
  }
  SolveHandle(const SolveHandle&) = delete;
  SolveHandle& operator=(const SolveHandle&) = delete;
  ~SolveHandle() {
    if (handle_ != nullptr) clingo_solve_handle_close(handle_);
  }

  // The next stable model, or null when the search is exhausted.
  const clingo_model_t* next_model() {
    if (!clingo_solve_handle_resume(handle_)) {
      fail("Failed resume on solve handle.", "clingo_solve_handle_resume", messages_);
    }
    const clingo_model_t* model = nullptr;
    if (!clingo_solve_handle_model(handle_, &model)) {
      throw InternalError(
          fmt::format("Error: {}", solver_description("clingo_solve_handle_model", messages_)));
    }
    return model;
  }

  void close() {
    if (!clingo_solve_handle_close(std::exchange(handle_, nullptr))) {
      fail("Failed to close solve handle.", "clingo_solve_handle_close", messages_);
    }
  }

 private:
  const SolverMessages& messages_;
  clingo_solve_handle_t* handle_ = nullptr;
};

// Every atom false in the model, shown or not: "all | complement" as later
// releases number them (31 | 32); 5.4 ignores the extra bit, so this
// selects what its own 15 | 16 does.
constexpr clingo_show_type_bitset_t kFalseAtoms = 63;
constexpr std::string_view kTrueFailure = "Failed to retrieve positive symbols in the model.";
constexpr std::string_view kFalseFailure = "Failed to retrieve complementary symbols in the model.";

// The ground atoms of a program with their literals, in the order in which
// clingo lists a model's symbols. Empty when clingo refuses a call.
struct AtomDomain {
  std::vector<clingo_symbol_t> symbols;
  std::vector<clingo_literal_t> literals;

  static AtomDomain of(const clingo_control_t* control) {
    AtomDomain domain;
    const clingo_symbolic_atoms_t* atoms = nullptr;
    clingo_symbolic_atom_iterator_t at = 0, end = 0;
    if (!clingo_control_symbolic_atoms(control, &atoms) || atoms == nullptr ||
        !clingo_symbolic_atoms_begin(atoms, nullptr, &at) || !clingo_symbolic_atoms_end(atoms, &end)) {
      return {};
    }
    for (;;) {
      bool done = false;
      if (!clingo_symbolic_atoms_iterator_is_equal_to(atoms, at, end, &done)) return {};
      if (done) return domain;
      clingo_symbol_t symbol = 0;
      clingo_literal_t literal = 0;
      if (!clingo_symbolic_atoms_symbol(atoms, at, &symbol) || !clingo_symbolic_atoms_literal(atoms, at, &literal) ||
          !clingo_symbolic_atoms_next(atoms, at, &at)) {
        return {};
      }
      domain.symbols.push_back(symbol);
      domain.literals.push_back(literal);
    }
  }
};

// Reads the two symbol lists of each model. Listing them costs clingo a pass
// over every ground atom and a fresh list per call, and asking for a list's
// length costs as much again; asking whether one literal is true costs a
// lookup. clingo builds both lists from the ground atoms in one fixed order:
// the true list holds the atoms true in the model, the false list the rest.
// So once the first models, read by asking, have shown that splitting the
// ground atoms by the truth of their literals gives exactly the two lists,
// later models are read that way. What was learned is a property of the
// ground program, which no model changes; per model the read uses only what
// each literal's truth means, and every call is checked. A refused call sends
// that model, and every later model of the solve, back to asking.
// Programs with shown terms or constraint variables, whose false lists hold
// those too, are read by asking every time; the compiler's programs have
// none.
class ModelListReader {
 public:
  ModelListReader(std::string_view program, const clingo_control_t* control, const ModelSymbolCalls& calls,
                  const SolverMessages& messages)
      : learning_(program.find_first_of("#&$") == std::string_view::npos),
        domain_(learning_ ? AtomDomain::of(control) : AtomDomain{}),
        calls_(calls),
        messages_(messages) {}

  void read(const clingo_model_t* model, std::vector<clingo_symbol_t>& true_atoms,
            std::vector<clingo_symbol_t>& false_atoms) {
    if (confirmations_ >= kConfirmations) {
      if (read_by_literals(model, true_atoms, false_atoms)) return;
      give_up();
    }
    read_asking(model, clingo_show_type_atoms, kTrueFailure, true_atoms);
    read_asking(model, kFalseAtoms, kFalseFailure, false_atoms);
    if (learning_) learn(model, true_atoms, false_atoms);
  }

 private:
  static constexpr int kConfirmations = 2;

  void read_asking(const clingo_model_t* model, clingo_show_type_bitset_t show, std::string_view failure,
                   std::vector<clingo_symbol_t>& symbols) {
    size_t size = 0;
    if (!calls_.symbols_size(model, show, &size)) fail(failure, "clingo_model_symbols_size", messages_);
    symbols.resize(size);
    if (!calls_.symbols(model, show, symbols.data(), size)) fail(failure, "clingo_model_symbols", messages_);
  }

  bool read_by_literals(const clingo_model_t* model, std::vector<clingo_symbol_t>& true_atoms,
                        std::vector<clingo_symbol_t>& false_atoms) {
    true_atoms.clear();
    false_atoms.clear();
    for (size_t i = 0; i < domain_.literals.size(); ++i) {
      bool truth = false;
      if (!calls_.is_true(model, domain_.literals[i], &truth)) return false;
      (truth ? true_atoms : false_atoms).push_back(domain_.symbols[i]);
    }
    return true;
  }

  // Asks for the lists of every later model of the solve.
  void give_up() {
    learning_ = false;
    confirmations_ = 0;
  }

  // Checks, on a model read by asking, that the split by literals gives the
  // same two lists.
  void learn(const clingo_model_t* model, const std::vector<clingo_symbol_t>& true_atoms,
             const std::vector<clingo_symbol_t>& false_atoms) {
    const bool same = !domain_.symbols.empty() && read_by_literals(model, probe_true_, probe_false_) &&
                      probe_true_ == true_atoms && probe_false_ == false_atoms;
    if (!same) {
      give_up();
      return;
    }
    ++confirmations_;
  }

  bool learning_;
  int confirmations_ = 0;
  AtomDomain domain_;  // read before the search starts
  std::vector<clingo_symbol_t> probe_true_, probe_false_;
  const ModelSymbolCalls calls_;
  const SolverMessages& messages_;
};

}  // namespace

std::string StableModel::text(SolverSymbol symbol) const {
  constexpr std::string_view failure = "Failed to read the text of a symbol in the model.";
  size_t size = 0;  // counts the terminating NUL
  if (!clingo_symbol_to_string_size(symbol, &size)) {
    fail(failure, "clingo_symbol_to_string_size", messages_);
  }
  if (size == 0) throw InternalError(fmt::format("{}: clingo reported a size of 0", failure));
  std::string text(size, '\0');
  if (!clingo_symbol_to_string(symbol, text.data(), size)) {
    fail(failure, "clingo_symbol_to_string", messages_);
  }
  text.resize(size - 1);
  return text;
}

std::string model_limit_error(std::uint64_t max_models) {
  return fmt::format(
      "Stable model limit exceeded: found more than {} stable model(s). Simplify the program or "
      "increase max_models.",
      max_models);
}

namespace {

Expected<std::uint64_t> enumerate_models(std::string_view program, std::optional<std::uint64_t> max_models,
                                         const StableModelVisitor& visit, const ModelSymbolCalls& calls,
                                         std::stop_token stop) {
  // clingo reads a C string: a NUL inside would silently cut the program.
  if (program.find('\0') != std::string_view::npos) {
    throw InternalError("Failed to add ASP to Clingo.: the program text holds a NUL character");
  }
  throw_if_stopped(stop);

  // Declared first so it outlives the control that logs into it.
  SolverMessages messages;
  Control control(messages);
  // A stop interrupts the search from the requesting thread; one requested
  // before the search makes it end as it starts. Unregistered before the
  // control is freed.
  const std::stop_callback interrupt(stop, [&control]() noexcept { clingo_control_interrupt(control.get()); });
  const std::string text(program);
  if (!clingo_control_add(control.get(), "base", nullptr, 0, text.c_str())) {
    fail("Failed to add ASP to Clingo.", "clingo_control_add", messages);
  }

  const char* part_name = nullptr;
  if (!clingo_add_string("base", &part_name) || part_name == nullptr) {
    fail("Failed to intern the program part name.", "clingo_add_string", messages);
  }
  const clingo_part_t part{part_name, nullptr, 0};
  if (!clingo_control_ground(control.get(), &part, 1, answer_no_symbols, nullptr)) {
    fail("Failed to ground the ASP with Clingo.", "clingo_control_ground", messages);
  }
  throw_if_stopped(stop);

  std::uint64_t models = 0;
  ModelListReader lists(program, control.get(), calls, messages);
  SolveHandle handle(control, messages);
  std::vector<clingo_symbol_t> true_atoms, false_atoms;
  while (const clingo_model_t* model = handle.next_model()) {
    throw_if_stopped(stop);
    lists.read(model, true_atoms, false_atoms);
    visit(StableModel(true_atoms, false_atoms, messages));
    ++models;
    if (max_models && models > *max_models) {
      handle.close();  // ends the unfinished search
      return ErrorText{model_limit_error(*max_models)};
    }
  }
  throw_if_stopped(stop);  // an interrupted search ends as if it were exhausted
  handle.close();
  return models;
}

}  // namespace

Expected<std::uint64_t> enumerate_stable_models(std::string_view program, std::optional<std::uint64_t> max_models,
                                                const StableModelVisitor& visit, std::stop_token stop) {
  return enumerate_models(program, max_models, visit, detail::kClingoModelSymbolCalls, std::move(stop));
}

Expected<Dnf> detail::solve_stable_models(std::string_view program, std::optional<std::uint64_t> max_models,
                                          const ModelSymbolCalls& calls) {
  Dnf dnf;
  Expected<std::uint64_t> solved = enumerate_models(program, max_models, [&](const StableModel& model) {
    DnfClause& clause = dnf.emplace_back();
    clause.reserve(model.true_atoms().size() + model.false_atoms().size());
    for (SolverSymbol symbol : model.true_atoms()) clause.push_back(model.text(symbol));
    for (SolverSymbol symbol : model.false_atoms()) clause.push_back(false_atom_literal(model.text(symbol)));
  }, calls, std::stop_token());
  if (!solved) return ErrorText{solved.error()};
  return dnf;
}

Expected<Dnf> solve_stable_models(std::string_view program, std::optional<std::uint64_t> max_models) {
  return detail::solve_stable_models(program, max_models, detail::kClingoModelSymbolCalls);
}

}  // namespace vemra

/*
 * Enumerates the stable models of one target's program and turns each model into a clause of
 * literal ids, true atoms first, then false atoms. Two SymbolLiterals tables, one per polarity,
 * cache each solver symbol's id. A symbol's text is therefore built and looked up in the shared
 * LiteralTable only on its first appearance. Literals of the target atom itself map to kLeftOut
 * and are left out of the clause. SymbolIds is the open-addressing map behind that cache.
 */
#include "language/vemra/target_solving.h"

#include <limits>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "language/asp.h"
#include "language/dnf.h"

namespace vemra {
namespace {

// Marks the literals of the target atom, which leave every clause.
constexpr uint32_t kLeftOut = std::numeric_limits<uint32_t>::max();

// Symbol handle -> literal id. A program has a few dozen atoms, whose
// handles recur in every model: an open-addressing table with a
// multiplicative hash finds them in a probe or two.
class SymbolIds {
 public:
  const uint32_t* find(SolverSymbol symbol) const {
    // Before the first insert no table exists, so nothing can be found.
    if (entries_.empty()) return nullptr;
    // Linear probing wraps by the mask, which works because the size is a power of two. The loop
    // always reaches an unused slot, since insert keeps the table at most half full.
    for (std::size_t at = slot(symbol);; at = (at + 1) & mask()) {
      const Entry& entry = entries_[at];
      if (!entry.used) return nullptr;
      if (entry.symbol == symbol) return &entry.id;
    }
  }
  void insert(SolverSymbol symbol, uint32_t id) {
    // Grows before the table would pass half full. With 64 slots, the 32nd entry fits (2 * 32 =
    // 64), and the 33rd doubles the table to 128 first.
    if (2 * (size_ + 1) > entries_.size()) grow();
    std::size_t at = slot(symbol);
    while (entries_[at].used) at = (at + 1) & mask();
    entries_[at] = {symbol, id, true};
    ++size_;
  }

 private:
  struct Entry {
    SolverSymbol symbol = 0;
    uint32_t id = 0;
    bool used = false;
  };
  std::size_t mask() const { return entries_.size() - 1; }
  std::size_t slot(SolverSymbol symbol) const {
    // Keeps the top bits_ bits of the product, giving an index below 1 << bits_. This is only
    // called once a table exists, so bits_ is at least 6.
    return static_cast<std::size_t>((symbol * 0x9E3779B97F4A7C15ull) >> (64 - bits_));
  }
  void grow() {
    std::vector<Entry> old = std::move(entries_);
    // Starts at 64 slots, then doubles.
    bits_ = old.empty() ? 6 : bits_ + 1;
    entries_.assign(std::size_t{1} << bits_, Entry{});
    // size_ is reset because reinserting counts the old entries again. The new table is twice the
    // old size, so none of these inserts grows it again.
    size_ = 0;
    for (const Entry& entry : old) {
      if (entry.used) insert(entry.symbol, entry.id);
    }
  }

  std::vector<Entry> entries_;
  std::size_t size_ = 0;
  int bits_ = 0;
};

// Symbol handle -> literal id, for one polarity.
class SymbolLiterals {
 public:
  SymbolLiterals(bool true_atoms, std::string_view target_atom, LiteralTable& literals)
      : true_atoms_(true_atoms), target_atom_(target_atom), literals_(literals) {}

  uint32_t id(SolverSymbol symbol, const StableModel& model) {
    if (const uint32_t* found = ids_.find(symbol)) return *found;
    // Each table caches one polarity, so one symbol can hold two ids, one in each table.
    std::string text = true_atoms_ ? model.text(symbol) : false_atom_literal(model.text(symbol));
    // kLeftOut is cached as well, so later occurrences of a target literal skip the text check.
    const uint32_t id = literal_differs(target_atom_, text) ? literals_.id_of(std::move(text)) : kLeftOut;
    ids_.insert(symbol, id);
    return id;
  }

 private:
  bool true_atoms_;
  std::string_view target_atom_;
  LiteralTable& literals_;
  SymbolIds ids_;
};

}  // namespace

Expected<LiteralClauses> solve_target_formula(std::string_view program, std::optional<uint64_t> max_models,
                                              std::string_view target_atom, LiteralTable& literals,
                                              std::stop_token stop) {
  SymbolLiterals true_literals(true, target_atom, literals);
  SymbolLiterals false_literals(false, target_atom, literals);
  LiteralClauses formula;
  // clause is reused for every model; formula.push_back takes its contents at the end of each
  // model.
  std::vector<uint32_t> clause;
  auto add = [&](SymbolLiterals& table, SolverSymbol symbol, const StableModel& model) {
    const uint32_t id = table.id(symbol, model);
    if (id != kLeftOut) clause.push_back(id);
  };
  Expected<uint64_t> solved = enumerate_stable_models(program, max_models, [&](const StableModel& model) {
    clause.clear();
    for (SolverSymbol symbol : model.true_atoms()) add(true_literals, symbol, model);
    for (SolverSymbol symbol : model.false_atoms()) add(false_literals, symbol, model);
    // Adds one clause per stable model, in enumeration order. A model holding only target literals
    // still adds an empty clause.
    formula.push_back(clause);
  }, std::move(stop));
  // On error the partial formula is dropped, but literal texts already added to literals stay.
  if (!solved) return ErrorText{solved.error()};
  // Trims slack once all clauses are in.
  formula.shrink_to_fit();
  return formula;
}

}  // namespace vemra

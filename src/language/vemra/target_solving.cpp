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

// Symbol handle -> literal id, for one polarity.
class SymbolLiterals {
 public:
  SymbolLiterals(bool true_atoms, std::string_view target_atom, LiteralTable& literals)
      : true_atoms_(true_atoms), target_atom_(target_atom), literals_(literals) {}

  uint32_t id(SolverSymbol symbol, const StableModel& model) {
    if (auto found = ids_.find(symbol); found != ids_.end()) return found->second;
    std::string text = true_atoms_ ? model.text(symbol) : false_atom_literal(model.text(symbol));
    const uint32_t id = literal_differs(target_atom_, text) ? literals_.id_of(std::move(text)) : kLeftOut;
    ids_.emplace(symbol, id);
    return id;
  }

 private:
  bool true_atoms_;
  std::string_view target_atom_;
  LiteralTable& literals_;
  std::unordered_map<SolverSymbol, uint32_t> ids_;
};

}  // namespace

Expected<LiteralClauses> solve_target_formula(std::string_view program, std::optional<uint64_t> max_models,
                                              std::string_view target_atom, LiteralTable& literals) {
  SymbolLiterals true_literals(true, target_atom, literals);
  SymbolLiterals false_literals(false, target_atom, literals);
  LiteralClauses formula;
  std::vector<uint32_t> clause;
  auto add = [&](SymbolLiterals& table, SolverSymbol symbol, const StableModel& model) {
    const uint32_t id = table.id(symbol, model);
    if (id != kLeftOut) clause.push_back(id);
  };
  Expected<uint64_t> solved = enumerate_stable_models(program, max_models, [&](const StableModel& model) {
    clause.clear();
    for (SolverSymbol symbol : model.true_atoms()) add(true_literals, symbol, model);
    for (SolverSymbol symbol : model.false_atoms()) add(false_literals, symbol, model);
    formula.push_back(clause);
  });
  if (!solved) return ErrorText{solved.error()};
  return formula;
}

}  // namespace vemra

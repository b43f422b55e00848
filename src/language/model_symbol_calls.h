#pragma once
// The clingo calls that read a model, gathered in a table so that a test can
// stand in for a clingo build that answers differently: the two that read
// its symbol lists, and the one that tells the truth of an atom's literal.
// Everything else reads through clingo's own functions.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "language/asp.h"
#include "language/clingo_api.h"

namespace vemra::detail {

struct ModelSymbolCalls {
  bool (*symbols_size)(const clingo_model_t* model, clingo_show_type_bitset_t show, size_t* size);
  bool (*symbols)(const clingo_model_t* model, clingo_show_type_bitset_t show, clingo_symbol_t* symbols,
                  size_t size);
  bool (*is_true)(const clingo_model_t* model, clingo_literal_t literal, bool* result);
};

inline constexpr ModelSymbolCalls kClingoModelSymbolCalls{clingo_model_symbols_size, clingo_model_symbols,
                                                          clingo_model_is_true};

// solve_stable_models with every model's lists read through `calls`.
Expected<Dnf> solve_stable_models(std::string_view program, std::optional<std::uint64_t> max_models,
                                  const ModelSymbolCalls& calls);

}  // namespace vemra::detail

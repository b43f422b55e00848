/*
 * Interns literal texts: each new text gets the next id, and texts_ records the address of its map
 * key.
 */
#include "language/vemra/literal_table.h"

#include <limits>
#include <utility>

#include "circuit/errors.h"

namespace vemra {

uint32_t LiteralTable::id_of(std::string text) {
  if (auto found = ids_.find(text); found != ids_.end()) return found->second;
  if (texts_.size() >= std::numeric_limits<uint32_t>::max()) {
    throw InternalError("a compile's formulas hold more distinct literals than 32-bit ids can name");
  }
  const auto id = static_cast<uint32_t>(texts_.size());
  // The stored pointer stays valid because unordered_map keys keep their address when the map
  // rehashes.
  auto added = ids_.emplace(std::move(text), id).first;
  texts_.push_back(&added->first);
  return id;
}

std::optional<uint32_t> LiteralTable::find(const std::string& text) const {
  auto found = ids_.find(text);
  // Unlike id_of, this lookup never adds a text.
  if (found == ids_.end()) return std::nullopt;
  return found->second;
}

}  // namespace vemra

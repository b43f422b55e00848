/*
 * Appends clauses to the block store and trims the last block's spare room once a formula is
 * complete.
 */
#include "language/vemra/literal_clauses.h"

#include <algorithm>
#include <limits>

#include "circuit/errors.h"
#include "circuit/huge_pages.h"

namespace vemra {

void LiteralClauses::push_back(std::span<const uint32_t> clause) {
  // The clause length is stored as a uint32_t header item, so it must stay below that type's
  // maximum.
  if (clause.size() >= std::numeric_limits<uint32_t>::max()) {
    throw InternalError("a stable model holds more literals than a clause can store");
  }
  const std::size_t needed = clause.size() + 1;
  if (blocks_.empty() || blocks_.back().capacity() - blocks_.back().size() < needed) {
    // Each new block doubles the previous block's capacity, up to kLastBlockItems, but is never
    // smaller than the clause plus its header. For example, a 16384-item block is followed by a
    // 32768-item one.
    const std::size_t items = blocks_.empty() ? kFirstBlockItems : std::min(2 * blocks_.back().capacity(), kLastBlockItems);
    std::vector<uint32_t>& block = blocks_.emplace_back();
    block.reserve(std::max(items, needed));
    advise_huge_pages(block.data(), block.capacity() * sizeof(uint32_t));
  }
  std::vector<uint32_t>& block = blocks_.back();
  block.push_back(static_cast<uint32_t>(clause.size()));
  block.insert(block.end(), clause.begin(), clause.end());
  ++clauses_;
  literals_ += clause.size();
}

void LiteralClauses::shrink_to_fit() {
  // A block is made for a clause, so none is empty; the copy is exactly as long.
  if (blocks_.empty() || blocks_.back().size() == blocks_.back().capacity()) return;
  blocks_.back() = std::vector<uint32_t>(blocks_.back().begin(), blocks_.back().end());
}

}  // namespace vemra

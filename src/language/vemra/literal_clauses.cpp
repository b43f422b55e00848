#include "language/vemra/literal_clauses.h"

#include <algorithm>
#include <limits>

#include "circuit/errors.h"

namespace vemra {

void LiteralClauses::push_back(std::span<const uint32_t> clause) {
  if (clause.size() >= std::numeric_limits<uint32_t>::max()) {
    throw InternalError("a stable model holds more literals than a clause can store");
  }
  const std::size_t needed = clause.size() + 1;
  if (blocks_.empty() || blocks_.back().capacity() - blocks_.back().size() < needed) {
    blocks_.emplace_back().reserve(std::max(kBlockItems, needed));
  }
  std::vector<uint32_t>& block = blocks_.back();
  block.push_back(static_cast<uint32_t>(clause.size()));
  block.insert(block.end(), clause.begin(), clause.end());
  ++clauses_;
  literals_ += clause.size();
}

}  // namespace vemra

#pragma once
// The distinct literal texts of a compile's formulas, each stored once and
// named by its id (the order in which it was first added), so that a formula
// of a hundred thousand clauses holds numbers, not texts.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vemra {

class LiteralTable {
 public:
  // The text's id; a text not seen before gets the next one.
  uint32_t id_of(std::string text);
  std::optional<uint32_t> find(const std::string& text) const;
  const std::string& text(uint32_t id) const { return *texts_[id]; }
  std::size_t size() const { return texts_.size(); }

 private:
  std::unordered_map<std::string, uint32_t> ids_;
  std::vector<const std::string*> texts_;  // the keys of ids_, by id
};

}  // namespace vemra

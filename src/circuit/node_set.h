#pragma once
// NodeSet: a set of u32 node indices with O(1) insert, erase and lookup and
// no hashing at all. Node indices are small and dense (positions in the
// graph's slot list), so a sparse set fits: `members_` lists the elements,
// `position_[n]` says where n stands in it, and a bitmap answers membership
// from a few kilobytes that stay in cache (a leaf change marks mostly nodes
// that are marked already). clear() costs O(size), not O(capacity), which
// keeps taking and refilling the pending set cheap.
// Iteration order is unspecified (it follows insertions and erasures).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace vemra {

class NodeSet {
 public:
  using value_type = uint32_t;
  using const_iterator = std::vector<uint32_t>::const_iterator;

  NodeSet() = default;
  NodeSet(std::initializer_list<uint32_t> nodes) {
    for (uint32_t n : nodes) insert(n);
  }

  bool contains(uint32_t n) const noexcept {
    return n < position_.size() && (bits_[n >> 6] >> (n & 63) & 1) != 0;
  }
  std::size_t count(uint32_t n) const noexcept { return contains(n) ? 1 : 0; }

  // True when n was not in the set.
  bool insert(uint32_t n) {
    if (contains(n)) return false;
    if (n >= position_.size()) {
      position_.resize(std::max<std::size_t>(std::size_t{n} + 1, 2 * position_.size()));
      bits_.resize((position_.size() + 63) / 64);
    }
    bits_[n >> 6] |= uint64_t{1} << (n & 63);
    position_[n] = static_cast<uint32_t>(members_.size());
    members_.push_back(n);
    return true;
  }
  template <class It>
  void insert(It first, It last) {
    for (; first != last; ++first) insert(*first);
  }

  // Number of elements removed (0 or 1).
  std::size_t erase(uint32_t n) noexcept {
    if (!contains(n)) return 0;
    bits_[n >> 6] &= ~(uint64_t{1} << (n & 63));
    const uint32_t at = position_[n];
    const uint32_t last = members_.back();
    members_[at] = last;
    position_[last] = at;
    members_.pop_back();
    return 1;
  }

  std::size_t size() const noexcept { return members_.size(); }
  bool empty() const noexcept { return members_.empty(); }
  void clear() noexcept {
    for (uint32_t n : members_) bits_[n >> 6] = 0;
    members_.clear();
  }
  void swap(NodeSet& other) noexcept {
    members_.swap(other.members_);
    position_.swap(other.position_);
    bits_.swap(other.bits_);
  }

  const_iterator begin() const noexcept { return members_.begin(); }
  const_iterator end() const noexcept { return members_.end(); }

  // The elements in ascending order.
  std::vector<uint32_t> sorted() const {
    std::vector<uint32_t> out = members_;
    std::sort(out.begin(), out.end());
    return out;
  }

  friend bool operator==(const NodeSet& a, const NodeSet& b) {
    if (a.size() != b.size()) return false;
    for (uint32_t n : a) {
      if (!b.contains(n)) return false;
    }
    return true;
  }

 private:
  std::vector<uint32_t> members_;
  std::vector<uint32_t> position_;  // only meaningful for members
  std::vector<uint64_t> bits_;      // bit n set exactly when n is a member
};

}  // namespace vemra

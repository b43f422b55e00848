#pragma once
// A list of products held as one contiguous array of indices with end
// offsets: product p is items[end(p - 1), end(p)). A target formula with a
// million products then costs two allocations, not one per product.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <utility>
#include <vector>

#include "circuit/huge_pages.h"

namespace vemra {

class FlatProducts {
 public:
  FlatProducts() = default;
  // Both conversions are implicit, so callers may pass nested lists.
  FlatProducts(std::initializer_list<std::initializer_list<uint32_t>> products) {
    for (const auto& product : products) push_back(std::span<const uint32_t>(product.begin(), product.size()));
  }
  FlatProducts(const std::vector<std::vector<uint32_t>>& products) {
    std::size_t total = 0;
    for (const auto& product : products) total += product.size();
    reserve(products.size(), total);
    for (const auto& product : products) push_back(product);
  }

  std::size_t size() const noexcept { return ends_.size(); }
  bool empty() const noexcept { return ends_.empty(); }
  // The number of indices over all products.
  std::size_t item_count() const noexcept { return items_.size(); }

  std::span<const uint32_t> operator[](std::size_t p) const noexcept {
    const std::size_t begin = p == 0 ? 0 : ends_[p - 1];
    return {items_.data() + begin, ends_[p] - begin};
  }

  void reserve(std::size_t products, std::size_t items) {
    ends_.reserve(products);
    items_.reserve(items);
    advise_huge_pages(ends_.data(), ends_.capacity() * sizeof(std::size_t));
    advise_huge_pages(items_.data(), items_.capacity() * sizeof(uint32_t));
  }
  void push_back(std::span<const uint32_t> product) {
    items_.insert(items_.end(), product.begin(), product.end());
    ends_.push_back(items_.size());
  }
  // Builds a product index by index: add_item for each, then close_product.
  void add_item(uint32_t index) { items_.push_back(index); }
  void close_product() { ends_.push_back(items_.size()); }
  void shrink_to_fit() {
    items_.shrink_to_fit();
    ends_.shrink_to_fit();
  }

  // Hands over the storage: the indices, and the end offset of each product.
  std::pair<std::vector<uint32_t>, std::vector<std::size_t>> release() && {
    return {std::move(items_), std::move(ends_)};
  }

  friend bool operator==(const FlatProducts&, const FlatProducts&) = default;

 private:
  std::vector<uint32_t> items_;
  std::vector<std::size_t> ends_;  // ends_[p]: one past the last index of product p
};

}  // namespace vemra

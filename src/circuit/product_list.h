#pragma once
// The products of one algebraic circuit, held as one contiguous array of
// input slots with an end offset per product: product p is
// slots[end(p - 1), end(p)), ascending. A node of a million products then
// holds two allocations of about 4 bytes a slot and 8 a product, instead of
// a heap block per product. Edits that touch many products (a slot added to
// each, slots removed, products erased) run in one pass over the array, so
// loops over the products of a large node stay linear.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <span>
#include <vector>

namespace vemra {

// Slots are stored in 32 bits: a circuit never has 2^32 inputs.
inline constexpr std::size_t kMaxSlot = UINT32_MAX;

[[noreturn]] void refuse_slot(std::size_t slot);
inline uint32_t stored_slot(std::size_t slot) {
  if (slot > kMaxSlot) refuse_slot(slot);
  return static_cast<uint32_t>(slot);
}

// Sorts [first, last) ascending and drops repeats; returns the new end.
// Products hold a few dozen slots at most, where sorting by insertion wins.
uint32_t* sort_unique_slots(uint32_t* first, uint32_t* last) noexcept;

// The numbering of the slots left after removing some (ascending, distinct):
// kGone for a removed slot, else the slot lowered by the number removed below
// it. Many removals are looked up in a table, a few by binary search.
class SlotRenumbering {
 public:
  static constexpr uint32_t kGone = UINT32_MAX;
  explicit SlotRenumbering(std::span<const std::size_t> removed);
  uint32_t operator()(std::size_t slot) const noexcept {
    if (slot < table_.size()) return table_[slot];
    if (table_.empty()) {
      const auto below = std::lower_bound(removed_.begin(), removed_.end(), slot);
      if (below != removed_.end() && *below == slot) return kGone;
      return static_cast<uint32_t>(slot - static_cast<std::size_t>(below - removed_.begin()));
    }
    return static_cast<uint32_t>(slot - removed_.size());
  }

 private:
  std::span<const std::size_t> removed_;
  std::vector<uint32_t> table_;  // up to the last removed slot, when removals are many
};

// One product's slots, read-only; valid until its list changes.
class ProductView {
 public:
  using value_type = uint32_t;
  using const_iterator = const uint32_t*;
  using iterator = const_iterator;

  ProductView() = default;

  const uint32_t* begin() const noexcept { return data_; }
  const uint32_t* end() const noexcept { return data_ + size_; }
  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  uint32_t operator[](std::size_t i) const noexcept { return data_[i]; }

  friend bool operator==(ProductView a, ProductView b) noexcept {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }
  friend bool operator==(ProductView a, const std::vector<std::size_t>& b) noexcept {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }

 private:
  friend class ProductList;
  // Private, so that a braced list of slots never reads as (pointer, size).
  ProductView(const uint32_t* data, std::size_t size) noexcept : data_(data), size_(size) {}

  const uint32_t* data_ = nullptr;
  std::size_t size_ = 0;
};

class ProductList {
 public:
  using Product = std::vector<std::size_t>;
  using value_type = ProductView;

  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = ProductView;
    using difference_type = std::ptrdiff_t;
    using reference = ProductView;
    using pointer = void;

    const_iterator() = default;
    ProductView operator*() const noexcept { return {slots_ + begin_, *end_ - begin_}; }
    const_iterator& operator++() noexcept {
      begin_ = *end_++;
      return *this;
    }
    const_iterator operator++(int) noexcept {
      const_iterator was = *this;
      ++*this;
      return was;
    }
    friend bool operator==(const const_iterator& a, const const_iterator& b) noexcept { return a.end_ == b.end_; }

   private:
    friend class ProductList;
    const_iterator(const uint32_t* slots, const std::size_t* end, std::size_t begin) noexcept
        : slots_(slots), end_(end), begin_(begin) {}

    const uint32_t* slots_ = nullptr;
    const std::size_t* end_ = nullptr;  // the end offset of the product it names
    std::size_t begin_ = 0;
  };
  using iterator = const_iterator;

  // One slot to add to one product.
  struct Insertion {
    std::size_t product;
    std::size_t slot;
  };

  ProductList() = default;
  // Implicit, so that products can be given as nested lists; kept as given.
  ProductList(const std::vector<Product>& products);

  std::size_t size() const noexcept { return ends_.size(); }
  bool empty() const noexcept { return ends_.empty(); }
  // The number of slots over all products.
  std::size_t slot_count() const noexcept { return slots_.size(); }

  ProductView operator[](std::size_t p) const noexcept {
    return {slots_.data() + begin_of(p), ends_[p] - begin_of(p)};
  }
  const_iterator begin() const noexcept { return {slots_.data(), ends_.data(), 0}; }
  const_iterator end() const noexcept { return {slots_.data(), ends_.data() + ends_.size(), 0}; }

  // Room for that many more products and slots: exactly, when they are many
  // against what the list holds (a formula added in bulk), else with a
  // margin so that adding one product at a time stays cheap.
  void reserve_more(std::size_t products, std::size_t slots);

  // Appends a product sorted ascending, without repeated slots.
  void add_sorted(std::span<const std::size_t> slots);
  // A product built slot by slot: open_slot for each, then close (kept as
  // given) or close_sorted. An open product is not in the list until closed.
  void open_slot(std::size_t slot) { slots_.push_back(stored_slot(slot)); }
  void close() { ends_.push_back(slots_.size()); }
  void close_sorted();
  void discard_open();
  // Takes over the storage of a list that holds no product yet: `slots`
  // holds the products back to back, each ascending without repeats, and
  // `ends` the end offset of each.
  void adopt(std::vector<uint32_t> slots, std::vector<std::size_t> ends);

  // Inserts `slot` into product p at its ascending place, unless it is there;
  // true when inserted.
  bool insert_slot(std::size_t p, std::size_t slot);
  // insert_slot for each entry (products strictly ascending), in one pass.
  void insert_slots(std::span<const Insertion> insertions);
  // insert_slot of `slot` into every product, in one pass.
  void insert_slot_everywhere(std::size_t slot);
  // Product p (which must hold `from`) holds `to` instead, still ascending.
  void replace_slot(std::size_t p, std::size_t from, std::size_t to);
  // Removes the given slots (ascending, distinct) from every product, and
  // lowers every other slot by the number of removed slots below it.
  void remove_slots(std::span<const std::size_t> removed);
  // The same, numbered as given: removed slots leave, the others take their new number.
  void remove_slots(const SlotRenumbering& renumbered);

  // Erases the products for which drop(index, view) holds, in one pass; the
  // others keep their order. drop is called once per product, ascending.
  template <class Drop>
  void erase_if(Drop&& drop);
  void erase(std::size_t p) {
    erase_if([p](std::size_t q, ProductView) { return q == p; });
  }
  void erase_empty() {
    erase_if([](std::size_t, ProductView product) { return product.empty(); });
  }

  friend bool operator==(const ProductList&, const ProductList&) = default;
  friend bool operator==(const ProductList& a, const std::vector<Product>& b) noexcept;

 private:
  struct PlannedInsertion {
    std::size_t product;
    std::size_t at;  // position in slots_ before which the slot goes
    uint32_t slot;
  };
  std::size_t begin_of(std::size_t p) const noexcept { return p == 0 ? 0 : ends_[p - 1]; }
  std::size_t closed_size() const noexcept { return ends_.empty() ? 0 : ends_.back(); }
  void plan_insertion(std::size_t p, uint32_t slot, std::vector<PlannedInsertion>& plan) const;
  void insert_planned(std::span<const PlannedInsertion> plan);

  std::vector<uint32_t> slots_;
  std::vector<std::size_t> ends_;  // ends_[p]: one past the last slot of product p
};

template <class Drop>
void ProductList::erase_if(Drop&& drop) {
  std::size_t write = 0;
  std::size_t kept = 0;
  std::size_t begin = 0;
  for (std::size_t p = 0; p < ends_.size(); ++p) {
    const std::size_t end = ends_[p];
    if (!drop(p, ProductView(slots_.data() + begin, end - begin))) {
      // Until a product is dropped, every kept one is already in place. After
      // that write < begin, so the destination starts before the source, as
      // std::copy requires, and copying forward never overwrites what is still
      // to be read.
      if (write != begin) {
        const auto at = [&](std::size_t i) { return slots_.begin() + static_cast<std::ptrdiff_t>(i); };
        std::copy(at(begin), at(end), at(write));
      }
      write += end - begin;
      ends_[kept++] = write;
    }
    begin = end;
  }
  slots_.resize(write);
  ends_.resize(kept);
}

}  // namespace vemra

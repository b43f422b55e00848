/*
 * Implements the storage edits declared for ProductList: building lists from nested vectors,
 * appending products slot by slot, sorted insertion, slot replacement and slot removal with
 * renumbering. Insertions run in two steps. plan_insertion binary-searches each ascending product
 * and records the absolute position where the slot belongs. insert_planned then shifts the array
 * once from the back and raises the end offsets. Slot values go through stored_slot before
 * anything changes, so a slot beyond 32 bits throws while the list is still intact.
 */
#include "circuit/product_list.h"

#include <bit>

#include <fmt/format.h>

#include "circuit/errors.h"

namespace vemra {

// Always throws, matching its [[noreturn]] declaration, so stored_slot never returns a truncated
// value.
void refuse_slot(std::size_t slot) {
  throw InternalError(fmt::format("Slot {} is beyond the 32-bit slots of a circuit", slot));
}

namespace {

template <class T>
void grow_for(std::vector<T>& items, std::size_t more) {
  const std::size_t needed = items.size() + more;
  if (needed <= items.capacity()) return;
  // Reserves exactly when the request exceeds half the current size, else grows by half. With 100
  // items at capacity 100, one more reserves 150, while 80 more reserve 180.
  items.reserve(std::max(needed, items.size() + items.size() / 2));
}

}  // namespace

ProductList::ProductList(const std::vector<Product>& products) {
  // Sums all slot counts first so both arrays are reserved once. Products are then closed
  // unsorted, kept as given.
  std::size_t total = 0;
  for (const Product& product : products) total += product.size();
  reserve_more(products.size(), total);
  for (const Product& product : products) {
    for (std::size_t slot : product) open_slot(slot);
    close();
  }
}

void ProductList::reserve_more(std::size_t products, std::size_t slots) {
  grow_for(ends_, products);
  grow_for(slots_, slots);
}

void ProductList::add_sorted(std::span<const std::size_t> slots) {
  // Checks only the largest slot, up front: open_slot would otherwise throw midway and leave a
  // partial open product.
  if (!slots.empty()) stored_slot(*std::max_element(slots.begin(), slots.end()));  // refused before anything changes
  reserve_more(1, slots.size());
  for (std::size_t slot : slots) open_slot(slot);
  close_sorted();
}

uint32_t* sort_unique_slots(uint32_t* first, uint32_t* last) noexcept {
  // Slots below 64 (a node of few inputs, the common case) go through a bit
  // mask, which sorts and drops repeats in one pass each way.
  uint64_t mask = 0;
  bool small = true;
  // Stops at the first slot of 64 or more. The mask is then incomplete, but it is not used.
  for (const uint32_t* at = first; at < last && small; ++at) {
    small = *at < 64;
    mask |= uint64_t{1} << (*at & 63);
  }
  if (small) {
    uint32_t* out = first;
    // Each pass takes the lowest set bit, so {5, 3, 5} gives mask bits 3 and 5 and writes 3, 5,
    // returning first + 2.
    for (; mask != 0; mask &= mask - 1) *out++ = static_cast<uint32_t>(std::countr_zero(mask));
    return out;
  }
  if (last - first > 32) {
    std::sort(first, last);
  } else {
    // Starts at first only for an empty range, so the pointer never steps past last.
    for (uint32_t* i = first + (first != last); i < last; ++i) {
      const uint32_t v = *i;
      uint32_t* j = i;
      for (; j > first && *(j - 1) > v; --j) *j = *(j - 1);
      *j = v;
    }
  }
  return std::unique(first, last);
}

void ProductList::close_sorted() {
  // The open product is everything past the last closed end. It is sorted in place and the array
  // is cut to the new end.
  uint32_t* open = slots_.data() + closed_size();
  slots_.resize(static_cast<std::size_t>(sort_unique_slots(open, slots_.data() + slots_.size()) - slots_.data()));
  close();
}

void ProductList::adopt(std::vector<uint32_t> slots, std::vector<std::size_t> ends) {
  // The size test also catches an open product that has not been closed yet.
  if (!empty() || slots_.size() != 0) throw InternalError("ProductList::adopt: the list holds products already");
  slots_ = std::move(slots);
  ends_ = std::move(ends);
}

void ProductList::discard_open() { slots_.resize(closed_size()); }

void ProductList::plan_insertion(std::size_t p, uint32_t slot, std::vector<PlannedInsertion>& plan) const {
  const uint32_t* first = slots_.data() + begin_of(p);
  const uint32_t* last = slots_.data() + ends_[p];
  const uint32_t* at = std::lower_bound(first, last, slot);
  // A slot already present plans nothing, so insertion never creates repeats.
  if (at != last && *at == slot) return;
  plan.push_back({p, static_cast<std::size_t>(at - slots_.data()), slot});
}

// Moves every slot right by the number of insertions before it, from the
// back, so each slot moves once.
void ProductList::insert_planned(std::span<const PlannedInsertion> plan) {
  // Needs the plan ordered by position, which holds when products come in ascending order, one
  // entry each.
  if (plan.empty()) return;
  const std::size_t old_size = slots_.size();
  grow_for(slots_, plan.size());
  slots_.resize(old_size + plan.size());
  const auto base = slots_.begin();
  std::size_t moved_from = old_size;
  for (std::size_t i = plan.size(); i-- > 0;) {
    const std::size_t at = plan[i].at;
    // Entries i and below are all inserted at or before this range, so it shifts right by i + 1.
    // Slots [1,3 | 2] with plans (at 1, slot 2) and (at 3, slot 5) become [1,2,3,2,5].
    std::move_backward(base + static_cast<std::ptrdiff_t>(at), base + static_cast<std::ptrdiff_t>(moved_from),
                       base + static_cast<std::ptrdiff_t>(moved_from + i + 1));
    slots_[at + i] = plan[i].slot;
    moved_from = at;
  }
  std::size_t added = 0;
  std::size_t next = 0;
  // Every end from the first planned product on grows by the planned insertions up to that
  // product. In the example the ends go from 2,3 to 3,5.
  for (std::size_t p = plan.front().product; p < ends_.size(); ++p) {
    while (next < plan.size() && plan[next].product == p) {
      ++added;
      ++next;
    }
    ends_[p] += added;
  }
}

bool ProductList::insert_slot(std::size_t p, std::size_t slot) {
  std::vector<PlannedInsertion> plan;
  plan_insertion(p, stored_slot(slot), plan);
  insert_planned(plan);
  return !plan.empty();
}

void ProductList::insert_slots(std::span<const Insertion> insertions) {
  std::vector<PlannedInsertion> plan;
  plan.reserve(insertions.size());
  for (std::size_t i = 0; i < insertions.size(); ++i) {
    const Insertion& insertion = insertions[i];
    // Every entry is checked before insert_planned runs, so a refused entry leaves the list
    // unchanged.
    if (insertion.product >= size() || (i > 0 && insertion.product <= insertions[i - 1].product)) {
      throw InternalError("insert_slots needs existing products in strictly ascending order");
    }
    plan_insertion(insertion.product, stored_slot(insertion.slot), plan);
  }
  insert_planned(plan);
}

void ProductList::insert_slot_everywhere(std::size_t slot) {
  const uint32_t stored = stored_slot(slot);
  std::vector<PlannedInsertion> plan;
  plan.reserve(size());
  for (std::size_t p = 0; p < size(); ++p) plan_insertion(p, stored, plan);
  insert_planned(plan);
}

void ProductList::replace_slot(std::size_t p, std::size_t from, std::size_t to) {
  const uint32_t new_slot = stored_slot(to);
  const auto first = slots_.begin() + static_cast<std::ptrdiff_t>(begin_of(p));
  const auto last = slots_.begin() + static_cast<std::ptrdiff_t>(ends_[p]);
  const auto old = std::lower_bound(first, last, from);
  if (old == last || *old != from) throw InternalError(fmt::format("Product {} does not hold slot {}", p, from));
  if (new_slot == from) return;
  if (std::binary_search(first, last, new_slot)) {
    // `to` is there already: the product only loses `from`.
    slots_.erase(old);
    // Losing one slot moves this product's end and every later end down by one.
    for (std::size_t q = p; q < ends_.size(); ++q) --ends_[q];
    return;
  }
  // Same length: shift the slots between the two places by one.
  if (new_slot > from) {
    const auto place = std::lower_bound(old + 1, last, new_slot);
    // [2,5,7,9] with 5 becoming 8: 7 moves left, and 8 goes before 9, giving [2,7,8,9].
    std::move(old + 1, place, old);
    *(place - 1) = new_slot;
  } else {
    const auto place = std::lower_bound(first, old, new_slot);
    // [2,5,7,9] with 7 becoming 3: 5 moves right, and 3 takes its place, giving [2,3,5,9].
    std::move_backward(place, old, old + 1);
    *place = new_slot;
  }
}

SlotRenumbering::SlotRenumbering(std::span<const std::size_t> removed) : removed_(removed) {
  constexpr std::size_t kFewRemovals = 8;
  // Up to eight removals are looked up by binary search over the span, which is not copied, so the
  // caller's storage must outlive this object. Past the last removed slot, every slot drops by the
  // total count.
  if (removed.size() <= kFewRemovals) return;
  table_.resize(removed.back() + 1);
  std::size_t below = 0;
  for (std::size_t slot = 0; slot < table_.size(); ++slot) {
    if (below < removed.size() && removed[below] == slot) {
      table_[slot] = kGone;
      ++below;
    } else {
      // With 1 and 3 removed, slot 2 maps to 1 and slot 4 to 2.
      table_[slot] = static_cast<uint32_t>(slot - below);
    }
  }
}

void ProductList::remove_slots(std::span<const std::size_t> removed) {
  if (!removed.empty()) remove_slots(SlotRenumbering(removed));
}

void ProductList::remove_slots(const SlotRenumbering& renumbered) {
  std::size_t write = 0;
  std::size_t read = 0;
  for (std::size_t& end : ends_) {
    // Each read writes at most one slot, so write never passes read and compaction in place is
    // sound.
    for (; read < end; ++read) {
      const uint32_t slot = renumbered(slots_[read]);
      if (slot != SlotRenumbering::kGone) slots_[write++] = slot;
    }
    end = write;
  }
  slots_.resize(write);
}

bool operator==(const ProductList& a, const std::vector<ProductList::Product>& b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t p = 0; p < b.size(); ++p) {
    if (!(a[p] == b[p])) return false;
  }
  return true;
}

}  // namespace vemra

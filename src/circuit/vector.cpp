/*
 * Manages the shared storage behind Vector. One aligned allocation holds an atomic reference count
 * in a header, followed by the elements, and data_ points just past that header. An empty Vector
 * owns no block and points at a static zero element, so data() is never null. release drops one
 * reference and frees the block on the last one, and detach copies the elements into fresh
 * storage.
 */
#include "circuit/vector.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace vemra {

namespace {
// The elements start one alignment unit after the block header.
constexpr size_t kHeader = Vector::kAlignment;
static_assert(kHeader >= sizeof(std::atomic<size_t>));
alignas(Vector::kAlignment) double empty_storage[1] = {0.0};
}  // namespace

double* Vector::empty_data() noexcept { return empty_storage; }

Vector Vector::allocate(size_t n) {
  Vector v;
  if (n == 0) return v;
  // Rejects any n whose byte count plus the header would overflow size_t.
  if (n > (SIZE_MAX - kHeader) / sizeof(double)) throw std::bad_alloc();
  void* raw = ::operator new(kHeader + n * sizeof(double), std::align_val_t(kAlignment));
  // The count starts at 1 for the Vector being returned.
  v.block_ = new (raw) Block{1};
  v.data_ = reinterpret_cast<double*>(static_cast<char*>(raw) + kHeader);
  v.size_ = n;
  return v;
}

Vector Vector::uninitialized(size_t n) { return allocate(n); }

Vector::Vector(size_t n, double fill) : Vector(allocate(n)) { std::fill_n(data_, n, fill); }

Vector::Vector(std::initializer_list<double> values) : Vector(allocate(values.size())) {
  std::copy(values.begin(), values.end(), data_);
}

Vector::Vector(const double* first, size_t n) : Vector(allocate(n)) { std::copy_n(first, n, data_); }

void Vector::release() noexcept {
  if (block_ == nullptr) return;
  // acq_rel makes the other holders' writes visible to the thread that frees the block.
  if (block_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    block_->~Block();
    ::operator delete(static_cast<void*>(block_), std::align_val_t(kAlignment));
  }
  block_ = nullptr;
  data_ = empty_data();
  size_ = 0;
}

void Vector::detach() {
  // The swap leaves the shared block in own, whose destructor drops this Vector's reference to it.
  Vector own(data_, size_);
  swap(own);
}

bool operator==(const Vector& a, const Vector& b) noexcept {
  if (a.size_ != b.size_) return false;
  for (size_t i = 0; i < a.size_; ++i) {
    const double x = a.data_[i], y = b.data_[i];
    // A NaN matches only another NaN, and 0.0 matches -0.0 because == treats them as equal.
    if (!(x == y) && !(std::isnan(x) && std::isnan(y))) return false;
  }
  return true;
}

}  // namespace vemra

#pragma once
// Vector: the value array of the circuits. A one-dimensional array of doubles
// whose storage is shared by reference count between copies; a write through
// mutable_data() or set() first gives this Vector storage of its own when the
// storage is shared (copy-on-write), so no holder ever sees another's write.
//
// The storage is plain C++ memory (64-byte aligned, with the reference count
// in front of the elements), so the last reference may be dropped on any
// thread, also one that does not hold the Python interpreter lock.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <initializer_list>

namespace vemra {

class Vector {
 public:
  static constexpr size_t kAlignment = 64;

  Vector() noexcept = default;
  explicit Vector(size_t n, double fill = 0.0);
  Vector(std::initializer_list<double> values);
  Vector(const double* first, size_t n);
  // Storage of n elements whose contents the caller overwrites before reading.
  static Vector uninitialized(size_t n);

  Vector(const Vector& other) noexcept : block_(other.block_), data_(other.data_), size_(other.size_) { retain(); }
  Vector(Vector&& other) noexcept : block_(other.block_), data_(other.data_), size_(other.size_) {
    other.block_ = nullptr;
    other.data_ = empty_data();
    other.size_ = 0;
  }
  Vector& operator=(const Vector& other) noexcept {
    Vector copy(other);
    swap(copy);
    return *this;
  }
  Vector& operator=(Vector&& other) noexcept {
    Vector moved(static_cast<Vector&&>(other));
    swap(moved);
    return *this;
  }
  ~Vector() { release(); }

  void swap(Vector& other) noexcept {
    Block* b = block_; block_ = other.block_; other.block_ = b;
    double* d = data_; data_ = other.data_; other.data_ = d;
    size_t s = size_; size_ = other.size_; other.size_ = s;
  }

  size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  // Never null, also when empty, so it may be handed to memcpy and the like.
  const double* data() const noexcept { return data_; }
  const double* begin() const noexcept { return data_; }
  const double* end() const noexcept { return data_ + size_; }
  double operator[](size_t i) const noexcept { return data_[i]; }

  // Writable elements; detaches first when the storage is shared.
  double* mutable_data() {
    if (block_ != nullptr && block_->refs.load(std::memory_order_acquire) != 1) detach();
    return data_;
  }
  void set(size_t i, double v) { mutable_data()[i] = v; }

  // A copy with storage of its own.
  Vector clone() const { return Vector(data_, size_); }
  bool shares_storage_with(const Vector& other) const noexcept {
    return block_ != nullptr && block_ == other.block_;
  }
  // True when no other Vector shares this storage (an empty Vector is unique).
  bool unique() const noexcept {
    return block_ == nullptr || block_->refs.load(std::memory_order_acquire) == 1;
  }

  // Equal length and, element by element, equal values where a NaN equals a
  // NaN (and 0.0 equals -0.0): "holds the same numbers".
  friend bool operator==(const Vector& a, const Vector& b) noexcept;

 private:
  struct Block {
    std::atomic<size_t> refs;
  };
  static double* empty_data() noexcept;
  static Vector allocate(size_t n);
  void retain() noexcept {
    if (block_ != nullptr) block_->refs.fetch_add(1, std::memory_order_relaxed);
  }
  void release() noexcept;
  void detach();

  Block* block_ = nullptr;
  double* data_ = empty_data();
  size_t size_ = 0;
};

}  // namespace vemra

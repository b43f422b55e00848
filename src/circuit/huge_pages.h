#pragma once
// Large buffers that are written once from start to end (a formula of a
// hundred thousand products) pay a page fault per 4 KiB on first touch; on a
// virtual machine each costs microseconds. Asking the kernel for huge pages
// on such a buffer, before it is touched, turns 512 faults into one.
#include <cstddef>

namespace vemra {

// Advises huge pages for the whole 2 MiB pages inside [data, data + bytes)
// when the range is large enough to hold some; a hint, without effect where
// the kernel does not offer them.
void advise_huge_pages(void* data, std::size_t bytes) noexcept;

}  // namespace vemra

#pragma once
// The clauses of one formula as literal ids (see LiteralTable), stored back
// to back as [length, id, id, ...] in blocks: growing never moves what is
// stored. A clause that does not fit in what is left of the last block
// starts a new one, so each earlier block may end in unused room smaller
// than that clause, and the last block has room to spare until
// shrink_to_fit. A clause of 18 literals takes 76 bytes of a block.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace vemra {

class LiteralClauses {
 public:
  void push_back(std::span<const uint32_t> clause);
  std::size_t size() const noexcept { return clauses_; }
  // The number of literals over all clauses.
  std::size_t literal_count() const noexcept { return literals_; }

  // Gives back the room the last block keeps for clauses to come: once a
  // formula is complete, a compile of thousands of small formulas keeps no
  // block's worth of room per formula.
  void shrink_to_fit();

  // f(std::span<const uint32_t>) for every clause, in order.
  template <class F>
  void for_each(F&& f) const {
    for (const std::vector<uint32_t>& block : blocks_) {
      for (std::size_t at = 0; at < block.size(); at += 1 + block[at]) {
        f(std::span<const uint32_t>(block.data() + at + 1, block[at]));
      }
    }
  }

 private:
  // Blocks grow from 64 KiB to 8 MiB, so a small formula stays small and a
  // large one is written into few blocks of huge pages.
  static constexpr std::size_t kFirstBlockItems = std::size_t{1} << 14;
  static constexpr std::size_t kLastBlockItems = std::size_t{1} << 21;
  std::vector<std::vector<uint32_t>> blocks_;  // each filled within the capacity it was made with
  std::size_t clauses_ = 0;
  std::size_t literals_ = 0;
};

}  // namespace vemra

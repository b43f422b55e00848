#pragma once
// The writer records handed out for a model's sources. Each holds its own
// copy of the sender of the source's channel, and the lengths the leaves of
// its model take, so that a write its listener could not apply is refused
// at once; the Python writer classes wrap one each. The variant's index is the number of the source kind it serves
// (Probability 0, Density 1, Number 2, Boolean 3, Categorical 4).
#include <cstdint>
#include <variant>

#include "channels/message.h"
#include "channels/thresholds.h"
#include "circuit/leaf_lengths.h"

namespace vemra {

struct ProbabilityWriter {
  ChannelSender sender;
  LeafLengths lengths;
};

struct BooleanWriter {
  ChannelSender sender;
  LeafLengths lengths;
};

struct CategoricalWriter {
  ChannelSender sender;
  uint64_t n_categories = 0;
  uint64_t value_size = 0;  // the circuit's value width when the writer was made
  LeafLengths lengths;
};

using Writer = std::variant<ProbabilityWriter, DensityWriter, NumberWriter, BooleanWriter, CategoricalWriter>;

}  // namespace vemra

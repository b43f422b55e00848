#pragma once
// The writer records handed out for a model's sources. Each holds its own
// copy of the sender of the source's channel; the Python writer classes wrap
// one each. The variant's index is the number of the source kind it serves
// (Probability 0, Density 1, Number 2, Boolean 3, Categorical 4).
#include <cstdint>
#include <variant>

#include "channels/message.h"
#include "channels/thresholds.h"

namespace vemra {

struct ProbabilityWriter {
  ChannelSender sender;
};

struct BooleanWriter {
  ChannelSender sender;
};

struct CategoricalWriter {
  ChannelSender sender;
  uint64_t n_categories = 0;
  uint64_t value_size = 0;  // the circuit's value width when the writer was made
};

using Writer = std::variant<ProbabilityWriter, DensityWriter, NumberWriter, BooleanWriter, CategoricalWriter>;

}  // namespace vemra

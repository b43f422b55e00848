#pragma once
// The writer records of Density and Number sources and the normal form of
// their thresholds, on which the writers' bin layout and the interval leaves
// rely: ascending, each kept value at least 1e-12 above the one kept before.
#include <vector>

#include "channels/message.h"
#include "circuit/leaf_lengths.h"

namespace vemra {

// Sorts ascending (stably) and drops every value less than 1e-12 above the
// last value kept. Lists of fewer than two values are left alone; a NaN among
// two or more is an InternalError.
void normalize_thresholds(std::vector<double>& thresholds);

// `lengths`: what each interval leaf of the model takes, one row of a message.
struct DensityWriter {
  ChannelSender sender;
  std::vector<double> thresholds;  // normal form; M thresholds give M + 1 bins
  LeafLengths lengths;
};

struct NumberWriter {
  ChannelSender sender;
  std::vector<double> thresholds;  // normal form; M thresholds give M + 1 bins
  LeafLengths lengths;
};

DensityWriter new_density_writer(ChannelSender sender, std::vector<double> thresholds, LeafLengths lengths = {});
NumberWriter new_number_writer(ChannelSender sender, std::vector<double> thresholds, LeafLengths lengths = {});

}  // namespace vemra

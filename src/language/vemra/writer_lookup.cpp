/*
 * Turns a declared source, found by atom or by channel, into the writer record for its kind.
 * writer_for_channel finds the first source on the channel and passes that source's atom to
 * writer_for_source. writer_for_source builds the record from a sender got through the lookup
 * callback and the given leaf lengths. Number and Density writers also get the atom's deduplicated
 * registered thresholds.
 */
#include "language/vemra/writer_lookup.h"

#include <fmt/format.h>

#include <utility>

#include "channels/thresholds.h"
#include "language/matching.h"

namespace vemra {
namespace {

// An atom with no registry entry gives an empty threshold list rather than an error, so its writer
// is still built.
std::vector<double> registered_unique_thresholds(const ThresholdRegistry& registry, const std::string& atom) {
  const auto found = registry.find(atom);
  if (found == registry.end()) return {};
  return unique_thresholds(found->second);
}

}  // namespace

Expected<Writer> writer_for_source(const std::vector<Source>& sources, const ThresholdRegistry& registry,
                                   const SenderLookup& sender_for, std::string_view name, LeafLengths lengths) {
  for (const Source& source : sources) {
    if (source.atom != name) continue;
    switch (source.dtype) {
      case DataType::Probability:
        return Writer(ProbabilityWriter{sender_for(source.topic), lengths});
      case DataType::Boolean:
        return Writer(BooleanWriter{sender_for(source.topic), lengths});
      case DataType::Number: {
        std::vector<double> thresholds = registered_unique_thresholds(registry, source.atom);
        return Writer(new_number_writer(sender_for(source.topic), std::move(thresholds), lengths));
      }
      case DataType::Density: {
        std::vector<double> thresholds = registered_unique_thresholds(registry, source.atom);
        return Writer(new_density_writer(sender_for(source.topic), std::move(thresholds), lengths));
      }
      case DataType::Categorical:
        // A Categorical source leaves the switch and reaches the throw below, which is an internal
        // failure rather than an error text returned to the caller.
        break;
    }
    throw InternalError(fmt::format("source '{}' of kind Categorical cannot come from a source statement", source.atom));
  }
  return ErrorText{fmt::format("Source '{}' not found", name)};
}

Expected<Writer> writer_for_channel(const std::vector<Source>& sources, const ThresholdRegistry& registry,
                                    const SenderLookup& sender_for, std::string_view channel, LeafLengths lengths) {
  for (const Source& source : sources) {
    if (source.topic == channel) return writer_for_source(sources, registry, sender_for, source.atom, lengths);
  }
  return ErrorText{fmt::format("No source with channel '{}' found", channel)};
}

}  // namespace vemra

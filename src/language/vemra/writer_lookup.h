#pragma once
// Finding the writer of a declared source by its atom. The same for every
// semiring: it reads only the declarations, the threshold registry and the
// channel map, whose forms do not depend on the semiring.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "channels/message.h"
#include "circuit/errors.h"
#include "language/concepts.h"
#include "language/vemra/asp_program.h"
#include "language/vemra/compiled_model.h"
#include "language/vemra/writer.h"

namespace vemra {

// A copy of the sender stored under a channel name (channel_sender of the
// model's manager).
using SenderLookup = std::function<ChannelSender(const std::string& channel)>;

// The writer of the first source whose atom is exactly `name`: a Probability
// or Boolean writer with a copy of the sender of its channel, a Density or
// Number writer with its unique thresholds as well. No such source: the
// error "Source '{}' not found". Only the channel map may change: a channel
// without a stored sender gets one whose receiver is gone. The caller holds
// the model's runtime lock.
Expected<Writer> writer_for_source(const std::vector<Source>& sources, const ThresholdRegistry& registry,
                                   const SenderLookup& sender_for, std::string_view name);

template <class S>
Expected<Writer> writer_for_source(CompiledModel<S>& model, std::string_view name) {
  return writer_for_source(model.sources, model.threshold_registry,
                           [&](const std::string& channel) { return channel_sender(model.manager, channel); }, name);
}

}  // namespace vemra

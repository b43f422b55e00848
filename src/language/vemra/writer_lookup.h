#pragma once
// Finding the writer of a declared source by its atom. The same for every
// semiring: it reads only the declarations, the threshold registry and the
// channel map, whose forms do not depend on the semiring.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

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

template <class S>
SenderLookup sender_lookup(CompiledModel<S>& model) {
  return [&manager = model.manager](const std::string& channel) { return channel_sender(manager, channel); };
}

// The lengths the leaves of the model take, read under the circuit lock.
template <class S>
LeafLengths model_leaf_lengths(CompiledModel<S>& model) {
  auto circuit = model.manager.circuit->lock();
  return LeafLengths::of<S>(circuit->value_size);
}

// The writer of the first source whose atom is exactly `name`: a Probability
// or Boolean writer with a copy of the sender of its channel, a Density or
// Number writer with its unique thresholds as well. No such source: the
// error "Source '{}' not found". Only the channel map may change: a channel
// without a stored sender gets one whose receiver is gone. The caller holds
// the model's runtime lock. Every writer carries `lengths`.
Expected<Writer> writer_for_source(const std::vector<Source>& sources, const ThresholdRegistry& registry,
                                   const SenderLookup& sender_for, std::string_view name, LeafLengths lengths);

template <class S>
Expected<Writer> writer_for_source(CompiledModel<S>& model, std::string_view name) {
  return writer_for_source(model.sources, model.threshold_registry, sender_lookup(model), name,
                           model_leaf_lengths(model));
}

// make_writer: the writer of the first source declared on exactly this
// channel (categorical sources are not searched), else the error
// "No source with channel '{}' found".
Expected<Writer> writer_for_channel(const std::vector<Source>& sources, const ThresholdRegistry& registry,
                                    const SenderLookup& sender_for, std::string_view channel, LeafLengths lengths);

template <class S>
Expected<Writer> writer_for_channel(CompiledModel<S>& model, std::string_view channel) {
  return writer_for_channel(model.sources, model.threshold_registry, sender_lookup(model), channel,
                            model_leaf_lengths(model));
}

// make_categorical_writer: the writer of the first categorical source
// declared on exactly this channel, with its number of categories and the
// circuit's value width (read under the circuit lock), else the error
// "No categorical source with channel '{}' found".
template <class S>
Expected<Writer> categorical_writer_for_channel(CompiledModel<S>& model, std::string_view channel) {
  for (const CategoricalSource& source : model.categorical_sources) {
    if (source.topic != channel) continue;
    const uint64_t n_categories = source.categories.size();
    const LeafLengths lengths = model_leaf_lengths(model);
    return Writer(CategoricalWriter{channel_sender(model.manager, source.topic), n_categories, lengths.width, lengths});
  }
  return ErrorText{fmt::format("No categorical source with channel '{}' found", channel)};
}

}  // namespace vemra

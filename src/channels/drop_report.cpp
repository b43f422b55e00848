/*
 * Names a listener for its drop lines and limits how often those lines are written. dropped counts
 * each drop and keeps the latest reason, calling flush when no line was written for an interval.
 * flush writes one line for everything counted.
 */
#include "channels/drop_report.h"

#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "channels/threads.h"

namespace vemra {

std::string listener_label(const std::optional<std::string>& channel, std::span<const uint32_t> leaves) {
  if (channel) return fmt::format("listener on channel '{}'", *channel);
  if (leaves.size() == 1) return fmt::format("listener of leaf {}", leaves[0]);
  return fmt::format("listener of leaves {}", fmt::join(leaves, ", "));
}

void DropReport::dropped(std::string reason) noexcept {
  ++unreported_;
  latest_reason_ = std::move(reason);
  const Clock::time_point now = Clock::now();
  // Drops within the interval are only counted. The next drop after the interval writes them, or
  // the destructor's flush does.
  if (!last_line_ || now - *last_line_ >= interval_) {
    flush();
    last_line_ = now;
  }
}

void DropReport::flush() noexcept {
  // With nothing counted there is no line, so a destructor run right after a flush writes nothing.
  if (unreported_ == 0) return;
  try {
    report_line(unreported_ == 1
                    ? fmt::format("vemra: {} dropped a message: {}", listener_, latest_reason_)
                    : fmt::format("vemra: {} dropped {} messages since its last report; the latest: {}", listener_,
                                  unreported_, latest_reason_));
  } catch (...) {
    // Out of memory while formatting: the count is lost, nothing else.
  }
  unreported_ = 0;
}

}  // namespace vemra

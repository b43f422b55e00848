#include "channels/drop_report.h"

#include <utility>

#include <fmt/format.h>

#include "channels/threads.h"

namespace vemra {

void DropReport::dropped(std::string reason) noexcept {
  ++unreported_;
  latest_reason_ = std::move(reason);
  const Clock::time_point now = Clock::now();
  if (!last_line_ || now - *last_line_ >= interval_) {
    flush();
    last_line_ = now;
  }
}

void DropReport::flush() noexcept {
  if (unreported_ == 0) return;
  try {
    report_line(unreported_ == 1 ? fmt::format("listener dropped a message: {}", latest_reason_)
                                 : fmt::format("listener dropped {} messages since its last report; the latest: {}",
                                               unreported_, latest_reason_));
  } catch (...) {
    // Out of memory while formatting: the count is lost, nothing else.
  }
  unreported_ = 0;
}

}  // namespace vemra

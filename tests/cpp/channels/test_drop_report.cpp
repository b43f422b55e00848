/*
 * Checks DropReport. The first dropped message goes to standard error at once, and later ones in
 * the interval are only counted. The count, with the latest reason, goes out at the next report or
 * when the report is destroyed. Also checks how listener_label names a listener by its channel, or
 * by its leaves when it has no channel.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "channels/drop_report.h"

namespace vemra {
namespace {

int lines(const std::string& text) { return static_cast<int>(std::count(text.begin(), text.end(), '\n')); }

TEST(DropReport, ABurstIsOneLineNowAndOneWithItsCountLater) {
  testing::internal::CaptureStderr();
  {
    DropReport report("listener on channel '/x'", std::chrono::hours(1));
    for (int i = 0; i < 100; ++i) report.dropped("reason " + std::to_string(i));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "vemra: listener on channel '/x' dropped a message: reason 0\n");
    // Capture again before the scope closes, so the line the destructor writes is checked on its
    // own.
    testing::internal::CaptureStderr();
  }  // the listener ends: what is unreported goes out
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "vemra: listener on channel '/x' dropped 99 messages since its last report; the latest: reason 99\n");
}

TEST(DropReport, OneLinePerIntervalAndNothingWithoutDrops) {
  testing::internal::CaptureStderr();
  {
    DropReport every_time("listener of leaf 0", std::chrono::nanoseconds(0));
    for (int i = 0; i < 3; ++i) every_time.dropped("x");
    DropReport none("listener of leaf 1");
    none.flush();
  }
  // An interval of zero gives one line per drop, and the report with no drops adds none, even on
  // flush: three lines in all.
  EXPECT_EQ(lines(testing::internal::GetCapturedStderr()), 3);
}

TEST(DropReport, NamesTheListenerByItsChannelElseByItsLeaves) {
  const uint32_t one[] = {3};
  const uint32_t three[] = {3, 0, 1};
  EXPECT_EQ(listener_label("/weather/rain", three), "listener on channel '/weather/rain'");
  EXPECT_EQ(listener_label("", one), "listener on channel ''");  // Vemra.read takes an empty channel name
  EXPECT_EQ(listener_label(std::nullopt, one), "listener of leaf 3");
  EXPECT_EQ(listener_label(std::nullopt, three), "listener of leaves 3, 0, 1");
}

}  // namespace
}  // namespace vemra

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "channels/drop_report.h"

namespace vemra {
namespace {

int lines(const std::string& text) { return static_cast<int>(std::count(text.begin(), text.end(), '\n')); }

TEST(DropReport, ABurstIsOneLineNowAndOneWithItsCountLater) {
  testing::internal::CaptureStderr();
  {
    DropReport report(std::chrono::hours(1));
    for (int i = 0; i < 100; ++i) report.dropped("reason " + std::to_string(i));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "listener dropped a message: reason 0\n");
    testing::internal::CaptureStderr();
  }  // the listener ends: what is unreported goes out
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "listener dropped 99 messages since its last report; the latest: reason 99\n");
}

TEST(DropReport, OneLinePerIntervalAndNothingWithoutDrops) {
  testing::internal::CaptureStderr();
  {
    DropReport every_time(std::chrono::nanoseconds(0));
    for (int i = 0; i < 3; ++i) every_time.dropped("x");
    DropReport none;
    none.flush();
  }
  EXPECT_EQ(lines(testing::internal::GetCapturedStderr()), 3);
}

}  // namespace
}  // namespace vemra

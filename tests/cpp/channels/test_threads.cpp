// The guard around every background thread body: failures end the body with
// one line on standard error, while the forced unwinding that ends a thread
// (pthread_exit, cancellation) passes through.
#include <gtest/gtest.h>

#include <pthread.h>

#include <stdexcept>
#include <string>
#include <thread>

#include "channels/threads.h"

namespace vemra {
namespace {

TEST(RunGuarded, ReportsAFailureAsOneLineAndReturnsFalse) {
  testing::internal::CaptureStderr();
  EXPECT_FALSE(run_guarded([] { throw std::runtime_error("writer clock before the epoch"); }));
  EXPECT_FALSE(run_guarded([] { throw 42; }));
  EXPECT_TRUE(run_guarded([] {}));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "writer clock before the epoch\nunknown failure in a background thread\n");
}

TEST(RunGuarded, NamesWhereAnInternalFailureWasFound) {
  testing::internal::CaptureStderr();
  const int line = __LINE__ + 1;
  EXPECT_FALSE(run_guarded([] { throw InternalError("Acquiring timestamp failed!"); }));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "Acquiring timestamp failed! (" + std::string(__FILE__) + ":" + std::to_string(line) + ")\n");
}

TEST(RunGuarded, LetsTheForcedUnwindingOfAnEndingThreadThrough) {
  // Swallowing the unwinding would abort the process; passing it on ends the
  // thread with its destructors run and nothing reported.
  bool unwound = false;
  bool returned = false;
  testing::internal::CaptureStderr();
  std::thread thread([&] {
    struct Mark {
      bool& flag;
      ~Mark() { flag = true; }
    } mark{unwound};
    run_guarded([] { pthread_exit(nullptr); });
    returned = true;
  });
  thread.join();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(unwound);
  EXPECT_FALSE(returned);
}

}  // namespace
}  // namespace vemra

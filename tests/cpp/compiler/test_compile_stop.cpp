// A compile stopped through its token ends with Stopped and leaves nothing
// behind: its listener threads end and the next compile works.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "compiler/compiler_testing.h"
#include "language/stop.h"

namespace vemra {
namespace {

using namespace std::chrono_literals;
using namespace vemra::testing;

// 40 sources, each making its own atom true: the target's program has 2^39
// stable models.
std::string endless_model() {
  std::string text;
  for (int i = 0; i < 40; ++i) text += fmt::format("p{0} <- source(\"/p/{0}\", Probability).\nt{0} if p{0}.\n", i);
  return text + "t0 -> target(\"/t\").\n";
}

bool small_compile_works() {
  return compile_ok<LogProb>(R"(a <- source("/a", Probability). b if a. b -> target("/b").)").targets.size() == 1;
}

TEST(CompileStop, StopDuringTheSearchOrBeforeTheCompileEndsIt) {
  // Threads that start on the first use of threads (a sanitizer's own) are
  // running before the threads are counted.
  std::thread([] {}).join();
  const std::string text = endless_model();
  for (bool before : {false, true}) {
    const size_t threads_before = thread_count();
    {
      std::stop_source source;
      if (before) source.request_stop();
      std::jthread stopper([&source] {
        std::this_thread::sleep_for(200ms);
        source.request_stop();
      });
      EXPECT_THROW((void)compile_model<LogProb>(text, 1, 1e-3, false, std::nullopt, source.get_token()), Stopped)
          << (before ? "stop before the compile" : "stop during the search");
    }
    // Its channels are gone with it, so its listener threads end.
    EXPECT_TRUE(eventually([&] { return thread_count() <= threads_before; }));
  }
  EXPECT_TRUE(small_compile_works());
}

}  // namespace
}  // namespace vemra

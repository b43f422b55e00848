// A stop requested through the token ends a solve with Stopped: between
// models, inside a search that finds none, and before the search starts.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string_view>
#include <thread>

#include "language/asp.h"
#include "language/stop.h"

namespace vemra {
namespace {

using namespace std::chrono_literals;

// 2^40 stable models: no enumeration gets through them.
constexpr std::string_view kEndless = "{ a(1..40) }.";
// Thirteen pigeons in twelve holes: the search runs for minutes and finds no
// model, so only an interrupt of the solver itself ends it.
constexpr std::string_view kHardUnsatisfiable =
    "p(1..13). h(1..12). 1 { in(P,H) : h(H) } 1 :- p(P). :- in(P1,H), in(P2,H), P1 < P2.";

TEST(StopSolve, StopFromAnotherThreadEndsTheSearch) {
  for (std::string_view program : {kEndless, kHardUnsatisfiable}) {
    std::stop_source source;
    std::uint64_t visited = 0;
    std::jthread stopper([&source] {
      std::this_thread::sleep_for(200ms);
      source.request_stop();
    });
    EXPECT_THROW((void)enumerate_stable_models(
                     program, std::nullopt, [&](const StableModel&) { ++visited; }, source.get_token()),
                 Stopped)
        << program;
    if (program == kEndless) {
      EXPECT_GT(visited, 0u);
    }
  }
  // The stopped searches leave nothing behind that disturbs the next solve.
  Expected<Dnf> after = solve_stable_models("{ a }.", std::nullopt);
  ASSERT_TRUE(after.ok());
  EXPECT_EQ(after.value().size(), 2u);
}

TEST(StopSolve, NoModelIsVisitedOnceTheStopIsRequested) {
  std::stop_source source;
  std::uint64_t visited = 0;
  auto stop_at_third = [&](const StableModel&) {
    if (++visited == 3) source.request_stop();
  };
  EXPECT_THROW((void)enumerate_stable_models(kEndless, std::nullopt, stop_at_third, source.get_token()), Stopped);
  EXPECT_EQ(visited, 3u);
}

TEST(StopSolve, StopRequestedBeforeTheCallIsHonoured) {
  std::stop_source source;
  source.request_stop();
  std::uint64_t visited = 0;
  EXPECT_THROW((void)enumerate_stable_models(
                   kHardUnsatisfiable, std::nullopt, [&](const StableModel&) { ++visited; }, source.get_token()),
               Stopped);
  EXPECT_EQ(visited, 0u);
}

}  // namespace
}  // namespace vemra

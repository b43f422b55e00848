#pragma once
// Helpers of the listener and manager tests.
#include <chrono>
#include <thread>

namespace vemra::testing_support {

// Polls `condition` until it holds or ten seconds have passed; background
// threads get that long to react.
template <class Condition>
bool eventually(Condition condition) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace vemra::testing_support

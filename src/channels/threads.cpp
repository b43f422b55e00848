#include "channels/threads.h"

#include <cstdio>

namespace vemra {

void report_line(const std::string& text) noexcept {
  try {
    std::string line = text + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
  } catch (...) {
    // Out of memory while reporting: nothing more can be said.
  }
}

}  // namespace vemra

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "circuit/errors.h"
#include "language/vemra/compile_model.h"

namespace vemra {

// Straight to the file descriptor, not through a stdio buffer: the lines
// must be out when compile returns, whatever the process does with its own
// stdout stream (an embedding interpreter has a sys.stdout of its own).
void write_progress(std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(STDOUT_FILENO, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      throw InternalError(std::string("failed writing to stdout: ") + std::strerror(errno));
    }
    text.remove_prefix(static_cast<size_t>(written));
  }
}

}  // namespace vemra

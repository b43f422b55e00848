#pragma once
// Running an outside program and capturing what it prints. The program is
// found by name on the executable search path and started with an argument
// vector (no shell), its standard input the null device; standard output and
// standard error are drained together, so neither pipe can fill up and stall
// the child, and the call waits for the child's end. Exit status and standard
// error are not examined. No Python here.
#include <string>
#include <vector>

#include "circuit/errors.h"

namespace vemra::py {

// The child's whole standard output, or the system's text of the failure to
// start it or to collect its output.
Expected<std::string> run_program(const std::vector<std::string>& argv);

}  // namespace vemra::py

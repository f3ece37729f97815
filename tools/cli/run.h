// The command line from its arguments to its exit status, for its main and for the tests
// that drive it in a process of their own.
#pragma once

#include <string>
#include <vector>

namespace cli {

// Runs the command `args` (the arguments after the program's name) and returns the exit
// status. Once in a process: the signals it answers and its table of files are the
// process's own.
int Run(std::vector<std::string> args);

}  // namespace cli

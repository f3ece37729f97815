// quorvane-cli: inspect a resource.bin, export its fifteen pictures, import new ones or
// restore the original's, with the same checks, marker rule and one-step save as the
// dialog. Every refusal names the file and the cause.
#include <string>
#include <vector>

#include "tools/cli/run.h"

int main(int argc, char** argv) {
  return cli::Run(std::vector<std::string>(argv + 1, argv + argc));
}

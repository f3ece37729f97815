// quorvane-cli: inspect a resource.bin, export its fifteen pictures, import new ones or
// restore the original's, with the same checks, marker rule and one-step save as the
// dialog. Every refusal names the file and the cause.
#include <string>
#include <vector>

#include "tools/cli/run.h"

#ifdef _WIN32
#include <windows.h>

#include "platform/file_io.h"

// On Windows the arguments come as the system gives them, in UTF-16, and are read as UTF-8
// from here on, names of files among them.
int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, nullptr, 0, nullptr, nullptr);
    std::string arg(static_cast<size_t>(n > 0 ? n : 1), '\0');
    if (n > 0) WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, arg.data(), n, nullptr, nullptr);
    arg.resize(arg.size() - 1);  // its terminating zero
    args.push_back(std::move(arg));
  }
  platform::TakePathsAsUtf8();
  return cli::Run(std::move(args));
}
#else
int main(int argc, char** argv) {
  return cli::Run(std::vector<std::string>(argv + 1, argv + argc));
}
#endif

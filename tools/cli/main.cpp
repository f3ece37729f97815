// quorvane-cli: inspect a resource.bin, export its fifteen pictures, import new ones or
// restore the original's, with the same checks, marker rule and one-step save as the
// dialog. Every refusal names the file and the cause.
#include <string>
#include <vector>

#include "tools/cli/run.h"

#ifdef _WIN32
#include <windows.h>

#include <cwchar>
#include <optional>

#include "base/utf16.h"
#include "platform/file_io.h"
#include "tools/cli/messages.h"

// On Windows the arguments come as the system gives them, in UTF-16, and are read as UTF-8
// from here on, names of files among them. One that is not UTF-16 (a surrogate without its
// other half) is refused before anything is read or written: no UTF-8 holds it, and any
// stand-in would name another file.
int wmain(int argc, wchar_t** argv) {
  static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows' wide characters are UTF-16");
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    std::u16string wide(reinterpret_cast<const char16_t*>(argv[i]), wcslen(argv[i]));
    std::optional<std::string> arg = Utf8FromUtf16(wide.data(), wide.size());
    if (!arg) {
      return cli::Usage(nullptr, "argument " + std::to_string(i) +
                                     " is not valid text: it holds half of a UTF-16 surrogate "
                                     "pair alone, which names no file");
    }
    args.push_back(std::move(*arg));
  }
  platform::TakePathsAsUtf8();
  return cli::Run(std::move(args));
}
#else
int main(int argc, char** argv) {
  return cli::Run(std::vector<std::string>(argv + 1, argv + argc));
}
#endif

// Writes a sample resource.bin of the accepted length and version text with recognisable
// pictures, to try the tools on. It is not a real firmware: never flash it.
#include <cstdio>
#include <cstring>

#include "platform/file_io.h"
#include "test_support.h"

namespace {
const char* const USAGE =
    "usage: make_sample_firmware PATH\n"
    "\n"
    "Writes to PATH a sample resource.bin: the accepted length and version text, with\n"
    "recognisable pictures in the fifteen slots. It is not a real firmware: never flash it.\n";
}

int main(int argc, char** argv) {
  const bool help =
      argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0);
  if (help) return std::printf("%s", USAGE) < 0 ? 1 : 0;
  // "--" lets a path begin with '-'; any other argument so beginning is an unknown option.
  const char* path = argc == 2                                      ? argv[1]
                     : argc == 3 && std::strcmp(argv[1], "--") == 0 ? argv[2]
                                                                    : nullptr;
  if (!path || (argc == 2 && path[0] == '-' && path[1] != '\0')) {
    std::fprintf(stderr, "%s", USAGE);
    return 2;
  }
  const auto bytes = test::PictureFirmware();
  if (auto written = platform::WriteNewFile(path, bytes.data(), bytes.size()); !written) {
    std::fprintf(stderr, "make_sample_firmware: %s: %s\n", path, written.reason().c_str());
    return 1;
  }
  return 0;
}

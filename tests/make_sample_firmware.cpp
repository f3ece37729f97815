// Writes a sample resource.bin of the accepted length and version text with recognisable
// pictures, to try the tools on. It is not a real firmware: never flash it.
#include <cstdio>

#include "test_support.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_sample_firmware PATH\n");
    return 2;
  }
  const auto bytes = test::PictureFirmware();
  FILE* f = std::fopen(argv[1], "wb");
  if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fclose(f) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}

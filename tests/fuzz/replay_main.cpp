// Replays files through a fuzz target without libFuzzer: each argument is a file or a folder
// of files.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  size_t count = 0;
  for (int i = 1; i < argc; ++i) {
    std::vector<fs::path> files;
    if (fs::is_directory(argv[i])) {
      // Not recursive: files in subfolders are passed over.
      for (auto& e : fs::directory_iterator(argv[i]))
        if (e.is_regular_file()) files.push_back(e.path());
    } else {
      files.emplace_back(argv[i]);
    }
    for (const auto& f : files) {
      std::ifstream in(f, std::ios::binary);
      if (!in) {
        std::fprintf(stderr, "cannot read %s\n", f.string().c_str());
        return 1;
      }
      std::vector<uint8_t> bytes(std::istreambuf_iterator<char>(in), {});
      // A failed check aborts the process, so the return value is not needed and count holds only
      // inputs that passed. An empty file arrives as size 0, perhaps with a null pointer.
      LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
      ++count;
    }
  }
  std::printf("replayed %zu inputs\n", count);
  // Replaying nothing is a failure, so an empty folder cannot pass for a good run.
  return count > 0 ? 0 : 1;
}

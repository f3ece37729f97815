// The file layer: share mode, read-only refusal, and a replacement that never leaves the
// target half-written.
#include "platform/file_io.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "firmware/firmware_image.h"
#include "test_support.h"

#ifndef _WIN32
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {
namespace fs = std::filesystem;

void MakeReadOnly(const std::string& path) {
  fs::permissions(path, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
}

struct SavedFirmware {
  test::ScratchDir dir;
  std::string path = dir.File("resource.bin");
  std::vector<uint8_t> original = test::SyntheticFirmware(11);
  FirmwareImage edited;
  SavedFirmware() {
    test::WriteFileBytes(path, original);
    edited = FirmwareImage{original, path};
    edited.bytes[5000] ^= 0xFF;
  }
};

TEST(ExclusiveFile, SecondOpenFailsWhileTheFirstIsHeld) {
  SavedFirmware f;
  auto first = platform::ExclusiveFile::Open(f.path);
  ASSERT_TRUE(first);
  EXPECT_FALSE(platform::ExclusiveFile::Open(f.path));
  EXPECT_FALSE(LoadFirmware(f.path));
  ASSERT_TRUE(first->Close());
  EXPECT_TRUE(platform::ExclusiveFile::Open(f.path));
  EXPECT_TRUE(LoadFirmware(f.path));
}

TEST(ExclusiveFile, ReadOnlyFileIsRefused) {
  SavedFirmware f;
  MakeReadOnly(f.path);
  EXPECT_FALSE(platform::ExclusiveFile::Open(f.path));
  EXPECT_FALSE(LoadFirmware(f.path));
}

TEST(ExclusiveFile, SizeIsSixtyFourBits) {
  // A sparse file of 4 GiB + FIRMWARE_SIZE: its low 32 bits alone would be the accepted
  // length. It must be refused without being read.
  test::ScratchDir dir;
  const std::string path = dir.File("huge.bin");
  test::WriteFileBytes(path, test::SyntheticFirmware());
  fs::resize_file(path, (uint64_t{1} << 32) + FIRMWARE_SIZE);
  auto file = platform::ExclusiveFile::Open(path);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->Size(), (uint64_t{1} << 32) + FIRMWARE_SIZE);
  file->Close();
  EXPECT_FALSE(LoadFirmware(path));
  EXPECT_EQ(fs::file_size(path), (uint64_t{1} << 32) + FIRMWARE_SIZE);
}

TEST(ReplaceFileContents, HeldOpenTargetIsLeftWholeAndNoTemporaryRemains) {
  SavedFirmware f;
  {
    auto holder = platform::ExclusiveFile::Open(f.path);
    ASSERT_TRUE(holder);
    EXPECT_FALSE(SaveFirmware(f.edited));
  }
  EXPECT_EQ(test::ReadFileBytes(f.path), f.original);
  EXPECT_EQ(f.dir.Entries(), std::vector<std::string>{"resource.bin"});
  // Once released, the same image saves.
  EXPECT_TRUE(SaveFirmware(f.edited));
  EXPECT_EQ(test::ReadFileBytes(f.path), f.edited.bytes);
  EXPECT_EQ(f.dir.Entries(), std::vector<std::string>{"resource.bin"});
}

TEST(ReplaceFileContents, ReadOnlyTargetIsRefused) {
  SavedFirmware f;
  MakeReadOnly(f.path);
  EXPECT_FALSE(SaveFirmware(f.edited));
  EXPECT_EQ(test::ReadFileBytes(f.path), f.original);
  EXPECT_EQ(f.dir.Entries(), std::vector<std::string>{"resource.bin"});
}

TEST(ReplaceFileContents, MissingFolderFails) {
  test::ScratchDir dir;
  FirmwareImage image{test::SyntheticFirmware(), dir.File("no-such-folder/resource.bin")};
  EXPECT_FALSE(SaveFirmware(image));
  EXPECT_TRUE(dir.Entries().empty());
}

TEST(ReplaceFileContents, FolderThatCannotTakeTheTemporaryFile) {
  // The Wine test session provides such a folder (its owner is not the test user); elsewhere
  // a scratch folder has its write permission taken away, which binds all but root.
  std::unique_ptr<test::ScratchDir> scratch;
  std::string folder;
  const char* given = std::getenv("QV_LOCKED_FOLDER");
  if (given && *given) {
    folder = given;
  } else {
    scratch = std::make_unique<test::ScratchDir>();
    folder = scratch->path().string();
    test::WriteFileBytes(scratch->File("resource.bin"), {});
    fs::permissions(folder,
                    fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
  }
  const std::string path = (fs::path(folder) / "resource.bin").string();
  const std::vector<uint8_t> original = test::SyntheticFirmware(13);
  test::WriteFileBytes(path, original);
  const std::string probe = (fs::path(folder) / "probe").string();
  if (FILE* p = std::fopen(probe.c_str(), "wb")) {
    std::fclose(p);
    fs::remove(probe);
    GTEST_SKIP() << "this user can add files to any folder";
  }
  FirmwareImage edited{original, path};
  edited.bytes[70000] ^= 0x55;
  EXPECT_FALSE(SaveFirmware(edited));
  EXPECT_EQ(test::ReadFileBytes(path), original);
  std::vector<std::string> entries;
  for (auto& e : fs::directory_iterator(folder)) entries.push_back(e.path().filename().string());
  EXPECT_EQ(entries, std::vector<std::string>{"resource.bin"});
}

#ifndef _WIN32
TEST(ReplaceFileContents, WriteFailingPartWayLeavesTheOriginal) {
  // A file size limit below the image's length makes the temporary file's write fail after
  // part of it went to disk, as a full disk would. Run in a child so the limit stays there.
  SavedFirmware f;
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit {
      1 << 20, 1 << 20
    };
    setrlimit(RLIMIT_FSIZE, &limit);
    _exit(SaveFirmware(f.edited) ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the save reported success";
  EXPECT_EQ(test::ReadFileBytes(f.path), f.original);
  EXPECT_EQ(f.dir.Entries(), std::vector<std::string>{"resource.bin"});
}

TEST(ReplaceFileContents, KeepsTheFilesPermissions) {
  SavedFirmware f;
  fs::permissions(f.path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  ASSERT_TRUE(SaveFirmware(f.edited));
  EXPECT_EQ(fs::status(f.path).permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}
#endif

}  // namespace

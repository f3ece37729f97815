// The command line's files: a name taken meanwhile is never replaced, and a write that may
// not keep an attribute goes on and says so.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdio>

#include "firmware/firmware_image.h"
#include "platform/file_io_testing.h"
#include "test_support.h"
#include "tools/cli/command_files.h"

namespace {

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

std::vector<uint8_t> Attribute(const std::string& path, const char* name) {
  std::vector<uint8_t> value(256);
  const ssize_t n = ::getxattr(path.c_str(), name, value.data(), value.size());
  value.resize(n < 0 ? 0 : static_cast<size_t>(n));
  return value;
}

// A name that was free when the command began, taken by another program while the new file
// was written: the other program's file stays, and nothing of ours is left.
TEST(CommandFiles, ANewNameTakenMeanwhileIsNeverReplaced) {
  for (auto kind : {cli::OutputKind::FIRMWARE, cli::OutputKind::PICTURE}) {
    SavedFirmware f;
    const std::string target = f.dir.File("new.bin");
    const std::vector<uint8_t> theirs{'t', 'h', 'e', 'i', 'r', 's'};
    cli::CommandFiles files("test");
    const size_t out = files.AddOutput(target, kind, "-o");
    std::string why;
    ASSERT_TRUE(test::Said(files.CheckNames(), why)) << why;
    platform::testing::beforeRenameHook = [&](const std::string&, const std::string& name) {
      test::WriteFileBytes(name, theirs);
    };
    EXPECT_FALSE(test::Said(files.Write(out, f.edited.bytes.data(), f.edited.bytes.size()), why));
    platform::testing::beforeRenameHook = nullptr;
    EXPECT_NE(why.find("created by another program meanwhile"), std::string::npos) << why;
    EXPECT_FALSE(files.Written(out));
    EXPECT_EQ(test::ReadFileBytes(target), theirs);
    EXPECT_EQ(f.dir.Entries(), (std::vector<std::string>{"new.bin", "resource.bin"}));
  }
}

TEST(CommandFiles, AnAttributeThisProcessMayNotSetIsLeftOutWithANote) {
  // Only a privileged process may set security.* attributes: root gives the file one and
  // hands it to nobody, who then saves it.
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file a security attribute";
  SavedFirmware f;
  const std::vector<uint8_t> label{'x'}, note{'n'};
  if (::setxattr(f.path.c_str(), "security.qvtest", label.data(), label.size(), 0) != 0 ||
      ::setxattr(f.path.c_str(), "user.note", note.data(), note.size(), 0) != 0)
    GTEST_SKIP() << "this file system keeps no such attributes";
  constexpr uid_t NOBODY = 65534;
  ASSERT_EQ(::chown(f.dir.path().c_str(), NOBODY, NOBODY), 0);
  ASSERT_EQ(::chown(f.path.c_str(), NOBODY, NOBODY), 0);
  fflush(nullptr);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setgid(NOBODY) != 0 || ::setuid(NOBODY) != 0) _exit(10);
    cli::CommandFiles files("test");
    const size_t out = files.AddInPlace(f.path, "FIRMWARE");
    std::string why;
    if (!test::Said(files.CheckNames(), why)) _exit(11);
    if (!test::Said(files.Write(out, f.edited.bytes.data(), f.edited.bytes.size()), why)) _exit(12);
    const bool noted = files.Notes().size() == 1 &&
                       files.Notes()[0].find("security.qvtest is not kept") != std::string::npos;
    _exit(noted ? 0 : 13);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0)
      << "10 no privileges dropped, 11 names, 12 the write, 13 the note";
  EXPECT_EQ(test::ReadFileBytes(f.path), f.edited.bytes);
  EXPECT_EQ(Attribute(f.path, "user.note"), note);
  EXPECT_TRUE(Attribute(f.path, "security.qvtest").empty());
}

}  // namespace

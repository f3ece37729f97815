// The file layer: share mode, read-only refusal, and a replacement that never leaves the
// target half-written.
#include "platform/file_io.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

#include "files/firmware_file.h"
#include "firmware/firmware_image.h"
#include "platform/file_io_testing.h"
#include "test_support.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>
#endif

namespace {
namespace fs = std::filesystem;

// Takes the write bit from owner, group and others and keeps the other bits, so a file of mode
// 0644 becomes 0444. Root is not bound by these bits on POSIX, yet the tests that call this expect
// a refusal whoever runs them.
void MakeReadOnly(const std::string& path) {
  fs::permissions(path, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
}

// A scratch folder with one firmware file on disk, and in memory an image of the same path that
// differs from it in one byte. The order of the members matters: `path` is built from `dir`, so
// `dir` has to be declared first.
struct SavedFirmware {
  test::ScratchDir dir;
  std::string path = dir.File("resource.bin");
  std::vector<uint8_t> original = test::SyntheticFirmware(11);
  FirmwareImage edited;
  SavedFirmware() {
    test::WriteFileBytes(path, original);
    edited = FirmwareImage{original, path};
    // Flipping all eight bits changes the byte whatever it held, for example 0x3C to 0xC3. The
    // file was written before this, so it still holds `original`, and comparing it with either
    // vector tells whether a save took place.
    edited.bytes[5000] ^= 0xFF;
  }
};

TEST(ExclusiveFile, SecondOpenFailsWhileTheFirstIsHeld) {
  SavedFirmware f;
  auto first = platform::ExclusiveFile::Open(f.path);
  ASSERT_TRUE(first);
  EXPECT_FALSE(platform::ExclusiveFile::Open(f.path));
  EXPECT_FALSE(LoadFirmware(f.path));
  // Closed by hand while `first` is still in scope, so the opens below depend on Close() itself
  // releasing the file and not on the destructor.
  ASSERT_TRUE(first->Close());
  // The file opened here is a temporary that dies at the end of the statement. The load on the
  // next line can succeed only if that destruction released the file.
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
  // The content starts as an image of the right length, and only then is the file stretched, so
  // its length is what sets it apart from a loadable one.
  test::WriteFileBytes(path, test::SyntheticFirmware());
  // `uint64_t{1}` keeps the shift in 64 bits; shifting a plain int by 32 would be undefined.
  fs::resize_file(path, (uint64_t{1} << 32) + FIRMWARE_SIZE);
  auto file = platform::ExclusiveFile::Open(path);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->Size(), (uint64_t{1} << 32) + FIRMWARE_SIZE);
  // Without this the load below would be refused because the file is held, and the test would pass
  // without its length having mattered.
  file->Close();
  EXPECT_FALSE(LoadFirmware(path));
  EXPECT_EQ(fs::file_size(path), (uint64_t{1} << 32) + FIRMWARE_SIZE);
}

TEST(ReplaceFileContents, HeldOpenTargetIsLeftWholeAndNoTemporaryRemains) {
  SavedFirmware f;
  {
    // The holder lives only in this block. The content is compared after the block ends, because
    // on Windows a file held with share mode 0 could not be opened for reading either.
    auto holder = platform::ExclusiveFile::Open(f.path);
    ASSERT_TRUE(holder);
    EXPECT_FALSE(SaveFirmware(f.edited));
  }
  EXPECT_EQ(test::ReadFileBytes(f.path), f.original);
  // The whole listing is compared, so a temporary file left behind under any name fails the test.
  EXPECT_EQ(f.dir.Entries(), std::vector<std::string>{"resource.bin"});
  // Once released, the same image saves.
  EXPECT_TRUE(SaveFirmware(f.edited));
  EXPECT_EQ(test::ReadFileBytes(f.path), f.edited.bytes);
  EXPECT_EQ(f.dir.Entries(), std::vector<std::string>{"resource.bin"});
}

TEST(ReplaceFileContents, ReadOnlyTargetIsRefused) {
  SavedFirmware f;
  // On POSIX a rename over a file asks for write permission on the folder, not on the file, so the
  // rename alone would go through here. The refusal has to come from a look at the target itself.
  MakeReadOnly(f.path);
  EXPECT_FALSE(SaveFirmware(f.edited));
  EXPECT_EQ(test::ReadFileBytes(f.path), f.original);
  EXPECT_EQ(f.dir.Entries(), std::vector<std::string>{"resource.bin"});
}

TEST(ReplaceFileContents, MissingFolderFails) {
  test::ScratchDir dir;
  // Only the name is made here, not the folder. The empty listing below also shows that the save
  // did not create the folder on its own.
  FirmwareImage image{test::SyntheticFirmware(), dir.File("no-such-folder/resource.bin")};
  EXPECT_FALSE(SaveFirmware(image));
  EXPECT_TRUE(dir.Entries().empty());
}

// Saves the edited image into `folder`, where the test user cannot add files, and checks
// that the save fails, saying why, and leaves the file and the folder as they were.
void SaveIntoFolderThatCannotTakeANewFile(const std::string& folder) {
  const std::string path = (fs::path(folder) / "resource.bin").string();
  const std::vector<uint8_t> original = test::SyntheticFirmware(13);
  // The file has to exist already and be writable by this user: in such a folder its content can
  // be rewritten, but a new name cannot be added.
  test::WriteFileBytes(path, original);
  FirmwareImage edited{original, path};
  edited.bytes[70000] ^= 0x55;
  std::string why;
  // Said hands the result through, so it can still be tested or kept, and leaves the message of a
  // failure in `why`.
  EXPECT_FALSE(test::Said(SaveFirmware(edited), why));
  EXPECT_NE(why.find("the folder cannot take a new file"), std::string::npos) << why;
  EXPECT_EQ(test::ReadFileBytes(path), original);
  std::vector<std::string> entries;
  for (auto& e : fs::directory_iterator(folder)) entries.push_back(e.path().filename().string());
  EXPECT_EQ(entries, std::vector<std::string>{"resource.bin"});
}

TEST(ReplaceFileContents, FolderThatCannotTakeTheTemporaryFile) {
  // The Wine test session provides such a folder (its owner is not the test user). Natively
  // a scratch folder loses its write permission; root, whom that does not bind, runs the
  // save in a child as an ordinary user (nobody) who owns the file but not the folder.
  const char* given = std::getenv("QV_LOCKED_FOLDER");
  // A variable that is set but empty counts as not set, and the test goes on to make a folder of
  // its own.
  if (given && *given) {
    SaveIntoFolderThatCannotTakeANewFile(given);
    return;
  }
  test::ScratchDir scratch;
  const std::string folder = scratch.path().string();
  // An empty file is put in place while the folder still accepts new names. The helper later
  // writes the real content into it, which needs permission on the file alone.
  test::WriteFileBytes(scratch.File("resource.bin"), {});
#ifndef _WIN32
  if (::geteuid() == 0) {
    constexpr uid_t NOBODY = 65534;
    // The child must be able to write the file, or the save could be refused for the file's sake
    // and never get as far as the folder.
    ASSERT_EQ(::chown(scratch.File("resource.bin").c_str(), NOBODY, NOBODY), 0);
    // Mode 0755 with root as owner: nobody may enter and list the folder but not add, rename or
    // remove anything in it.
    fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
    // Text still in the stdio buffers would be copied into the child by fork and could be printed
    // twice.
    fflush(nullptr);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The group goes first, because after setuid the process no longer has the right to change
      // it. Exit status 3 tells a failed switch of user from a failed expectation.
      if (::setgid(NOBODY) != 0 || ::setuid(NOBODY) != 0) _exit(3);
      SaveIntoFolderThatCannotTakeANewFile(folder);
      // Expectations that fail in the child are recorded in its own memory, so the exit status
      // carries them to the parent. `_exit` also skips destructors, so the child's copy of
      // `scratch` does not clear away the folder that the parent still uses.
      _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // The exit status means something only if the child ended by exiting; a child killed by a
    // signal stops the test here.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the save as nobody did not fail as it should";
    return;
  }
#endif
  fs::permissions(folder, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  const std::string probe = scratch.File("probe");
  // Taking the write bits away does not bind everyone: on Windows, for one, a folder's read-only
  // attribute does not stop new files. If the probe can be created the save would succeed too, so
  // the test is skipped after the probe is removed.
  if (FILE* p = std::fopen(probe.c_str(), "wb")) {
    std::fclose(p);
    fs::remove(probe);
    GTEST_SKIP() << "this user can add files to any folder";
  }
  SaveIntoFolderThatCannotTakeANewFile(folder);
}

// Sets a seam of the file layer for one test and clears it on the way out.
struct Seams {
  // The hooks are globals, and some of the lambdas put in them refer to locals of the test.
  // Clearing them in a destructor also covers an ASSERT that returns early; a hook left set would
  // be called by a later test's save with dangling references.
  ~Seams() {
    platform::testing::readBackHook = nullptr;
    platform::testing::beforeRenameHook = nullptr;
    platform::testing::flushFailsHook = nullptr;
  }
};

TEST(ReplaceFileContents, TheTemporaryFileIsBesideTheTargetWhateverTheTemporaryFolder) {
  // The system's temporary folder may be another file system, where a rename cannot reach.
  SavedFirmware f;
  test::ScratchDir elsewhere;
  std::string system = elsewhere.path().string();
#ifndef _WIN32
  struct stat a, b;
  // /dev/shm is used only if it exists and has another device number than the scratch folder,
  // since a rename between two devices fails. Otherwise the second scratch folder stands as the
  // temporary folder. `a` and `b` are read only after both stat calls have succeeded.
  if (::stat("/dev/shm", &a) == 0 && ::stat(f.dir.path().c_str(), &b) == 0 && a.st_dev != b.st_dev)
    system = "/dev/shm";
  ::setenv("TMPDIR", system.c_str(), 1);
#else
  ::SetEnvironmentVariableA("TMP", system.c_str());
  ::SetEnvironmentVariableA("TEMP", system.c_str());
#endif
  Seams seams;
  std::string temporary;
  // The name has to be caught before the rename, as it no longer exists afterwards. If the hook
  // were not called, `temporary` would stay empty and the comparison of parent folders below would
  // fail.
  platform::testing::beforeRenameHook = [&](const std::string& t, const std::string&) {
    temporary = t;
  };
  std::string why;
  EXPECT_TRUE(test::Said(SaveFirmware(f.edited), why)) << why;
#ifndef _WIN32
  ::unsetenv("TMPDIR");
#endif
  EXPECT_EQ(fs::path(temporary).parent_path(), fs::path(f.path).parent_path()) << temporary;
  EXPECT_EQ(test::ReadFileBytes(f.path), f.edited.bytes);
  EXPECT_EQ(f.dir.Entries(), std::vector<std::string>{"resource.bin"});
  EXPECT_TRUE(elsewhere.Entries().empty());
}

TEST(ReplaceFileContents, AReadBackThatDiffersNeverReplacesTheFile) {
  // A byte read back one more or one less than was written: either way it differs.
  for (const int by : {+1, -1}) {
    SCOPED_TRACE(by);
    SavedFirmware f;
    Seams seams;
    size_t pieces = 0;
    platform::testing::readBackHook = [&](uint8_t* piece, size_t size) {
      // Only the third piece is altered, so the comparison has to go on past the first two, which
      // match. With fewer than three pieces nothing would change, the save would succeed and the
      // test would fail.
      if (++pieces != 3) return;
      // The search starts in the middle of the piece and passes over 0 and 0xFF. A byte of 0x7F,
      // for example, then becomes 0x80 or 0x7E, one step away and no more.
      size_t k = size / 2;
      while (k < size && (piece[k] == 0 || piece[k] == 0xFF)) ++k;  // one that does not wrap
      // An ASSERT returns from the function it stands in, here the lambda, which must therefore
      // return void. The failure is recorded, but the save goes on.
      ASSERT_LT(k, size);
      piece[k] = static_cast<uint8_t>(piece[k] + by);
    };
    std::string why;
    EXPECT_FALSE(test::Said(SaveFirmware(f.edited), why));
    EXPECT_NE(why.find("read back differently"), std::string::npos) << why;
    EXPECT_EQ(test::ReadFileBytes(f.path), f.original);
    EXPECT_EQ(f.dir.Entries(), std::vector<std::string>{"resource.bin"});
  }
}

TEST(ReplaceFileContents, AFlushToDiskThatFailsNeverReplacesTheFile) {
  SavedFirmware f;
  Seams seams;
  platform::testing::flushFailsHook = [] { return true; };
  std::string why;
  EXPECT_FALSE(test::Said(SaveFirmware(f.edited), why));
  // rfind with position 0 can match only at the start, so this asks whether the message begins
  // with the text; what follows it is the reason.
  EXPECT_EQ(why.rfind("flushing the new file to disk failed: ", 0), 0u) << why;
  EXPECT_EQ(test::ReadFileBytes(f.path), f.original);
  EXPECT_EQ(f.dir.Entries(), std::vector<std::string>{"resource.bin"});
  // With the hook cleared the same image is saved again, which shows that a failed flush leaves
  // nothing behind that blocks the next save.
  platform::testing::flushFailsHook = nullptr;
  EXPECT_TRUE(test::Said(SaveFirmware(f.edited), why)) << why;
  EXPECT_EQ(test::ReadFileBytes(f.path), f.edited.bytes);
}

TEST(ReplaceFileContents, AFileWithSeveralNamesIsRefused) {
  // Replacing one name would leave the old content under the others.
  SavedFirmware f;
  const std::string other = f.dir.File("copy.bin");
  fs::create_hard_link(f.path, other);
  std::string why;
  EXPECT_FALSE(test::Said(SaveFirmware(f.edited), why));
  EXPECT_NE(why.find("2 names (hard links)"), std::string::npos) << why;
  EXPECT_EQ(test::ReadFileBytes(f.path), f.original);
  EXPECT_EQ(test::ReadFileBytes(other), f.original);
  // The extra parentheses keep the comma between the two names from being taken as a separator of
  // macro arguments.
  EXPECT_EQ(f.dir.Entries(), (std::vector<std::string>{"copy.bin", "resource.bin"}));
}

TEST(ReplaceFileContents, StaleTemporaryFilesGoButThoseInUseStay) {
  SavedFirmware f;
#ifdef _WIN32
  // Both names have hexadecimal digits after the prefix, as the save's own temporaries do.
  // "~qv-not-ours.tmp" shares the letters but not that form and must be left alone. Between the
  // first two, only being held open tells them apart.
  const std::string stale = "~qv0BAD.tmp", live = "~qvBEEF.tmp";
#else
  const std::string stale = ".~qv00000bad.tmp", live = ".~qv0000beef.tmp";
#endif
  test::WriteFileBytes(f.dir.File(stale), std::vector<uint8_t>(1000, 1));
  test::WriteFileBytes(f.dir.File(live), std::vector<uint8_t>(1000, 2));
  test::WriteFileBytes(f.dir.File("~qv-not-ours.tmp"), {3});
  auto writer = platform::ExclusiveFile::Open(f.dir.File(live));  // a save still under way
  ASSERT_TRUE(writer);
  EXPECT_TRUE(SaveFirmware(f.edited));
  std::vector<std::string> expected{live, "resource.bin", "~qv-not-ours.tmp"};
  // The order differs by system: ".~qv0000beef.tmp" sorts before "resource.bin", while on Windows
  // "~qvBEEF.tmp" comes last, after "~qv-not-ours.tmp", because '-' is less than 'B'.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(f.dir.Entries(), expected);
}

TEST(ReplaceFileContents, AHeldLoadKeepsOthersOutAndSeesAReplacedFile) {
  SavedFirmware f;
  // LoadFirmware opens the file into this object, which stays open after the load returns and so
  // keeps the file held until the save.
  platform::ExclusiveFile held;
  std::string why;
  auto image = test::Said(LoadFirmware(f.path, &held), why);
  ASSERT_TRUE(image) << why;
  EXPECT_FALSE(test::Said(LoadFirmware(f.path), why));
  EXPECT_NE(why.find("in use by another program"), std::string::npos) << why;
#ifndef _WIN32
  // A lock keeps out other writers, not readers (on Windows share mode 0 keeps out both).
  EXPECT_TRUE(test::Said(ReadFirmware(f.path), why))
      << "reading only must not be kept out: " << why;
#endif

  // Held to the save, the edit lands.
  image->bytes[9999] ^= 0x10;
  // The save is given the held file, so it does not have to open the target against its own
  // caller. Without that argument it would be refused, as any other save is while the file is
  // held.
  ASSERT_TRUE(test::Said(SaveFirmware(*image, &held), why)) << why;
  EXPECT_EQ(test::ReadFileBytes(f.path), image->bytes);
}

#ifndef _WIN32
TEST(ReplaceFileContents, AHeldSaveIsRefusedWhenAnotherFileTookThePath) {
  // A program that takes no lock renames its own file over the path after our load: saving
  // would throw its change away.
  SavedFirmware f;
  platform::ExclusiveFile held;
  auto image = LoadFirmware(f.path, &held);
  ASSERT_TRUE(image);
  const std::vector<uint8_t> theirs = test::SyntheticFirmware(99);
  test::WriteFileBytes(f.dir.File("theirs"), theirs);
  // The rename gives the path to another file, while `held` still refers to the one that was
  // loaded. The lock belongs to the open file and not to its name, so only comparing the two shows
  // what happened.
  fs::rename(f.dir.File("theirs"), f.path);
  image->bytes[9999] ^= 0x10;
  std::string why;
  EXPECT_FALSE(test::Said(SaveFirmware(*image, &held), why));
  EXPECT_NE(why.find("changed on disk since it was read"), std::string::npos) << why;
  EXPECT_EQ(test::ReadFileBytes(f.path), theirs);
  EXPECT_EQ(f.dir.Entries(), std::vector<std::string>{"resource.bin"});
}

TEST(ReplaceFileContents, ALinkIsRefusedAndLeftAsItIs) {
  SavedFirmware f;
  const std::string link = f.dir.File("link.bin");
  fs::create_symlink(f.path, link);
  // The same edited bytes, aimed at the link. A rename onto this path would put an ordinary file
  // in place of the link and leave the file it points to with its old content.
  FirmwareImage edited{f.edited.bytes, link};
  std::string why;
  EXPECT_FALSE(test::Said(SaveFirmware(edited), why));
  EXPECT_NE(why.find("symbolic link"), std::string::npos) << why;
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(test::ReadFileBytes(f.path), f.original);
}

TEST(ReplaceFileContents, KeepsTheFilesOwnerAndGroup) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
  SavedFirmware f;
  constexpr uid_t NOBODY = 65534;
  ASSERT_EQ(::chown(f.path.c_str(), NOBODY, NOBODY), 0);
  // The save puts a newly created file under the name, and a file created by root belongs to root.
  // The owner and group below are right only if the save carries them over.
  ASSERT_TRUE(SaveFirmware(f.edited));
  struct stat st;
  ASSERT_EQ(::stat(f.path.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, NOBODY);
  EXPECT_EQ(st.st_gid, NOBODY);
}

// A signal during a save: the handler removes the temporary file, as the command line's does.
void ExitOnSignal(int) { _exit(platform::AbandonSave() == platform::SAVE_ABANDONED ? 43 : 44); }

TEST(ReplaceFileContents, ASignalDuringTheSaveLeavesTheFileAsItWasAndNoTemporary) {
  const struct {
    const char* moment;
    bool atRename;
  } cases[] = {{"while reading back", false}, {"just before the rename", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.moment);
    SavedFirmware f;
    fflush(nullptr);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      signal(SIGTERM, ExitOnSignal);
      // The hooks and the signal handler are set after the fork, in the child's own memory, so the
      // parent has nothing to clear.
      if (c.atRename)
        platform::testing::beforeRenameHook = [](const std::string&, const std::string&) {
          // raise returns only after the handler has run, and the handler ends the process, so the
          // save stops at exactly this point.
          raise(SIGTERM);
        };
      else
        platform::testing::readBackHook = [](uint8_t*, size_t) { raise(SIGTERM); };
      (void)SaveFirmware(f.edited);  // the signal ends it first
      // Reached only if the chosen hook was never called. Status 0 then differs from 43, and the
      // parent reports it.
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 43) << "no save was under way when the signal came";
    EXPECT_EQ(test::ReadFileBytes(f.path), f.original);
    EXPECT_EQ(f.dir.Entries(), std::vector<std::string>{"resource.bin"});
  }
}

TEST(ReadOnlyFile, AFileThatChangesWhileItIsReadIsReportedAsChanging) {
  const struct {
    const char* change;
    void (*apply)(const std::string& path);
  } cases[] = {
      {"rewritten in place",
       [](const std::string& path) {
         // "r+b" opens without cutting the file, so one byte is overwritten and the length stays
         // as it was. The size cannot give this change away.
         FILE* w = std::fopen(path.c_str(), "r+b");
         std::fputc('X', w);
         std::fclose(w);
         // The clock may not have moved since the open: give the write a time of its own.
         struct timespec times[2] = {{0, UTIME_OMIT}, {12345, 0}};
         // The access time is left alone and the modification time becomes 12345 seconds after the
         // epoch, which differs from the time the file had when it was opened.
         utimensat(AT_FDCWD, path.c_str(), times, 0);
       }},
      {"cut short", [](const std::string& path) { fs::resize_file(path, FIRMWARE_SIZE - 100); }},
      {"grown", [](const std::string& path) { fs::resize_file(path, FIRMWARE_SIZE + 1); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.change);
    SavedFirmware f;
    auto file = platform::ReadOnlyFile::Open(f.path);
    ASSERT_TRUE(file);
    ASSERT_EQ(file->Size(), FIRMWARE_SIZE);
    std::string why;
    // Asked once before the change, so that the failures below can only come from the change.
    EXPECT_TRUE(test::Said(file->Unchanged(), why)) << why;
    c.apply(f.path);
    std::vector<uint8_t> bytes(FIRMWARE_SIZE);
    // The file that has grown still yields all the bytes asked for, so a full read proves nothing
    // and the file's state has to be compared as well. The one cut short ends 100 bytes early.
    EXPECT_FALSE(test::Said(file->ReadAll(bytes.data(), bytes.size()), why));
    EXPECT_NE(why.find("it changed while it was read"), std::string::npos) << why;
    // A reader of parts asks once it is done, and is told the same.
    why.clear();
    // `why` was emptied first, or the message left by ReadAll would satisfy the next check.
    EXPECT_FALSE(test::Said(file->Unchanged(), why));
    EXPECT_NE(why.find("it changed while it was read"), std::string::npos) << why;
  }
}

TEST(ReadOnlyFile, PartsAreReadWhereAskedAndEndWhereTheFileDoes) {
  SavedFirmware f;
  auto file = platform::ReadOnlyFile::Open(f.path);
  ASSERT_TRUE(file);
  const struct {
    uint64_t offset;
    // `got` is the count expected back. Ten bytes before the end, a request for 64 yields 10; at
    // the end or beyond it the read succeeds with 0.
    size_t size, got;
  } cases[] = {{0, 16, 16},
               {1000, 300, 300},
               {FIRMWARE_SIZE - 10, 64, 10},
               {FIRMWARE_SIZE, 8, 0},
               {FIRMWARE_SIZE + 5000, 8, 0}};
  for (const auto& c : cases) {
    std::vector<uint8_t> part(c.size, 0xEE);
    auto got = file->ReadAt(c.offset, part.data(), part.size());
    // This tests that the read succeeded, not how much it read: a count of 0 is a success too.
    ASSERT_TRUE(got) << c.offset;
    ASSERT_EQ(*got, c.got) << c.offset;
    for (size_t i = 0; i < c.got; ++i)
      ASSERT_EQ(part[i], f.original[static_cast<size_t>(c.offset) + i]) << c.offset << "+" << i;
  }
}
#endif

#ifdef _WIN32
TEST(ReplaceFileContents, KeepsTheFilesAttributes) {
  SavedFirmware f;
  const DWORD wanted = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE;
  ASSERT_TRUE(SetFileAttributesA(f.path.c_str(), wanted));
  // Not every file system stores these attributes, so they are read back first; without that, the
  // check after the save would blame the save for losing them.
  if ((GetFileAttributesA(f.path.c_str()) & wanted) != wanted)
    GTEST_SKIP() << "this file system does not keep the attributes";
  std::string why;
  ASSERT_TRUE(test::Said(SaveFirmware(f.edited), why)) << why;
  EXPECT_EQ(GetFileAttributesA(f.path.c_str()) & wanted, wanted);
  EXPECT_EQ(test::ReadFileBytes(f.path), f.edited.bytes);
  SetFileAttributesA(f.path.c_str(), FILE_ATTRIBUTE_NORMAL);
}
#endif

#ifndef _WIN32
TEST(ReplaceFileContents, WriteFailingPartWayLeavesTheOriginal) {
  // A file size limit below the image's length makes the temporary file's write fail after
  // part of it went to disk, as a full disk would. Run in a child so the limit stays there.
  SavedFirmware f;
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // By default SIGXFSZ kills a process that writes past the limit. Ignored, it lets the write
    // fail with an error that the save has to handle.
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit {
      1 << 20, 1 << 20
    };
    setrlimit(RLIMIT_FSIZE, &limit);
    // The status is turned round: 0 means that the save failed, as it should, and 1 that it
    // claimed success.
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
  // Mode 0640 differs from the 0644 that a new file gets under the usual umask, so a replacement
  // that kept its own default mode would be noticed.
  fs::permissions(f.path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  ASSERT_TRUE(SaveFirmware(f.edited));
  EXPECT_EQ(fs::status(f.path).permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}
#endif

#ifndef _WIN32
// A POSIX access ACL: the owner may read and write, user 65534 and the group may read.
std::vector<uint8_t> AccessAcl() {
  const struct {
    uint16_t tag, perm;
    uint32_t id;
  } entries[] = {{0x01, 6, 0xFFFFFFFF},
                 {0x02, 4, 65534},
                 {0x04, 4, 0xFFFFFFFF},
                 {0x10, 4, 0xFFFFFFFF},
                 {0x20, 0, 0xFFFFFFFF}};
  std::vector<uint8_t> acl{2, 0, 0, 0};  // version 2, little-endian
  for (const auto& e : entries)
    for (uint32_t v : {uint32_t{e.tag} | uint32_t{e.perm} << 16, e.id})
      for (int b = 0; b < 4; ++b) acl.push_back(static_cast<uint8_t>(v >> (8 * b)));
  return acl;
}

std::vector<uint8_t> Attribute(const std::string& path, const char* name) {
  std::vector<uint8_t> value(256);
  const ssize_t n = ::getxattr(path.c_str(), name, value.data(), value.size());
  // A missing attribute, or one longer than the 256 bytes of the buffer, makes getxattr return -1
  // and gives an empty vector. That never equals the non-empty values it is compared with here.
  value.resize(n < 0 ? 0 : static_cast<size_t>(n));
  return value;
}

TEST(ReplaceFileContents, KeepsTheFilesExtendedAttributesAndAcl) {
  SavedFirmware f;
  const std::vector<uint8_t> note{'m', 'i', 'n', 'e'}, acl = AccessAcl();
  if (::setxattr(f.path.c_str(), "user.note", note.data(), note.size(), 0) != 0)
    GTEST_SKIP() << "this file system keeps no user attributes";
  ASSERT_EQ(::setxattr(f.path.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0), 0)
      << std::strerror(errno);
  std::string why;
  ASSERT_TRUE(test::Said(SaveFirmware(f.edited), why)) << why;
  EXPECT_EQ(test::ReadFileBytes(f.path), f.edited.bytes);
  EXPECT_EQ(Attribute(f.path, "user.note"), note);
  // The kernel puts this value together again from its own record of the ACL, so it equals `acl`
  // only if the entries and their order survived the save.
  EXPECT_EQ(Attribute(f.path, "system.posix_acl_access"), acl);
}

#endif

}  // namespace

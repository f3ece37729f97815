// The original kept beside the firmware and what gives it back: only a file of its own of
// the accepted release counts as it; restore takes its pictures back with import's checks;
// what import takes from a firmware file is said as it is; and what a command says once
// something was written, or where it cannot write.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli_fixture.h"
#include "firmware/frame_slots.h"
#include "platform/file_io.h"
#include "platform/file_io_testing.h"
#include "platform/file_write_posix.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using test::Result;

class Originals : public test::Cli {
 protected:
  void SetUp() override {
    Cli::SetUp();
    bmp = Bitmap("a.bmp", test::PatternFrame(1));
    // Another accepted file: other pictures, and one byte outside them changed too.
    FirmwareImage image = Image();
    for (const FrameSlot& slot : test::SLOT_ROWS)
      EXPECT_TRUE(WriteFrame(image, slot, test::PatternFrame(slot.controlId + 7)));
    image.bytes[OUTSIDE] ^= 0x5A;
    other = image.bytes;
    test::WriteFileBytes(dir.File("other.bin"), other);
  }

  // `firmware` with the pictures of `from` and its own other bytes.
  std::vector<uint8_t> PicturesOf(const std::vector<uint8_t>& from) const {
    FirmwareImage image = Image();
    const FirmwareImage source{from, ""};
    for (const FrameSlot& slot : test::SLOT_ROWS)
      EXPECT_TRUE(WriteFrame(image, slot, ReadFrame(source, slot)));
    return image.bytes;
  }

  static constexpr size_t OUTSIDE = 100000;  // a byte before the first picture
  std::string orig = firmware + ".orig";
  std::string bmp;
  std::vector<uint8_t> other;
};

TEST_F(Originals, AnythingButAFileOfItsOwnOfTheReleaseAtOrigRefusesASaveInPlace) {
  std::vector<uint8_t> otherRelease = original;
  otherRelease[27] = '6';
  const struct {
    const char* what;
    std::function<void()> make;
    std::string says;
    bool standsAlone;  // a regular file of one name: restore reads it and refuses its release
  } cases[] = {
      {"garbage", [&] { test::WriteFileBytes(orig, {'x'}); },
       "it is not the accepted release (100.100.105): wrong length: 1 bytes", true},
      {"another release", [&] { test::WriteFileBytes(orig, otherRelease); },
       "it is not the accepted release (100.100.105): wrong version text", true},
      {"a folder", [&] { fs::create_directory(orig); }, "it is a folder", false},
      {"a pipe", [&] { ASSERT_EQ(::mkfifo(orig.c_str(), 0644), 0); }, "it is a pipe", false},
      {"a dangling link", [&] { fs::create_symlink("gone.bin", orig); },
       "it is a symbolic link (to gone.bin), not a file of its own", false},
      {"a link to the firmware itself", [&] { fs::create_symlink("resource.bin", orig); },
       "it is a symbolic link (to resource.bin), not a file of its own", false},
      {"a link to another accepted file", [&] { fs::create_symlink("other.bin", orig); },
       "it is a symbolic link (to other.bin), not a file of its own", false},
      {"a file of two names",
       [&] {
         test::WriteFileBytes(dir.File("copy.bin"), original);
         fs::create_hard_link(dir.File("copy.bin"), orig);
       },
       "it has 2 names (hard links)", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.make();
    const Result import = Run("import " + firmware + " boot=" + bmp);
    EXPECT_EQ(import.status, 1) << import.out << import.err;
    EXPECT_NE(import.err.find("quorvane-cli: " + orig +
                              ": not an original this tool can keep: " + c.says),
              std::string::npos)
        << import.err;
    EXPECT_NE(import.err.find("not changed: move " + orig + " away"), std::string::npos)
        << import.err;
    EXPECT_NE(import.err.find("or give --no-backup"), std::string::npos) << import.err;
    EXPECT_EQ(import.out.find("saved"), std::string::npos) << import.out;
    EXPECT_EQ(test::ReadFileBytes(firmware), original);

    const Result dry = Run("import " + firmware + " boot=" + bmp + " --dry-run");
    EXPECT_EQ(dry.status, 1) << dry.out;
    EXPECT_EQ(dry.err.rfind("quorvane-cli: dry run: " + orig +
                                ": not an original this tool can keep: " + c.says,
                            0),
              0u)
        << dry.err;
    EXPECT_NE(dry.err.find("; a save would be refused: move " + orig + " away"), std::string::npos)
        << dry.err;

    const Result info = Run("info " + firmware);
    EXPECT_EQ(info.status, 0);
    EXPECT_NE(info.out.find("original kept: no, " + orig + " is not one: " + c.says),
              std::string::npos)
        << info.out;

    const Result restore = Run("restore " + firmware);
    EXPECT_EQ(restore.status, 1) << restore.err;
    EXPECT_NE(restore.err.find(c.standsAlone ? "so not an original to restore: "
                                             : "not an original to restore: " + c.says),
              std::string::npos)
        << restore.err;
    EXPECT_EQ(test::ReadFileBytes(firmware), original);

    // Without the original, the save goes on and leaves what stands there alone.
    const Result without = Run("import " + firmware + " boot=" + bmp + " --no-backup");
    EXPECT_EQ(without.status, 0) << without.err;
    test::WriteFileBytes(firmware, original);
    fs::remove_all(orig);
    fs::remove(dir.File("copy.bin"));
  }
}

TEST_F(Originals, RestoreGivesBackTheOriginalsPicturesWithImportsChecks) {
  // Without an original there is nothing to restore from.
  const Result none = Run("restore " + firmware);
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.err, "quorvane-cli: " + orig +
                          ": not an original to restore: there is nothing there; " + firmware +
                          " not changed\n");

  ASSERT_EQ(Run("import " + firmware + " boot=" + bmp).status, 0);
  ASSERT_NE(test::ReadFileBytes(firmware), original);
  EXPECT_NE(Run("info " + firmware)
                .out.find("its pictures back: quorvane-cli restore " + firmware + "\n"),
            std::string::npos);

  // Held by another program, it is refused as an import is.
  {
    auto holder = platform::ExclusiveFile::Open(firmware);
    ASSERT_TRUE(holder);
    const Result held = Run("restore " + firmware);
    EXPECT_EQ(held.status, 1);
    EXPECT_NE(held.err.find("in use by another program"), std::string::npos) << held.err;
  }
  const Result dry = Run("restore " + firmware + " --dry-run");
  EXPECT_EQ(dry.status, 0) << dry.err;
  EXPECT_NE(dry.out.find("would change: quit-8 <- " + orig + " (its quit-8)"), std::string::npos);
  ASSERT_NE(test::ReadFileBytes(firmware), original);

  const Result back = Run("restore " + firmware);
  ASSERT_EQ(back.status, 0) << back.err;
  EXPECT_NE(back.out.find(orig + " already holds an original; left as it is\nsaved " + firmware),
            std::string::npos)
      << back.out;
  EXPECT_EQ(test::ReadFileBytes(firmware), original);
  EXPECT_EQ(test::ReadFileBytes(orig), original);

  // From another file: its pictures, and the firmware's own other bytes, said so.
  const Result from =
      Run("restore " + firmware + " " + dir.File("other.bin") + " -o " + dir.File("out.bin"));
  ASSERT_EQ(from.status, 0) << from.err;
  EXPECT_EQ(test::ReadFileBytes(dir.File("out.bin")), PicturesOf(other));
  EXPECT_EQ(test::ReadFileBytes(firmware), original);
  EXPECT_NE(from.err.find("note: only the pictures were taken from " + dir.File("other.bin")),
            std::string::npos)
      << from.err;

  // Not a firmware file, a conversion option, or no FIRMWARE: refused before a save.
  const Result notOne = Run("restore " + firmware + " " + bmp);
  EXPECT_EQ(notOne.status, 1);
  EXPECT_NE(notOne.err.find(bmp + ": refused: not the accepted release (100.100.105), so not an "
                                  "original to restore: "),
            std::string::npos)
      << notOne.err;
  EXPECT_EQ(Run("restore " + firmware + " --invert").status, 2);
  EXPECT_EQ(Run("restore").status, 2);
  EXPECT_EQ(Run("restore " + firmware + " " + firmware).status, 2) << "FROM is FIRMWARE";
  EXPECT_EQ(test::ReadFileBytes(firmware), original);

  // Named where a new user looks for it.
  EXPECT_NE(Run("--help").out.find("  restore FIRMWARE [FROM]"), std::string::npos);
  const Result help = Run("help restore");
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("usage: quorvane-cli restore FIRMWARE [FROM]", 0), 0u) << help.out;
}

TEST_F(Originals, WhatIsTakenFromAFirmwareFileIsSaidAsItIs) {
  const std::string from = dir.File("other.bin");
  const std::string arg = "quit-1=" + from;
  const struct {
    std::string args;
    std::string warning;  // "" for none
  } cases[] = {
      {arg + " --invert", "quorvane-cli: warning: " + arg +
                              ": --invert does nothing here: a picture "
                              "taken from a firmware file is taken as it is, bit for bit\n"},
      {arg + " --fit cover --gamma 2 boot=" + bmp,
       "quorvane-cli: warning: " + arg + ": --fit and --gamma do nothing here"},
      {"boot=" + bmp + " " + arg + " --invert", ""},  // --invert converts the BMP
      {arg, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const Result r = Run("import " + firmware + " " + c.args + " -o " + dir.File("out.bin"));
    EXPECT_EQ(r.status, 0) << r.err;
    if (c.warning.empty())
      EXPECT_EQ(r.err.find("does nothing"), std::string::npos) << r.err;
    else
      EXPECT_NE(r.err.find(c.warning), std::string::npos) << r.err;
    const FirmwareImage out{test::ReadFileBytes(dir.File("out.bin")), ""};
    EXPECT_EQ(ReadFrame(out, test::SLOT_ROWS[7]), test::PatternFrame(320 + 7)) << "taken as it is";
  }

  // All fifteen from a file that differs outside them: only the pictures are taken, and said.
  const Result all = Run("import " + firmware + " all=" + from);
  ASSERT_EQ(all.status, 0) << all.err;
  EXPECT_EQ(all.err, "quorvane-cli: note: only the pictures were taken from " + from +
                         ": it differs from " + firmware + " outside them too (byte " +
                         std::to_string(OUTSIDE) +
                         " outside the pictures changed), and there "
                         "the result is " +
                         firmware + "'s\n");
  EXPECT_EQ(test::ReadFileBytes(firmware), PicturesOf(other));
  // From its own original nothing else differs: nothing to say.
  const Result back = Run("import " + firmware + " all=" + orig);
  ASSERT_EQ(back.status, 0) << back.err;
  EXPECT_EQ(back.err, "");
  EXPECT_EQ(test::ReadFileBytes(firmware), original);
}

TEST_F(Originals, AWriteThatFailsAfterAnotherNamesWhatWasWritten) {
  // The sheet's name taken by a folder just before its rename: the save is done, the sheet
  // is not, and the message says what was written.
  const std::string sheet = dir.File("s.png");
  const Result r = RunHere({"import", firmware, "boot=" + bmp, "--sheet", sheet}, [&] {
    platform::testing::beforeRenameHook = [&](const std::string&, const std::string& target) {
      if (target == sheet) fs::create_directory(sheet);
    };
  });
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.err, "quorvane-cli: " + sheet +
                       ": cannot be written: created by another program meanwhile; left as it "
                       "is; written before it: " +
                       firmware + ", " + orig + "\n");
  EXPECT_NE(test::ReadFileBytes(firmware), original);
  EXPECT_EQ(test::ReadFileBytes(orig), original);

  // An export stopped at its third file names the two it wrote.
  const std::string out = dir.File("out"), third = out + "/start-2.bmp";
  const Result e = RunHere({"export", firmware, out}, [&] {
    platform::testing::beforeRenameHook = [&](const std::string&, const std::string& target) {
      if (target == third) fs::create_directory(third);
    };
  });
  EXPECT_EQ(e.status, 3);
  EXPECT_EQ(e.err, "quorvane-cli: " + third +
                       ": cannot be written: created by another program meanwhile; left as it "
                       "is; the export stopped here, after writing " +
                       out + "/boot.bmp, " + out + "/start-1.bmp\n");
}

TEST_F(Originals, AnExportIntoAFileSaysItIsNotAFolder) {
  const std::string file = dir.File("out");
  test::WriteFileBytes(file, {'k', 'e', 'e', 'p'});
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                            fs::perms::others_read);
  const Result r = Run("export " + firmware + " " + file);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "quorvane-cli: " + file +
                       "/boot.bmp: not replaced: its folder is a file, not a folder; nothing was "
                       "written\n");
  EXPECT_EQ(test::ReadFileBytes(file), (std::vector<uint8_t>{'k', 'e', 'e', 'p'}));
  const Result under = Run("export " + firmware + " " + file + "/sub");
  EXPECT_EQ(under.status, 1);
  EXPECT_NE(under.err.find(file + "/sub/boot.bmp: not replaced: a part of its folder's path is not "
                                  "a folder"),
            std::string::npos)
      << under.err;
}

TEST_F(Originals, OneIsSaidInTheSingular) {
  const Result start = Run("import " + firmware + " start=" + bmp + " --dry-run");
  EXPECT_EQ(start.status, 0) << start.err;
  EXPECT_EQ(start.out.rfind("start: 1 frame for 6 pictures: frames 1, 1, 1, 1, 1, 1 are used\n", 0),
            0u)
      << start.out;
  PackedFrame one{};
  SetFramePixel(one, 10, 10, true);
  const std::string dot = Bitmap("dot.bmp", one);
  const Result convert = Run("convert " + dot + " " + dir.File("dot-out.bmp"));
  EXPECT_EQ(convert.status, 0) << convert.err;
  EXPECT_EQ(convert.out, dot + " -> " + dir.File("dot-out.bmp") + ", 1 pixel lit\n");
}

}  // namespace

namespace {

// An output over the kept original would make the next import, info and restore take what
// it holds for the original: refused before anything is read, whatever its spelling.
TEST_F(Originals, NoOutputMayTakeTheKeptOriginalsPlace) {
  const std::string linked = dir.File("linked");
  fs::create_directory_symlink(dir.path(), linked);
  const struct {
    const char* what;
    bool kept;  // an original stands there already
    std::string args, role, named;
  } cases[] = {
      {"-o at it", true, "import " + firmware + " boot=" + bmp + " -o " + orig, "-o", orig},
      {"-o by another spelling", true,
       "import " + firmware + " boot=" + bmp + " -o " + dir.File(".") + "/resource.bin.orig", "-o",
       dir.File(".") + "/resource.bin.orig"},
      {"-o through a linked folder", true,
       "restore " + firmware + " other.bin -o " + linked + "/resource.bin.orig", "-o",
       linked + "/resource.bin.orig"},
      {"-o where none is kept yet", false, "import " + firmware + " boot=" + bmp + " -o " + orig,
       "-o", orig},
      {"--sheet without a backup", true,
       "import " + firmware + " boot=" + bmp + " --no-backup --sheet " + orig, "--sheet", orig},
      {"--sheet of a dry run", false,
       "import " + firmware + " boot=" + bmp + " --dry-run --no-backup --sheet " + orig, "--sheet",
       orig},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.kept) test::WriteFileBytes(orig, original);
    const Result r = Run(c.args);
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    EXPECT_NE(r.err.find("quorvane-cli: " + c.role + " " + c.named +
                         " is the original kept for FIRMWARE " + firmware +
                         ": an output may not take its place"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(test::ReadFileBytes(firmware), original);
    if (c.kept)
      EXPECT_EQ(test::ReadFileBytes(orig), original);
    else
      EXPECT_FALSE(fs::exists(fs::symlink_status(orig)));
    fs::remove(orig);
  }
}

// FROM is the kept original when it names it, however spelt: then it is judged as one, and a
// link or a second name there is refused, whatever it leads to.
TEST_F(Originals, FromIsTheKeptOriginalByItsNameNotByItsSpelling) {
  const std::string spelt = dir.File(".") + "/resource.bin.orig";
  const struct {
    const char* what;
    std::function<void()> make;
    std::string tail, says;
  } cases[] = {
      {"a link, without a backup", [&] { fs::create_symlink("other.bin", orig); }, " --no-backup",
       "it is a symbolic link (to other.bin), not a file of its own"},
      {"a link, to -o", [&] { fs::create_symlink("other.bin", orig); },
       " -o " + dir.File("out.bin"), "it is a symbolic link (to other.bin), not a file of its own"},
      {"a link, with a backup", [&] { fs::create_symlink("other.bin", orig); }, "",
       "it is a symbolic link (to other.bin), not a file of its own"},
      {"a second name of another file", [&] { fs::create_hard_link(dir.File("other.bin"), orig); },
       " --no-backup", "it has 2 names (hard links)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.make();
    const Result r = Run("restore " + firmware + " " + spelt + c.tail);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.err.find(spelt + ": not an original to restore: " + c.says), std::string::npos)
        << r.err;
    EXPECT_EQ(test::ReadFileBytes(firmware), original);
    EXPECT_FALSE(fs::exists(dir.File("out.bin")));
    fs::remove(orig);
  }
}

// What the kept original was judged to be is what is read: a link put at its name between the
// look and the read is not followed.
std::string g_swapAt;
void SwapInALink(const std::string& path) {
  if (path != g_swapAt) return;
  g_swapAt.clear();
  fs::remove(path);
  fs::create_symlink("other.bin", path);
}

TEST_F(Originals, TheKeptOriginalIsReadAsItWasJudgedNotThroughALinkPutThereMeanwhile) {
  for (const std::string& tail : {std::string("--no-backup"), std::string("-o")}) {
    SCOPED_TRACE(tail);
    test::WriteFileBytes(orig, original);
    std::vector<std::string> args{"restore", firmware, tail};
    if (tail == "-o") args.push_back(dir.File("out.bin"));
    g_swapAt = orig;
    const Result r = RunHere(args, [] { platform::testing::beforeReadOpenHook = SwapInALink; });
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.err.find(orig + ": not an original to restore: it is a symbolic link (to "
                                "other.bin), not a file of its own"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(test::ReadFileBytes(firmware), original);
    EXPECT_FALSE(fs::exists(dir.File("out.bin")));
    fs::remove(orig);
  }
}

// Runs what a message offers to paste, as bash would (its $'\011' is coreutils' quoting of a
// byte that does not print), the program's name being its path.
int Pasted(const std::string& said, const std::string& after, const std::string& folder) {
  const size_t at = said.find(after);
  if (at == std::string::npos) return -1;
  std::string command = said.substr(at + after.size());
  command = command.substr(0, command.find('\n'));
  if (command.rfind("quorvane-cli ", 0) == 0)
    command = std::string(QUORVANE_CLI) + command.substr(std::string("quorvane-cli").size());
  const std::string script = folder + "/.pasted";
  test::WriteFileBytes(script, std::vector<uint8_t>(command.begin(), command.end()));
  const std::string line = "cd '" + folder + "' && bash .pasted >/dev/null 2>&1";
  const int raw = std::system(line.c_str());
  std::filesystem::remove(script);
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

// What info offers to paste gives the pictures back, whatever the name holds; a restore that
// cannot read the firmware says how to have the original back whole, and that too can be
// pasted.
TEST_F(Originals, TheCommandsAMessageOffersCanBePasted) {
  fs::current_path(dir.path());
  for (const std::string name : {"-x.bin", "it's a.bin", "tab\there.bin"}) {
    SCOPED_TRACE(name);
    const std::string fw = dir.File(name);
    test::WriteFileBytes(fw + ".orig", original);
    test::WriteFileBytes(fw, PicturesOf(other));
    const Result info = RunHere({"info", "./" + name});
    ASSERT_EQ(info.status, 0) << info.err;
    EXPECT_EQ(Pasted(info.out, "its pictures back: ", dir.path().string()), 0) << info.out;
    EXPECT_EQ(test::ReadFileBytes(fw), original);

    // Cut short, the firmware takes no pictures; the original's copy over it is offered.
    test::WriteFileBytes(fw, {'x'});
    const Result restore = RunHere({"restore", "./" + name});
    EXPECT_EQ(restore.status, 1);
    EXPECT_NE(restore.err.find("refused: wrong length: 1 bytes"), std::string::npos) << restore.err;
    EXPECT_NE(restore.err.find("; not changed; to have the original back whole, copy it over the "
                               "file: cp -- "),
              std::string::npos)
        << restore.err;
    EXPECT_EQ(Pasted(restore.err, "copy it over the file: ", dir.path().string()), 0)
        << restore.err;
    EXPECT_EQ(test::ReadFileBytes(fw), original);
    // Missing, the same.
    fs::remove(fw);
    EXPECT_EQ(Pasted(RunHere({"restore", "./" + name}).err,
                     "copy it over the file: ", dir.path().string()),
              0);
    EXPECT_EQ(test::ReadFileBytes(fw), original);
  }
}

// What info and import say where the original's name cannot be, where a picture named after a
// missing original is missing, and where a read-only file is left.
TEST_F(Originals, WhatIsSaidIsWhatIsThere) {
  // A name of 255 bytes leaves no room for ".orig": info says an import needs --no-backup.
  const std::string longName = dir.File(std::string(251, 'n') + ".bin");
  test::WriteFileBytes(longName, original);
  const Result info = Run("info " + longName);
  EXPECT_NE(info.out.find("original kept: no, and none can be: "), std::string::npos) << info.out;
  EXPECT_NE(info.out.find(".orig\" ("), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("would be a name too long for its folder; an import in place needs "
                          "--no-backup\n"),
            std::string::npos)
      << info.out;
  EXPECT_EQ(Run("import " + longName + " boot=" + bmp).status, 1);
  EXPECT_EQ(Run("import " + longName + " boot=" + bmp + " --no-backup").status, 0);

  // A picture named after an original that is not there is a missing file, not an output.
  const Result missing = Run("import " + firmware + " boot=" + orig);
  EXPECT_EQ(missing.status, 1) << missing.err;
  EXPECT_NE(missing.err.find(orig + ": refused: cannot be opened: No such file or directory"),
            std::string::npos)
      << missing.err;
  EXPECT_FALSE(fs::exists(orig));

  // A read-only file is said to be left as it is.
  fs::permissions(firmware, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  const Result readOnly = Run("import " + firmware + " boot=" + bmp);
  EXPECT_EQ(readOnly.status, 1);
  EXPECT_NE(readOnly.err.find(firmware + ": refused: the file is read-only; not changed\n"),
            std::string::npos)
      << readOnly.err;
  EXPECT_EQ(test::ReadFileBytes(firmware), original);
}

}  // namespace

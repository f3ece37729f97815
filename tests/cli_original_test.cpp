// The original kept beside the firmware and what gives it back: only a file of its own of
// the accepted release counts as it; restore takes its pictures back with import's checks;
// what import takes from a firmware file is said as it is; and what a command says once
// something was written, or where it cannot write.
#include <gtest/gtest.h>
#include <sys/mount.h>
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
  // Only the boot logo was changed: it alone would change back.
  EXPECT_EQ(dry.out.rfind("would change: boot <- " + orig + " (its boot)\nunchanged, as " +
                              firmware + " already holds them: start-1, ",
                          0),
            0u)
      << dry.out;
  EXPECT_EQ(dry.out.find("would change: quit-8"), std::string::npos) << dry.out;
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
      {"--invert boot=" + bmp + " " + arg, ""},  // --invert converts the BMP
      {"boot=" + bmp + " " + arg + " --invert",  // after the last, the last one's own
       "quorvane-cli: warning: " + arg + ": --invert does nothing here"},
      // Nor are words drawn over it.
      {arg + " --text Hi", "quorvane-cli: warning: " + arg + ": --text does nothing here"},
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
  // From its own original nothing else differs: nothing to say. Words and a conversion asked
  // for change none of the fifteen: the file is the original again, byte for byte.
  const Result back = Run("import " + firmware + " all=" + orig);
  ASSERT_EQ(back.status, 0) << back.err;
  EXPECT_EQ(back.err, "");
  EXPECT_EQ(test::ReadFileBytes(firmware), original);
  test::WriteFileBytes(firmware, PicturesOf(other));
  const Result worded =
      Run("import " + firmware + " all=" + orig + " --text Hi --text-outline box --dither ordered");
  ASSERT_EQ(worded.status, 0) << worded.err;
  EXPECT_NE(worded.err.find("--dither, --text and --text-outline do nothing here"),
            std::string::npos)
      << worded.err;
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

// A file mounted over another's name (mount --bind), undone when the object goes. Where
// this process may not mount (an unprivileged run) it is not made, and the test skips.
class BindMount {
 public:
  BindMount(const std::string& from, const std::string& at) : at_(at) {
    made_ = ::mount(from.c_str(), at.c_str(), nullptr, MS_BIND, nullptr) == 0;
  }
  ~BindMount() {
    if (made_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  BindMount(const BindMount&) = delete;
  BindMount& operator=(const BindMount&) = delete;
  bool Made() const { return made_; }

 private:
  std::string at_;
  bool made_ = false;
};

// A file shown at the original's name by a mount is no original: the firmware itself (the
// same device and inode) would be saved over, and another file hides what is there. A
// firmware with a file mounted over it cannot be replaced, and no command says it can.
TEST_F(Originals, AFileMountedOverTheOriginalOrTheFirmwareIsNeitherTrustedNorReplaced) {
  const std::string otherBin = dir.File("other.bin");
  const struct {
    const char* what;
    std::string from, at;
    std::string info, import;  // what info says, and why an import is refused
    int restore;               // "the same file as FROM" is a usage error
  } cases[] = {
      {"the firmware mounted over its original", firmware, orig,
       "original kept: no, " + orig + " is not one: it is " + firmware + " itself",
       orig + ": not an original this tool can keep: it is " + firmware +
           " itself (the same device and inode",
       2},
      {"another file mounted over the original", otherBin, orig,
       "original kept: no, " + orig + " is not one: another file is mounted over it",
       orig + ": not an original this tool can keep: another file is mounted over it", 1},
      {"another file mounted over the firmware", otherBin, firmware,
       "can be changed: no, another file is mounted over that name (a mount point)",
       firmware + ": refused: another file is mounted over that name (a mount point): no save "
                  "can replace it; unmount it first; not changed",
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.at == orig) test::WriteFileBytes(orig, {});
    {
      BindMount mount(c.from, c.at);
      if (!mount.Made()) GTEST_SKIP() << "this process may not mount";
      const Result info = Run("info " + firmware);
      EXPECT_EQ(info.status, 0) << info.err;
      EXPECT_NE(info.out.find(c.info), std::string::npos) << info.out;
      if (c.at == firmware) {
        EXPECT_EQ(info.out.find("can be changed: yes"), std::string::npos);
      } else {
        // What is mounted there moves nowhere: the way on is to unmount it.
        EXPECT_NE(info.out.find("is refused until it is unmounted (or given --no-backup)"),
                  std::string::npos)
            << info.out;
      }

      const Result dry = Run("import " + firmware + " boot=" + bmp + " --dry-run");
      EXPECT_EQ(dry.status, 1) << dry.out << dry.err;
      EXPECT_NE(dry.err.find("quorvane-cli: dry run: "), std::string::npos) << dry.err;

      const Result import = Run("import " + firmware + " boot=" + bmp);
      EXPECT_EQ(import.status, 1) << import.out << import.err;
      EXPECT_NE(import.err.find(c.import), std::string::npos) << import.err;
      EXPECT_EQ(import.out.find("saved"), std::string::npos) << import.out;
      if (c.at == orig) {
        EXPECT_NE(import.err.find("not changed: unmount " + orig + ", or give --no-backup"),
                  std::string::npos)
            << import.err;
      }

      const Result restore = Run("restore " + firmware);
      EXPECT_EQ(restore.status, c.restore) << restore.err;
    }
    // Unmounted, every file is as it was: the firmware, the other file, the empty original.
    EXPECT_EQ(test::ReadFileBytes(firmware), original);
    EXPECT_EQ(test::ReadFileBytes(otherBin), other);
    if (c.at == orig) {
      EXPECT_EQ(test::ReadFileBytes(orig), std::vector<uint8_t>{});
    }
    fs::remove(orig);
  }
}

// restore's offer to copy the original over a firmware it cannot read is made only where a
// copy writes that one file whole: nothing there, or a writable file of its own that no
// other program holds. cp writes through a link, into a folder, into a pipe, and through a
// second name, and root's cp writes a read-only file.
TEST_F(Originals, TheCopyOverTheFirmwareIsOfferedOnlyWhereItIsRight) {
  const std::string notes = dir.File("notes.txt");
  const std::vector<uint8_t> noted = {'n', 'o', 't', 'e', 's'};
  const struct {
    const char* what;
    std::function<void()> make;
    bool offered;
  } cases[] = {
      {"a file cut short", [&] { test::WriteFileBytes(firmware, {'x'}); }, true},
      {"nothing", [] {}, true},
      {"a link to notes", [&] { fs::create_symlink("notes.txt", firmware); }, false},
      {"a dangling link", [&] { fs::create_symlink("gone.bin", firmware); }, false},
      {"a read-only file cut short",
       [&] {
         test::WriteFileBytes(firmware, {'x'});
         fs::permissions(firmware, fs::perms::owner_read);
       },
       false},
      {"a folder", [&] { fs::create_directory(firmware); }, false},
      {"a pipe", [&] { ASSERT_EQ(::mkfifo(firmware.c_str(), 0644), 0); }, false},
      {"a file cut short of two names",
       [&] {
         test::WriteFileBytes(firmware, {'x'});
         fs::create_hard_link(firmware, dir.File("second.bin"));
       },
       false},
  };
  test::WriteFileBytes(orig, original);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::WriteFileBytes(notes, noted);
    fs::remove(firmware);
    c.make();
    const Result r = Run("restore " + firmware);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err.find("cp --") != std::string::npos, c.offered) << r.err;
    EXPECT_EQ(test::ReadFileBytes(notes), noted);
    EXPECT_EQ(test::ReadFileBytes(orig), original);
    fs::remove_all(firmware);
    fs::remove(dir.File("second.bin"));
  }
  // Held by another program, it is not offered either.
  test::WriteFileBytes(firmware, {'x'});
  auto holder = platform::ExclusiveFile::Open(firmware);
  ASSERT_TRUE(holder);
  const Result held = Run("restore " + firmware);
  EXPECT_EQ(held.status, 1);
  EXPECT_NE(held.err.find("in use by another program"), std::string::npos) << held.err;
  EXPECT_EQ(held.err.find("cp --"), std::string::npos) << held.err;
}

// What changes nothing says so and writes nothing: a restore of a file that is its original,
// an import of the pictures it holds. A dry run lists only the pictures that would change.
TEST_F(Originals, WhatWouldChangeNothingIsSaidAndNotWritten) {
  struct stat st;
  auto inode = [&] { return ::stat(firmware.c_str(), &st) == 0 ? st.st_ino : 0; };
  // A picture the firmware already holds: no save, and no original kept for it.
  const std::string same = Bitmap("same.bmp", ReadFrame(Image(), test::SLOT_ROWS[0]));
  const ino_t first = inode();
  const Result none = Run("import " + firmware + " boot=" + same);
  EXPECT_EQ(none.status, 0) << none.err;
  EXPECT_EQ(none.out, firmware + " already holds these pictures; not written\n");
  EXPECT_EQ(inode(), first);
  EXPECT_FALSE(fs::exists(orig));

  ASSERT_EQ(Run("import " + firmware + " quit-8=" + bmp).status, 0);
  const ino_t changed = inode();
  // From the original, only quit-8 would change back; with boot given too, neither more.
  for (const std::string& args : {"import " + firmware + " all=" + orig, "restore " + firmware,
                                  "import " + firmware + " boot=" + same + " quit-8=" + orig}) {
    SCOPED_TRACE(args);
    const Result dry = Run(args + " --dry-run");
    EXPECT_EQ(dry.status, 0) << dry.err;
    EXPECT_EQ(dry.out.rfind("would change: quit-8 <- " + orig + " (its quit-8)\nunchanged, as " +
                                firmware + " already holds them: boot",
                            0),
              0u)
        << dry.out;
    EXPECT_EQ(dry.out.find("would change: boot"), std::string::npos) << dry.out;
    EXPECT_EQ(inode(), changed);
  }
  ASSERT_EQ(Run("restore " + firmware).status, 0);
  ASSERT_EQ(test::ReadFileBytes(firmware), original);
  const ino_t restored = inode();

  // Now the file is its original: a restore, dry or not, changes nothing and says so.
  const Result dry = Run("restore " + firmware + " --dry-run");
  EXPECT_EQ(dry.status, 0) << dry.err;
  EXPECT_EQ(dry.out,
            "dry run: " + firmware + " already holds these pictures; a save would write nothing\n");
  const Result again = Run("restore " + firmware);
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out, firmware + " already holds these pictures; not written\n");
  EXPECT_EQ(again.err, "");
  EXPECT_EQ(inode(), restored) << "not written again";
  EXPECT_EQ(test::ReadFileBytes(firmware), original);

  // Nothing being written, nothing but a read is asked of the file: a read-only one, or one
  // another program holds, holds these pictures too, in a dry run as in a save.
  fs::permissions(firmware, fs::perms::owner_read);
  for (const char* tail : {"", " --dry-run"}) {
    const Result readOnly = Run("restore " + firmware + std::string(tail));
    EXPECT_EQ(readOnly.status, 0) << tail << readOnly.err;
    EXPECT_NE(readOnly.out.find(firmware + " already holds these pictures; "), std::string::npos)
        << readOnly.out;
  }
  const Result changing = Run("import " + firmware + " boot=" + bmp + " --dry-run");
  EXPECT_EQ(changing.status, 1);
  EXPECT_NE(changing.err.find("would be refused: the file is read-only"), std::string::npos);
  fs::permissions(firmware, fs::perms::owner_read | fs::perms::owner_write);
  {
    auto holder = platform::ExclusiveFile::Open(firmware);
    ASSERT_TRUE(holder);
    const Result held = Run("restore " + firmware);
    EXPECT_EQ(held.status, 0) << held.err;
    EXPECT_EQ(held.out, firmware + " already holds these pictures; not written\n");
  }

  // Its sheet is still written; and to -o, the result is always written, as asked.
  const Result sheet = Run("restore " + firmware + " --sheet " + dir.File("s.png"));
  EXPECT_EQ(sheet.status, 0) << sheet.err;
  EXPECT_NE(sheet.out.find("sheet written to " + dir.File("s.png")), std::string::npos);
  const Result out = Run("restore " + firmware + " -o " + dir.File("out.bin"));
  EXPECT_EQ(out.status, 0) << out.err;
  EXPECT_EQ(test::ReadFileBytes(dir.File("out.bin")), original);
}

}  // namespace

// What the command line says, tried with hostile names and values: every message one line on
// stderr with the program's name, whatever came from the user shown by one rule (quoted with
// C's escapes where it does not print, cut where it is long), and the listing likewise.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli_fixture.h"
#include "test_support.h"
#include "tools/cli/messages.h"

namespace {

namespace fs = std::filesystem;

TEST(Quoted, ShowsWhatDoesNotPrintInCEscapesAndCutsALongValue) {
  const std::string a200(200, 'A');
  const struct {
    std::string value, shown;
  } cases[] = {
      {"resource.bin", "resource.bin"},
      {"with space/é.bin", "with space/é.bin"},  // prints: as it is
      {"say \"hi\" \\ there", "say \"hi\" \\ there"},
      {"", "\"\""},  // an empty value is seen to be empty
      {"a\nb", "\"a\\nb\""},
      {"\x1b[2J\x1b]0;owned\a", "\"\\033[2J\\033]0;owned\\a\""},
      {"t\tb\bd\x7f"
       "e",
       "\"t\\tb\\bd\\177e\""},
      {"q\"\\\n", "\"q\\\"\\\\\\n\""},  // within quotes, the quote and backslash too
      {"\xff"
       "x",
       "\"\\377x\""},         // a byte that begins no character
      {"\xc3", "\"\\303\""},  // a character cut short
      {"\xc2\x9b"
       "2J",
       "\"\\302\\2332J\""},  // C1's CSI
      {"a\xe2\x80\xae"
       "b",
       "\"a\\342\\200\\256b\""},  // right-to-left override
      // Past U+FFFF: what prints is as it is; tags, format controls and noncharacters not.
      {"\xF0\x9F\x98\x80.bin", "\xF0\x9F\x98\x80.bin"},
      {"\xF0\x9D\x90\x80", "\xF0\x9D\x90\x80"},
      {"a\xF3\xA0\x81\x81"
       "b",
       "\"a\\363\\240\\201\\201b\""},
      {"\xF0\x9D\x85\xB3", "\"\\360\\235\\205\\263\""},
      {"\xEF\xBF\xBE", "\"\\357\\277\\276\""},
      {"\xF4\x8F\xBF\xBF", "\"\\364\\217\\277\\277\""},
      {a200, "\"" + std::string(80, 'A') + "…" + std::string(40, 'A') + "\" (200 bytes)"},
      // Cut at a character's start, never inside it: 79 bytes, then the two of "é"; the end
      // from the first whole character of its last 40 bytes.
      {std::string(79, 'A') + "é" + std::string(100, 'B') + "é" + std::string(39, 'C'),
       "\"" + std::string(79, 'A') + "…" + std::string(39, 'C') + "\" (222 bytes)"},
      // Its start and its end show: a long name and the same with ".orig" are two.
      {a200 + ".orig",
       "\"" + std::string(80, 'A') + "…" + std::string(35, 'A') + ".orig\" (205 bytes)"},
  };
  for (const auto& c : cases) EXPECT_EQ(cli::Quoted(c.value), c.shown) << c.value;
  EXPECT_EQ(cli::QuotedText("Hi"), "\"Hi\"");
  EXPECT_EQ(cli::QuotedText("Hi\nthere"), "\"Hi\\nthere\"");
}

class Messages : public test::Cli {
 protected:
  // Runs with `args` as given, no shell between.
  test::Result RunArgs(const std::vector<std::string>& args) {
    const std::string out = dir.File(".o"), err = dir.File(".e");
    const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    test::Result r{test::Wait(test::StartOn(args, o, e)), "", ""};
    ::close(o);
    ::close(e);
    const auto ob = test::ReadFileBytes(out), eb = test::ReadFileBytes(err);
    r.out.assign(ob.begin(), ob.end());
    r.err.assign(eb.begin(), eb.end());
    fs::remove(out);
    fs::remove(err);
    return r;
  }
};

// Every line of `text` as it is split by its newlines.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t from = 0;
  for (size_t nl; (nl = text.find('\n', from)) != std::string::npos; from = nl + 1)
    lines.push_back(text.substr(from, nl - from));
  if (from < text.size()) lines.push_back(text.substr(from));
  return lines;
}

// No byte that would act on a terminal: nothing below space but the newline, no DEL, no C1.
bool Clean(const std::string& text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if ((b < 0x20 && b != '\n') || b == 0x7F) return false;
    if (b == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xA0)
      return false;
  }
  return true;
}

TEST_F(Messages, AHostileNameOrValueNeverReachesTheTerminalRawNorBreaksALine) {
  const std::string escape = "\x1b[2J\x1b]0;owned\a";
  const std::string twoLines = dir.File("a\nquorvane-cli: b.bin");
  test::WriteFileBytes(twoLines, original);
  fs::permissions(twoLines, fs::perms::owner_read);  // read-only: refused even for root
  const std::string escaped = dir.File("x\x1b[2Jy.bin");
  test::WriteFileBytes(escaped, original);
  const std::string bmp = Bitmap("a.bmp", test::PatternFrame(1));
  const std::string book(100000, 'A');
  // A folder for --gifs under a file: its path, some 3800 bytes, is refused, and the
  // message names it once, cut.
  test::WriteFileBytes(dir.File("f"), {'f'});
  std::string deep = dir.File("f");
  for (int i = 0; i < 15; ++i) deep += "/" + std::string(250, 'B');
  const struct {
    std::vector<std::string> args;
    int status;
    std::string says;  // in the messages, as the rule shows it
    size_t lines;      // of the messages
  } cases[] = {
      {{"import", firmware, "boot=text:" + escape},
       1,
       "quorvane-cli: \"boot=text:\\033[2J\\033]0;owned\\a\": refused: ",
       2},
      {{"import", firmware, "boot=" + bmp, "--fit", "a\bb\x7f"},
       2,
       "quorvane-cli: --fit takes contain, cover or stretch, not \"a\\bb\\177\"\n",
       2},
      {{"convert", "text:\x1b[2J", dir.File("x.bmp")},
       1,
       "quorvane-cli: \"text:\\033[2J\": refused: ",
       1},
      {{"info", dir.File("gone\x1b[2J.bin")},
       1,
       "quorvane-cli: \"" + dir.File("gone\\033[2J.bin") + "\": not the accepted release",
       1},
      {{"import", twoLines, "boot=" + bmp},
       1,
       "quorvane-cli: \"" + dir.File("a\\nquorvane-cli: b.bin") +
           "\": refused: the file is read-only",
       1},
      {{"import", firmware, "boot=text:\n\n"},
       1,
       "quorvane-cli: \"boot=text:\\n\\n\": refused: ",
       2},
      {{"import", firmware, "boot=" + bmp, "--align", "left\n"},
       2,
       "quorvane-cli: --align takes left, centre or right, not \"left\\n\"\n",
       2},
      {{"import", firmware, "boot=text:" + book},
       1,
       "quorvane-cli: \"boot=text:" + std::string(70, 'A') + "…" + std::string(40, 'A') +
           "\" (100010 bytes): refused: ",
       2},
      {{"import", firmware, "--" + escape}, 2, "unknown option: \"--\\033[2J\\033]0;owned\\a\"", 2},
      {{escape}, 2, "unknown command: \"\\033[2J\\033]0;owned\\a\"", 2},
      // The effects' words and options, and the folder of the GIFs.
      {{"import", firmware, "quit=scroll:Hi", "--direction", escape},
       2,
       "quorvane-cli: direction takes left|right|up|down, not \"\\033[2J\\033]0;owned\\a\": "
       "quit=scroll:Hi\n",
       2},
      {{"import", firmware, "quit=type:Hi", "--by", book},
       2,
       "quorvane-cli: by takes letter|word, not \"" + std::string(80, 'A') + "…" +
           std::string(40, 'A') + "\" (100000 bytes): quit=type:Hi\n",
       2},
      {{"convert", "scroll:" + escape, dir.File("x.gif")},
       2,
       "write \"start=scroll:\\033[2J\\033]0;owned\\a\" or "
       "\"quit=scroll:\\033[2J\\033]0;owned\\a\"\n",
       2},
      {{"convert", "scroll:" + book, dir.File("x.gif")},
       2,
       "write \"start=scroll:" + std::string(67, 'A') + "…" + std::string(40, 'A') +
           "\" (100013 bytes) or \"quit=scroll:" + std::string(68, 'A') + "…" +
           std::string(40, 'A') + "\" (100012 bytes)\n",
       2},
      {{"import", firmware, "quit=type:\xF0\x9F\x98\x80"},
       1,
       "the character \xF0\x9F\x98\x80 (U+1F600) is not in the fonts",
       2},
      {{"import", firmware, "boot=" + bmp, "--dry-run", "--gifs",
        dir.File("no\x1b[2Jdir") + "/sub"},
       1,
       "quorvane-cli: \"" + dir.File("no\\033[2Jdir") +
           "/sub/start.gif\": cannot be written: its folder cannot be made: No such file or "
           "directory; ",
       1},
      {{"import", firmware, "boot=" + bmp, "--dry-run", "--gifs", deep},
       1,
       "/start.gif\" (" + std::to_string(deep.size() + 10) +
           " bytes): cannot be written: a part of its folder's path is not a folder; ",
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.says);
    const test::Result r = RunArgs(c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_TRUE(Clean(r.err)) << r.err;
    EXPECT_TRUE(Clean(r.out)) << r.out;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    const auto lines = Lines(r.err);
    EXPECT_EQ(lines.size(), c.lines) << r.err;
    for (const std::string& line : lines)
      EXPECT_TRUE(line.rfind("quorvane-cli: ", 0) == 0 ||
                  line.rfind("try 'quorvane-cli help", 0) == 0)
          << line;
    EXPECT_LT(r.err.size(), 1000u) << "a refused value is cut, not echoed whole";
  }
  EXPECT_EQ(test::ReadFileBytes(firmware), original);
  EXPECT_EQ(test::ReadFileBytes(twoLines), original);
}

TEST_F(Messages, TheListingShowsNamesAndTextsByTheSameRuleOneLineEach) {
  const std::string escaped = dir.File("x\x1b[2Jy.bin");
  test::WriteFileBytes(escaped, original);
  test::Result info = RunArgs({"info", escaped});
  EXPECT_EQ(info.status, 0) << info.err;
  EXPECT_EQ(info.out.rfind("\"" + dir.File("x\\033[2Jy.bin") + "\": the accepted release", 0), 0u)
      << info.out;
  EXPECT_TRUE(Clean(info.out));

  const test::Result text = RunArgs({"import", firmware, "boot=text:Hi\nthere", "--dry-run"});
  EXPECT_EQ(text.status, 0) << text.err;
  EXPECT_EQ(Lines(text.out)[0], "would change: boot <- the text \"Hi\\nthere\"") << text.out;
  EXPECT_EQ(Lines(text.out).size(), 3u) << text.out;

  const std::string bmp = Bitmap("a\x7f.bmp", test::PatternFrame(1));
  const test::Result picture = RunArgs({"import", firmware, "boot=" + bmp, "--dry-run"});
  EXPECT_EQ(picture.status, 0) << picture.err;
  EXPECT_EQ(Lines(picture.out)[0], "would change: boot <- \"" + dir.File("a\\177.bmp") + "\"")
      << picture.out;
}

// A value refused is refused for what is wrong with it: a number in range written with a
// fraction is said to need a whole one, and the spelling offered for a value that begins with
// '-' is one the command then takes (./-NAME only for a file's name).
TEST_F(Messages, AValueIsRefusedForWhatIsWrongWithItAndTheSpellingOfferedIsTaken) {
  const std::string bmp = Bitmap("a.bmp", test::PatternFrame(1));
  const std::string longWord = std::string(15, 'w') + "0123456789abcde";
  const struct {
    std::vector<std::string> options;
    std::string says;
    std::string offered;  // the spelling offered, tried in its place: "" for none
  } cases[] = {
      {{"--zoom", "100.5"}, "--zoom takes a whole number from 10 to 800, not 100.5\n", ""},
      {{"--zoom", "100.0"}, "--zoom takes a whole number from 10 to 800, not 100.0\n", ""},
      {{"--offset", "5.5,0"}, "--offset takes X,Y in whole numbers, X from ", ""},
      {{"--text", "Hi", "--text-at", "1.5,0"}, "--text-at takes X,Y in whole numbers, X from ", ""},
      {{"--offset", "-8,0"}, "(--offset=-8,0 for that value)", "--offset=-8,0"},
      {{"--zoom", "-5"}, "(--zoom=-5 for that value)", "--zoom=-5"},
      {{"--text", "-x"}, "(--text=-x for that value)", "--text=-x"},
      {{"--text", "Hi", "--text-at", "-1,0"}, "(--text-at=-1,0 for that value)", "--text-at=-1,0"},
      {{"--font", "-x"}, "(--font=-x for that value)", "--font=-x"},
      {{"--sheet", "-x.png"}, "(--sheet=./-x.png for a file of that name)", "--sheet=./-x.png"},
      {{"--text", longWord}, "the word \"wwwwwwwwwwww…789abcde\" has 30 characters", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.says);
    std::vector<std::string> args = {"import", firmware, "boot=" + bmp, "--dry-run"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const test::Result r = RunArgs(args);
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    if (c.offered.empty()) continue;
    // In its place, the offered spelling is read as that value: no longer a missing one.
    args.resize(args.size() - 2);
    args.push_back(c.offered);
    const test::Result again = RunArgs(args);
    EXPECT_EQ(again.err.find("needs a value"), std::string::npos) << again.err;
    EXPECT_EQ(again.err.find("unknown option"), std::string::npos) << again.err;
  }
  fs::remove(dir.File("-x.png"));
  EXPECT_EQ(test::ReadFileBytes(firmware), original);
}

// --text-outline none is no's other name: the words lit over the picture, nothing dark
// around them.
TEST_F(Messages, TextOutlineNoneIsNo) {
  const std::string bmp = Bitmap("a.bmp", test::PatternFrame(1));
  auto drawn = [&](const std::string& outline) {
    const std::string out = dir.File(outline + ".bin");
    const test::Result r =
        Run("import " + firmware + " boot=" + bmp + " --text Hi" +
            (outline.empty() ? "" : " --text-outline " + outline) + " -o " + out);
    EXPECT_EQ(r.status, 0) << outline << ": " << r.err;
    if (r.status != 0) return PackedFrame{};
    return ReadFrame(FirmwareImage{test::ReadFileBytes(out), ""}, test::SLOT_ROWS[0]);
  };
  const PackedFrame no = drawn("no");
  EXPECT_TRUE(drawn("none") == no);
  EXPECT_FALSE(drawn("") == no) << "an outline darkens the pattern around the words";
}

}  // namespace

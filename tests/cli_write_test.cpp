// What the command line writes, tried as a hostile or unlucky user would: closed standard
// streams, an output that names an input, a swallowed or empty value, a reader that went
// away, a signal at any moment, two writers at once, a dry run of a save that would be
// refused; and the original kept beside the firmware, and given back from it.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <thread>

#include "cli_fixture.h"
#include "firmware/frame_slots.h"
#include "platform/file_io_testing.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using test::CLOSED;
using test::Result;
using test::Start;
using test::StartOn;
using test::Wait;

class Writes : public test::Cli {
 protected:
  void SetUp() override {
    Cli::SetUp();
    bmp = Bitmap("a.bmp", test::PatternFrame(1));
    changed = Image();
    EXPECT_TRUE(WriteFrame(changed, test::SLOT_ROWS[0], test::PatternFrame(1)));
  }

  // Runs with the standard streams as given; what went to a file is read back.
  int RunOn(const std::vector<std::string>& args, int out, int err) {
    return Wait(StartOn(args, out, err));
  }

  std::string Text(const std::string& path) {
    const auto bytes = test::ReadFileBytes(path);
    return std::string(bytes.begin(), bytes.end());
  }

  std::string bmp;
  FirmwareImage changed;
};

TEST_F(Writes, AClosedStandardStreamNeverLetsAMessageIntoTheFirmware) {
  // Each way the firmware is refused, and one save; with stdout, stderr or both closed.
  const std::string hard = dir.File("hard.bin"), ro = dir.File("ro.bin");
  const struct {
    const char* what;
    std::function<std::vector<std::string>()> args;
    bool saves;
  } cases[] = {
      {"a sheet that cannot be written",
       [&] {
         return std::vector<std::string>{"import", firmware, "boot=" + bmp, "--sheet",
                                         "/nonexistent/s.png"};
       },
       false},
      {"a firmware with a second name",
       [&] {
         fs::create_hard_link(firmware, hard);
         return std::vector<std::string>{"import", firmware, "boot=" + bmp};
       },
       false},
      {"a read-only firmware",
       [&] {
         fs::permissions(firmware, fs::perms::owner_read | fs::perms::group_read);
         return std::vector<std::string>{"import", firmware, "boot=" + bmp};
       },
       false},
      {"a save",
       [&] {
         return std::vector<std::string>{"import", firmware, "boot=" + bmp};
       },
       true},
  };
  for (const auto& c : cases) {
    for (auto [out, err] :
         {std::pair{CLOSED, -2}, std::pair{-2, CLOSED}, std::pair{CLOSED, CLOSED}}) {
      SCOPED_TRACE(std::string(c.what) + (out == CLOSED ? ", stdout closed" : "") +
                   (err == CLOSED ? ", stderr closed" : ""));
      fs::remove(hard);
      fs::remove(firmware + ".orig");
      fs::permissions(firmware, fs::perms::owner_read | fs::perms::owner_write);
      test::WriteFileBytes(firmware, original);
      const int status = RunOn(c.args(), out, err);
      const auto now = test::ReadFileBytes(firmware);
      ASSERT_EQ(now.size(), FIRMWARE_SIZE);
      EXPECT_TRUE(std::equal(FIRMWARE_SIGNATURE.begin(), FIRMWARE_SIGNATURE.end(), now.begin()))
          << "the firmware's header was written over";
      EXPECT_EQ(now, c.saves ? changed.bytes : original);
      // A save whose listing had nowhere to go is done in part; a refusal is a refusal.
      EXPECT_EQ(status, c.saves ? (out == CLOSED ? 3 : 0) : 1);
    }
  }
}

TEST_F(Writes, AnOutputThatNamesAnInputIsAUsageErrorBeforeAnythingIsRead) {
  const std::string link = dir.File("link.bin"), hard = dir.File("hard.bin"),
                    png = dir.File("a.png"), pngLink = dir.File("to-a.png"),
                    out = dir.File("out.bin");
  fs::create_symlink(firmware, link);
  fs::create_hard_link(firmware, hard);
  ASSERT_EQ(Run("convert " + bmp + " " + png).status, 0);
  fs::create_symlink(png, pngLink);
  const auto pngBytes = test::ReadFileBytes(png), bmpBytes = test::ReadFileBytes(bmp);
  const std::string import = "import " + firmware + " boot=" + bmp;
  const struct {
    std::string args, says;
  } cases[] = {
      {import + " --sheet " + firmware, "--sheet " + firmware + " is the same file as FIRMWARE"},
      {import + " --dry-run --sheet " + firmware, "is the same file as FIRMWARE"},
      {import + " -o " + out + " --sheet " + firmware, "is the same file as FIRMWARE"},
      {import + " --sheet " + bmp, "is the same file as boot=" + bmp},
      {import + " -o " + link, "-o " + link + " is the same file as FIRMWARE " + firmware},
      {import + " -o " + hard, "is the same file as FIRMWARE"},
      {import + " -o " + firmware, "is the same file as FIRMWARE"},
      {import + " -o " + out + " --sheet " + out, "--sheet " + out + " is the same file as -o"},
      {import + " --sheet " + firmware + ".orig", "is the same file as the original kept as"},
      {"import " + firmware + " boot=" + png + " --sheet " + pngLink, "is the same file as boot="},
      {"convert " + png + " " + png, "OUT " + png + " is the same file as PICTURE " + png},
      {"convert " + png + " " + pngLink, "is the same file as PICTURE"},
      {"convert " + link + " " + dir.File("x.bmp") + " ", ""},  // a refusal, not a clash
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const Result r = Run(c.args);
    if (c.says.empty()) {
      EXPECT_EQ(r.status, 1) << r.err;
      continue;
    }
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("try 'quorvane-cli help"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(test::ReadFileBytes(firmware), original);
    EXPECT_EQ(test::ReadFileBytes(png), pngBytes);
    EXPECT_EQ(test::ReadFileBytes(bmp), bmpBytes);
    EXPECT_FALSE(fs::exists(out));
    EXPECT_FALSE(fs::exists(firmware + ".orig"));
  }
}

TEST_F(Writes, AnOptionNeverSwallowsTheNextOneNorTakesAnEmptyName) {
  fs::current_path(dir.path());
  const struct {
    std::vector<std::string> options;
    std::string says;
  } cases[] = {
      {{"-o", ""}, "-o needs a value, not an empty one"},
      {{"--output="}, "--output needs a value, not an empty one"},
      {{"--sheet="}, "--sheet needs a value, not an empty one"},
      {{"--sheet", "--dry-run"},
       "--sheet needs a value, and takes one that begins with '-' only as --sheet=VALUE "
       "(--sheet=./--dry-run for a file of that name)"},
      {{"-o", "-x.bin"}, "only as --output=VALUE (--output=./-x.bin"},
      {{"--fit", "--invert"}, "--fit needs a value"},
      {{"--sheet"}, "--sheet needs a value"},
      {{"-o", "a.bin", "-o", "b.bin"}, "--output is given twice (a.bin and b.bin): give it once"},
      {{"-o", "a.bin", "--output=b.bin"}, "--output is given twice (a.bin and b.bin)"},
      {{"--sheet", "a.png", "--sheet=a.png"}, "--sheet is given twice (a.png and a.png)"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"import", "resource.bin", "boot=a.bmp"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    SCOPED_TRACE(args.back());
    const int err = ::open(dir.File(".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    EXPECT_EQ(RunOn(args, -2, err), 2);
    ::close(err);
    const std::string said = Text(dir.File(".err"));
    fs::remove(dir.File(".err"));
    EXPECT_EQ(said, "quorvane-cli: " + said.substr(14, said.find('\n') - 14) +
                        "\ntry 'quorvane-cli help import'\n");
    EXPECT_NE(said.find(c.says), std::string::npos) << said;
    EXPECT_EQ(test::ReadFileBytes(firmware), original);
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"a.bmp", "resource.bin"}));
  }
  // Nor is a scale given twice.
  const Result scale = Run("export resource.bin out --scale 2 --scale=3");
  EXPECT_EQ(scale.status, 2);
  EXPECT_EQ(scale.err,
            "quorvane-cli: --scale is given twice (2 and 3): give it once\n"
            "try 'quorvane-cli help export'\n");
  EXPECT_FALSE(fs::exists(dir.File("out")));
  // Given after '=', a name that begins with '-' is taken.
  const Result r = Run("import resource.bin boot=a.bmp --dry-run --sheet=./-x.png");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::exists(dir.File("-x.png")));
  EXPECT_EQ(test::ReadFileBytes(firmware), original);
}

TEST_F(Writes, AListingThatCannotBeWrittenAfterASaveExitsThreeAndSaysSo) {
  const int full = ::open("/dev/full", O_WRONLY);
  int gone[2];
  ASSERT_EQ(pipe(gone), 0);
  ::close(gone[0]);  // no reader: a write fails with EPIPE, or kills with SIGPIPE
  const struct {
    const char* what;
    int out;
    const char* cause;
  } cases[] = {
      {"a full disk", full, "No space left on device"},
      {"a pipe whose reader is gone", gone[1], "Broken pipe"},
      {"a closed stdout", CLOSED, "Bad file descriptor"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::WriteFileBytes(firmware, original);
    fs::remove(firmware + ".orig");
    const int err = ::open(dir.File(".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    EXPECT_EQ(RunOn({"import", firmware, "boot=" + bmp}, c.out, err), 3);
    ::close(err);
    EXPECT_EQ(test::ReadFileBytes(firmware), changed.bytes);
    EXPECT_EQ(Text(dir.File(".err")), std::string("quorvane-cli: cannot write the output: ") +
                                          c.cause + "; written all the same: " + firmware + ", " +
                                          firmware + ".orig\n");
    // Nothing written, the same failure is a refusal.
    const int err2 = ::open(dir.File(".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    EXPECT_EQ(RunOn({"info", firmware}, c.out, err2), 1);
    ::close(err2);
  }
  ::close(full);
  ::close(gone[1]);
}

// What a command's outputs are, for the interruption tests: each either new (absent before)
// or an existing file with old content; `written` says whether the file shows the change.
struct Watched {
  std::string path;
  bool existed;
  std::vector<uint8_t> old;
};

// A command of the interruption tests, and the outputs it writes.
struct WriteCase {
  const char* what;
  std::vector<std::string> args;
  std::vector<Watched> outputs;
};

class Interruptions : public Writes {
 protected:
  void SetUp() override {
    Writes::SetUp();
    fs::create_directory(out);
  }

  std::vector<WriteCase> Cases() const {
    const std::string sheet = dir.File("sheet.png"), o = dir.File("o.bin"), png = dir.File("c.png"),
                      gif = dir.File("c.gif");
    const std::vector<std::string> exportNames = {
        "boot.bmp",    "start-1.bmp", "start-2.bmp", "start-3.bmp", "start-4.bmp", "start-5.bmp",
        "start-6.bmp", "quit-1.bmp",  "quit-2.bmp",  "quit-3.bmp",  "quit-4.bmp",  "quit-5.bmp",
        "quit-6.bmp",  "quit-7.bmp",  "quit-8.bmp",  "sheet.png",   "start.gif",   "quit.gif"};
    std::vector<Watched> exported;
    for (size_t i = 0; i < exportNames.size(); ++i)
      exported.push_back(
          {out + "/" + exportNames[i], i % 2 == 0, i % 2 == 0 ? old : std::vector<uint8_t>{}});
    return {
        {"-o a new file", {"import", firmware, "boot=" + bmp, "-o", o}, {{o, false, {}}}},
        {"-o over a file", {"import", firmware, "boot=" + bmp, "-o", o}, {{o, true, original}}},
        {"convert", {"convert", bmp, png}, {{png, false, {}}}},
        {"export", {"export", firmware, out}, exported},
        {"in place",
         {"import", firmware, "boot=" + bmp},
         {{firmware, true, original}, {firmware + ".orig", false, {}}}},
        {"a sheet in place",
         {"import", firmware, "boot=" + bmp, "--sheet", sheet},
         {{firmware, true, original}, {firmware + ".orig", false, {}}, {sheet, true, old}}},
        {"a dry run's sheet",
         {"import", firmware, "boot=" + bmp, "--dry-run", "--sheet", sheet},
         {{firmware, true, original}, {firmware + ".orig", false, {}}, {sheet, false, {}}}},
        {"a dry run's GIFs",
         {"import", firmware, "boot=" + bmp, "--dry-run", "--gifs", out},
         {{firmware, true, original},
          {firmware + ".orig", false, {}},
          {out + "/start.gif", true, old},
          {out + "/quit.gif", false, {}}}},
        {"convert's animation", {"convert", "start=" + bmp, gif}, {{gif, false, {}}}},
    };
  }

  // Every output as it was before the command.
  static void Reset(const WriteCase& c) {
    for (const Watched& w : c.outputs) {
      fs::remove(w.path);
      if (w.existed) test::WriteFileBytes(w.path, w.old);
    }
  }

  // The names of the temporary files in the folders the commands write to.
  std::vector<std::string> Temporaries() const {
    std::vector<std::string> found;
    for (const std::string& folder : {dir.path().string(), out})
      for (const auto& e : fs::directory_iterator(folder))
        if (e.path().filename().string().rfind(".~qv", 0) == 0) found.push_back(e.path());
    return found;
  }

  // Each output whole, old or new, and said to be what it is by an interruption's `err`.
  // Returns which were written.
  std::vector<bool> ExpectSaid(const WriteCase& c, const std::string& err) {
    std::vector<bool> writtenOf;
    for (const Watched& w : c.outputs) {
      const bool isThere = fs::exists(w.path);
      const bool written = isThere && test::ReadFileBytes(w.path) != w.old;
      writtenOf.push_back(written);
      EXPECT_TRUE(written || isThere == w.existed) << w.path;
      if (w.path == firmware && written) {
        EXPECT_EQ(test::ReadFileBytes(w.path), changed.bytes);
      }
      const std::string line = w.path + (written     ? (w.path.find(".bin") != std::string::npos
                                                            ? ": interrupted; the file was saved\n"
                                                            : ": interrupted; the file was written\n")
                                         : w.existed ? ": interrupted, the file is as it was\n"
                                                     : ": interrupted, not written\n");
      EXPECT_NE(err.find("quorvane-cli: " + line), std::string::npos)
          << "expected: " << line << "said:\n"
          << err;
    }
    return writtenOf;
  }

  const std::string out = dir.File("out");
  const std::vector<uint8_t> old{'o', 'l', 'd'};
};

// The steps of a command's writes as the file layer's hooks see them: the read-back of a
// flushed file (a firmware, the kept original) and the moment before each rename, each with
// the outputs renamed before it.
struct Step {
  std::string what;
  size_t renamedBefore;
};

// What one run of a command met, step by step, written by its process for the test to read.
struct StepLog {
  int stopAt;  // the step at which `signal` is raised; -1 for none
  int signal;
  std::string path;
};

void HookSteps(const StepLog& log) {
  struct State {
    int step = 0;
    size_t renames = 0;
    long readBackAt = -1;  // the number of renames when the last read-back began
    StepLog log;
  };
  auto state = std::make_shared<State>();
  state->log = log;
  auto at = [state](const std::string& what) {
    FILE* f = std::fopen(state->log.path.c_str(), "a");
    std::fprintf(f, "%s\n", what.c_str());
    std::fclose(f);
    if (state->step++ == state->log.stopAt) ::raise(state->log.signal);
  };
  platform::testing::readBackHook = [state, at](uint8_t*, size_t) {
    if (state->readBackAt == static_cast<long>(state->renames)) return;  // a later piece
    state->readBackAt = static_cast<long>(state->renames);
    at("read-back");
  };
  platform::testing::beforeRenameHook = [state, at](const std::string&, const std::string& target) {
    at("rename " + target);
    ++state->renames;
  };
}

TEST_F(Interruptions, ASignalAtEachStepOfEveryWriteSaysWhatBecameOfEachFile) {
  const int signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU};
  const std::string logPath = dir.File(".steps");
  int runs = 0;
  for (const WriteCase& c : Cases()) {
    SCOPED_TRACE(c.what);
    // The steps of the command, from a run that is not stopped.
    Reset(c);
    fs::remove(logPath);
    const Result whole = RunHere(c.args, [&] { HookSteps({-1, 0, logPath}); });
    ASSERT_EQ(whole.status, 0) << whole.err;
    std::vector<std::string> steps;
    {
      const std::string text = Text(logPath);
      for (size_t from = 0, nl; (nl = text.find('\n', from)) != std::string::npos; from = nl + 1)
        steps.push_back(text.substr(from, nl - from));
    }
    // Every output the whole run wrote was renamed into place once, and nothing else was.
    size_t renames = 0, writtenWhole = 0;
    for (const std::string& step : steps) renames += step.rfind("rename ", 0) == 0;
    for (const Watched& w : c.outputs)
      writtenWhole += fs::exists(w.path) && test::ReadFileBytes(w.path) != w.old;
    ASSERT_EQ(renames, writtenWhole);

    // A signal at each step, and one once the command is done: what was renamed before it is
    // written, the rest as it was, and no temporary file is left.
    for (size_t k = 0; k <= steps.size(); ++k) {
      const int sig = signals[runs++ % std::size(signals)];
      const std::string when = k < steps.size() ? "at " + steps[k] : std::string("after the end");
      SCOPED_TRACE(when);
      Reset(c);
      fs::remove(logPath);
      const Result r = k < steps.size() ? RunHere(c.args,
                                                  [&] {
                                                    HookSteps({static_cast<int>(k), sig, logPath});
                                                  })
                                        : RunHere(
                                              c.args,
                                              [&] {
                                                HookSteps({-1, 0, logPath});
                                              },
                                              [&] { ::raise(sig); });
      ASSERT_EQ(r.status, 128 + sig) << r.err;
      EXPECT_EQ(Temporaries(), std::vector<std::string>{});
      const std::vector<bool> written = ExpectSaid(c, r.err);
      // Exactly the outputs renamed before the step are written.
      std::set<std::string> renamed;
      for (size_t j = 0; j < std::min(k, steps.size()); ++j)
        if (steps[j].rfind("rename ", 0) == 0) renamed.insert(steps[j].substr(7));
      for (size_t i = 0; i < c.outputs.size(); ++i)
        EXPECT_EQ(written[i], renamed.count(c.outputs[i].path) > 0) << c.outputs[i].path;
    }
  }
}

TEST_F(Interruptions, AKillAtEachStepLeavesAWholeFileAndTheNextSaveRemovesWhatIsLeft) {
  // Killed, a process can remove nothing: at a step with its temporary file beside the
  // firmware, that file stays, the firmware is whole, old or new, and the next save in the
  // folder removes what a dead process left.
  const WriteCase c = Cases()[4];  // in place
  const std::string logPath = dir.File(".steps");
  for (int k = 0; k < 4; ++k) {  // the original's read-back and rename, the firmware's
    SCOPED_TRACE(k);
    Reset(c);
    fs::remove(logPath);
    const Result r = RunHere(c.args, [&] { HookSteps({k, SIGKILL, logPath}); });
    ASSERT_EQ(r.status, 128 + SIGKILL);
    EXPECT_EQ(Temporaries().size(), 1u) << "the temporary file of the step, left";
    const auto now = test::ReadFileBytes(firmware);
    EXPECT_EQ(now, original) << "killed before the firmware's rename";
    EXPECT_EQ(fs::exists(firmware + ".orig"), k >= 2);
    fs::remove(firmware + ".orig");
    EXPECT_EQ(Run("import " + firmware + " boot=" + bmp).status, 0);
    EXPECT_EQ(Temporaries(), std::vector<std::string>{});
    EXPECT_EQ(test::ReadFileBytes(firmware), changed.bytes);
  }
}

// A folder --gifs made for the GIFs is taken away again when a signal stops the command
// before a GIF is in it; once one is, it stays with it.
TEST_F(Interruptions, AFolderMadeForTheGifsGoesWithASignalBeforeAnyIsInIt) {
  const std::string made = dir.File("previews"), logPath = dir.File(".steps");
  const std::vector<std::string> args = {"import",    firmware, "boot=" + bmp,
                                         "--dry-run", "--gifs", made};
  for (const int k : {0, 1}) {  // before start.gif's rename, and before quit.gif's
    SCOPED_TRACE(k);
    fs::remove_all(made);
    fs::remove(logPath);
    const Result r = RunHere(args, [&] { HookSteps({k, SIGTERM, logPath}); });
    ASSERT_EQ(r.status, 128 + SIGTERM) << r.err;
    EXPECT_EQ(Text(logPath), k == 0
                                 ? "rename " + made + "/start.gif\n"
                                 : "rename " + made + "/start.gif\nrename " + made + "/quit.gif\n");
    EXPECT_NE(r.err.find(made + "/start.gif: interrupted" +
                         std::string(k == 0 ? ", not written" : "; the file was written")),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find(made + "/quit.gif: interrupted, not written"), std::string::npos) << r.err;
    EXPECT_EQ(fs::exists(made), k == 1);
    if (k == 1) {
      std::vector<std::string> names;
      for (const auto& e : fs::directory_iterator(made)) names.push_back(e.path().filename());
      EXPECT_EQ(names, std::vector<std::string>{"start.gif"});
    }
  }
  EXPECT_EQ(test::ReadFileBytes(firmware), original);
}

// A smoke test of the same at moments chosen at random, as a person's Ctrl-C comes: which
// step each signal meets depends on the machine; the steps themselves are proved above.
TEST_F(Interruptions, SignalsAtRandomMomentsLeaveEveryFileWholeAndSaid) {
  std::mt19937 random(20261219);
  const int signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU};
  for (const WriteCase& c : Cases()) {
    int interrupted = 0, seenTemporary = 0;
    for (int run = 0; run < 24; ++run) {
      SCOPED_TRACE(std::string(c.what) + ", run " + std::to_string(run));
      Reset(c);
      const pid_t child = Start(c.args, dir.File(".err"));
      // Wait for a temporary file to appear, up to a moment chosen at random, then signal.
      const auto until =
          std::chrono::steady_clock::now() + std::chrono::microseconds(random() % 60000);
      bool temporary = false;
      while (!temporary && std::chrono::steady_clock::now() < until)
        temporary = !Temporaries().empty();
      seenTemporary += temporary;
      const int sig = signals[run % 3];
      kill(child, sig);
      const int status = Wait(child);
      ASSERT_TRUE(status == 0 || status == 128 + sig) << "status " << status;
      ASSERT_EQ(Temporaries(), std::vector<std::string>{});
      if (status == 0) continue;
      ++interrupted;
      const std::string err = Text(dir.File(".err"));
      if (err.empty()) {  // killed before its handler was set up: nothing may have changed
        for (const Watched& w : c.outputs)
          ASSERT_EQ(fs::exists(w.path) ? test::ReadFileBytes(w.path) : std::vector<uint8_t>{},
                    w.old);
        continue;
      }
      ExpectSaid(c, err);
    }
    std::printf("%s: %d of 24 interrupted, %d with a temporary file seen\n", c.what, interrupted,
                seenTemporary);
  }
}

TEST_F(Writes, ANewFileAnotherProgramMadeMeanwhileIsNeverReplaced) {
  // Two imports to one new OUT at once: each that says saved wrote the whole file; the one
  // that finds the name taken at its rename says so and leaves the other's file.
  const std::string b = Bitmap("b.bmp", test::PatternFrame(2)), out = dir.File("new.bin");
  FirmwareImage withB = Image();
  EXPECT_TRUE(WriteFrame(withB, test::SLOT_ROWS[0], test::PatternFrame(2)));
  int refusedMeanwhile = 0;
  for (int run = 0; run < 20; ++run) {
    fs::remove(out);
    const pid_t first = Start({"import", firmware, "boot=" + bmp, "-o", out}, dir.File("e1"));
    const pid_t second = Start({"import", firmware, "boot=" + b, "-o", out}, dir.File("e2"));
    const int s1 = Wait(first), s2 = Wait(second);
    ASSERT_TRUE(s1 == 0 || s1 == 1) << s1;
    ASSERT_TRUE(s2 == 0 || s2 == 1) << s2;
    ASSERT_TRUE(s1 == 0 || s2 == 0) << Text(dir.File("e1")) << Text(dir.File("e2"));
    const auto now = test::ReadFileBytes(out);
    if (s1 != 0) {
      EXPECT_EQ(now, withB.bytes);
    }
    if (s2 != 0) {
      EXPECT_EQ(now, changed.bytes);
    }
    for (const auto& [status, err] :
         {std::pair{s1, Text(dir.File("e1"))}, std::pair{s2, Text(dir.File("e2"))}})
      if (status != 0) {
        const bool meanwhile =
            err.find("created by another program meanwhile") != std::string::npos;
        EXPECT_TRUE(meanwhile || err.find("in use by another program") != std::string::npos) << err;
        refusedMeanwhile += meanwhile;
      }
  }
  std::printf("the name was taken meanwhile %d times of 20\n", refusedMeanwhile);
}

TEST_F(Writes, ADryRunRefusesWhatASaveWouldRefuse) {
  const std::string link = dir.File("link.bin"), sheet = dir.File("s.png");
  fs::create_symlink(firmware, link);
  const struct {
    const char* what;
    std::function<std::string()> prepare;  // gives the firmware to name
    const char* says;
  } cases[] = {
      {"read-only",
       [&] {
         fs::permissions(firmware, fs::perms::owner_read);
         return firmware;
       },
       "the file is read-only"},
      {"a link", [&] { return link; }, "it is a symbolic link"},
      {"two names",
       [&] {
         fs::create_hard_link(firmware, dir.File("hard.bin"));
         return firmware;
       },
       "the file has 2 names (hard links)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string named = c.prepare();
    const Result r = Run("import " + named + " boot=" + bmp + " --dry-run --sheet " + sheet);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.err.find("quorvane-cli: dry run: " + named + " would be refused: " + c.says),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.out, "") << "a refusal is a message, not a listing";
    EXPECT_FALSE(fs::exists(sheet)) << "a refused dry run wrote its sheet";
    fs::permissions(firmware, fs::perms::owner_read | fs::perms::owner_write);
    fs::remove(dir.File("hard.bin"));
    EXPECT_EQ(test::ReadFileBytes(firmware), original);
  }
  {
    // Held by another program: a save would be refused, and so is the dry run.
    auto holder = platform::ExclusiveFile::Open(firmware);
    ASSERT_TRUE(holder);
    const Result r = Run("import " + firmware + " boot=" + bmp + " --dry-run");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("would be refused: in use by another program"), std::string::npos)
        << r.err;
  }
  const Result ok = Run("import " + firmware + " boot=" + bmp + " --dry-run");
  EXPECT_EQ(ok.status, 0) << ok.err;
  EXPECT_EQ(ok.out, "would change: boot <- " + bmp + "\nwould keep the original as " + firmware +
                        ".orig\ndry run: " + firmware + " not changed\n");
  EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"a.bmp", "link.bin", "resource.bin"}));
}

TEST_F(Writes, TheOriginalIsKeptOnceAndGivesBackTheFileByteForByte) {
  const std::string orig = firmware + ".orig";
  fs::permissions(firmware, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_NE(Run("info " + firmware).out.find("original kept: no, there is no " + orig),
            std::string::npos);
  const Result first = Run("import " + firmware + " boot=" + bmp);
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_NE(first.out.find("kept the original as " + orig + "\nsaved " + firmware),
            std::string::npos)
      << first.out;
  EXPECT_EQ(test::ReadFileBytes(orig), original);
  EXPECT_EQ(fs::status(orig).permissions(), fs::status(firmware).permissions());
  EXPECT_NE(Run("info " + firmware)
                .out.find("original kept: " + orig +
                          ", the accepted release; its pictures back: quorvane-cli restore " +
                          firmware + "\n"),
            std::string::npos);

  // Later changes never replace it; -o, a dry run and --no-backup make none.
  std::string all;
  for (const FrameSlot& slot : test::SLOT_ROWS) {
    const std::string name = "p" + std::to_string(slot.controlId) + ".bmp";
    Bitmap(name, test::PatternFrame(slot.controlId));
    all += " " + std::to_string(slot.controlId) + "=" + dir.File(name);
  }
  const Result again = Run("import " + firmware + all);
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_NE(again.out.find(orig + " already holds an original; left as it is"), std::string::npos);
  EXPECT_EQ(test::ReadFileBytes(orig), original);
  ASSERT_NE(test::ReadFileBytes(firmware), original);

  // all= gives back every picture, and so every byte.
  const Result restore = Run("import " + firmware + " all=" + orig);
  ASSERT_EQ(restore.status, 0) << restore.err;
  EXPECT_NE(restore.out.find("quit-8 <- " + orig + " (its quit-8)"), std::string::npos)
      << restore.out;
  EXPECT_EQ(test::ReadFileBytes(firmware), original);

  // One picture, or one animation, from another firmware.
  const std::string other = dir.File("other.bin");
  FirmwareImage otherImage = Image();
  for (const FrameSlot& slot : test::SLOT_ROWS)
    EXPECT_TRUE(WriteFrame(otherImage, slot, test::PatternFrame(slot.controlId + 1)));
  test::WriteFileBytes(other, otherImage.bytes);
  ASSERT_EQ(Run("import " + firmware + " quit=" + other + " 300=" + other).status, 0);
  FirmwareImage expected = Image();
  for (size_t row : {0, 7, 8, 9, 10, 11, 12, 13, 14})
    EXPECT_TRUE(WriteFrame(expected, test::SLOT_ROWS[row],
                           test::PatternFrame(test::SLOT_ROWS[row].controlId + 1)));
  EXPECT_EQ(test::ReadFileBytes(firmware), expected.bytes);
  EXPECT_EQ(test::ReadFileBytes(orig), original);

  const Result notFirmware = Run("import " + firmware + " all=" + bmp);
  EXPECT_EQ(notFirmware.status, 1);
  EXPECT_NE(notFirmware.err.find(bmp + ": refused: all= takes an accepted firmware file"),
            std::string::npos)
      << notFirmware.err;
  EXPECT_EQ(Run("import " + firmware + " all=" + other + " boot=" + bmp).status, 2)
      << "boot named twice";

  // A damaged kept original is named as such.
  test::WriteFileBytes(orig, {'x'});
  EXPECT_NE(Run("info " + firmware)
                .out.find("original kept: no, " + orig +
                          " is not one: it is not the accepted release (100.100.105): "
                          "wrong length: 1 bytes"),
            std::string::npos);
  for (const char* options : {" --no-backup",
                              " -o "
                              "x.bin",
                              " --dry-run"}) {
    fs::remove(orig);
    fs::current_path(dir.path());
    EXPECT_EQ(Run("import " + firmware + " boot=" + bmp + options).status, 0) << options;
    EXPECT_FALSE(fs::exists(orig)) << options;
  }
}

// Sets or clears a folder's attributes (chattr); false where the file system keeps none.
bool SetAttributes(const std::string& folder, int add, int remove) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
  int flags = 0;
  const bool done = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
                    (flags = (flags | add) & ~remove, ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0);
  if (fd >= 0) ::close(fd);
  return done;
}

// The command line copied where any user may run it: the build may lie in a folder only root
// may enter (a clone in root's home, mode 0700). Removed when the tests end.
class ReachableCli {
 public:
  ReachableCli() {
    std::string folder = (fs::temp_directory_path() / "qv-cli-XXXXXX").string();
    if (!::mkdtemp(folder.data())) return;
    folder_ = folder;
    fs::permissions(folder_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
    std::error_code error;
    fs::copy_file(QUORVANE_CLI, folder_ / "quorvane-cli", error);
    if (!error) path_ = (folder_ / "quorvane-cli").string();
  }
  ~ReachableCli() {
    std::error_code error;
    if (!folder_.empty()) fs::remove_all(folder_, error);
  }
  const char* Path() const { return path_.empty() ? QUORVANE_CLI : path_.c_str(); }

 private:
  fs::path folder_;
  std::string path_;
};

// Runs the command line as the user `uid` (root, who runs the tests, is let past what binds
// an ordinary user), its output and errors read back.
Result RunAs(uid_t uid, const std::vector<std::string>& args, const test::ScratchDir& dir) {
  static const ReachableCli cli;
  const std::string out = dir.File(".out"), err = dir.File(".err");
  const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  std::vector<char*> argv{const_cast<char*>(cli.Path())};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    ::dup2(o, STDOUT_FILENO);
    ::dup2(e, STDERR_FILENO);
    if (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0) _exit(120);
    execv(cli.Path(), argv.data());
    _exit(127);
  }
  ::close(o);
  ::close(e);
  Result r{Wait(child), "", ""};
  auto ob = test::ReadFileBytes(out), eb = test::ReadFileBytes(err);
  r.out.assign(ob.begin(), ob.end());
  r.err.assign(eb.begin(), eb.end());
  fs::remove(out);
  fs::remove(err);
  return r;
}

// The rename that ends every write is refused where the folder lets no name go, or lets only
// the file's or folder's owner replace it: found before anything is written, and by info
// and a dry run, rather than after a whole original was written beside the firmware.
TEST_F(Writes, ARenameTheFolderForbidsIsFoundBeforeAnythingIsWritten) {
  constexpr uid_t NOBODY = 65534;
  // A folder of their own, the command's output and errors kept outside it.
  const std::string inner = dir.File("inner"), fw = inner + "/resource.bin",
                    picture = inner + "/a.bmp";
  fs::create_directory(inner);
  fs::copy_file(firmware, fw);
  fs::copy_file(bmp, picture);
  const struct {
    const char* what;
    std::function<bool()> make;  // false: cannot be made here
    std::function<void()> undo;
    uid_t user;
    std::string says;
  } cases[] = {
      {"an append-only folder", [&] { return SetAttributes(inner, FS_APPEND_FL, 0); },
       [&] { SetAttributes(inner, 0, FS_APPEND_FL); }, 0, "the folder is append-only (chattr +a)"},
      {"another user's file in a sticky folder",
       [&] {
         if (::geteuid() != 0) return false;  // the file and the folder are then this user's
         fs::permissions(dir.path(), fs::perms::others_exec, fs::perm_options::add);
         fs::permissions(inner, fs::perms::all | fs::perms::sticky_bit);
         fs::permissions(fw, fs::perms::owner_read | fs::perms::owner_write |
                                 fs::perms::group_read | fs::perms::group_write |
                                 fs::perms::others_read | fs::perms::others_write);
         fs::permissions(picture, fs::perms::others_read, fs::perm_options::add);
         return true;
       },
       [&] { fs::permissions(inner, fs::perms::owner_all); }, NOBODY,
       "the folder is sticky (as /tmp is), and neither the file nor the folder is this user's"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (!c.make()) {
      std::printf("skipped: %s cannot be made here (root makes it)\n", c.what);
      continue;
    }
    const std::vector<std::string> before{"a.bmp", "resource.bin"};
    const Result import = RunAs(c.user, {"import", fw, "boot=" + picture}, dir);
    const Result dry = RunAs(c.user, {"import", fw, "boot=" + picture, "--dry-run"}, dir);
    const Result info = RunAs(c.user, {"info", fw}, dir);
    c.undo();
    EXPECT_EQ(import.status, 1) << import.out << import.err;
    EXPECT_NE(import.err.find(fw + ": refused: " + c.says), std::string::npos) << import.err;
    EXPECT_NE(import.err.find(fw + " not changed"), std::string::npos) << import.err;
    EXPECT_EQ(import.out.find("kept the original"), std::string::npos) << import.out;
    EXPECT_EQ(dry.status, 1) << dry.out << dry.err;
    EXPECT_NE(dry.err.find("dry run: " + fw + " would be refused: " + c.says), std::string::npos)
        << dry.err;
    EXPECT_EQ(info.status, 0) << info.err;
    EXPECT_NE(info.out.find("can be changed: no, " + c.says), std::string::npos) << info.out;
    std::vector<std::string> entries;
    for (const auto& e : fs::directory_iterator(inner)) entries.push_back(e.path().filename());
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, before);  // no original, no temporary file
    EXPECT_EQ(test::ReadFileBytes(fw), original);
  }
}

// A temporary file the folder will not let go, once its rename failed, is said, not left
// silently.
TEST_F(Writes, ATemporaryFileThatCannotBeRemovedIsSaid) {
  const std::string folder = dir.File("inner"), fw = folder + "/resource.bin";
  fs::create_directory(folder);
  fs::copy_file(firmware, fw);
  if (!SetAttributes(folder, FS_APPEND_FL, 0))
    GTEST_SKIP() << "this file system keeps no attributes";
  SetAttributes(folder, 0, FS_APPEND_FL);
  const Result r = RunHere({"import", fw, "boot=" + bmp, "--no-backup"}, [folder] {
    platform::testing::beforeRenameHook = [folder](const std::string&, const std::string&) {
      SetAttributes(folder, FS_APPEND_FL, 0);
    };
  });
  SetAttributes(folder, 0, FS_APPEND_FL);
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE(r.err.find("; its temporary file " + folder + "/.~qv"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(" is left, and cannot be removed: Operation not permitted; the file is as "
                       "it was"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(test::ReadFileBytes(fw), original);
}

// A file size limit (ulimit -f) below the firmware's: the write fails with EFBIG and says
// so, and nothing is left, where the signal it raises would end the process silently.
TEST_F(Writes, AFileSizeLimitFailsTheWriteAndSaysSo) {
  for (const std::string& tail :
       std::vector<std::string>{"", " --no-backup", " -o " + dir.File("out.bin")}) {
    SCOPED_TRACE(tail);
    const Result r = Run("import " + firmware + " boot=" + bmp + tail, "ulimit -f 2000;");
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.err.find("writing the new file failed: File too large"), std::string::npos)
        << r.err;
    EXPECT_EQ(r.out, "") << "nothing was changed, so nothing is listed";
    EXPECT_EQ(test::ReadFileBytes(firmware), original);
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"a.bmp", "resource.bin"}));
  }
}

// A flush to disk that fails, at each firmware file a command writes: the write is refused,
// nothing takes a name, and the listing, which says what a save did, says nothing of a save
// that was not made: only the original, where it was kept before.
TEST_F(Writes, AFlushThatFailsIsAFailedSaveAndListsNothingAsChanged) {
  test::WriteFileBytes(dir.File("other.bin"), changed.bytes);
  const std::string out = dir.File("out.bin"), orig = firmware + ".orig";
  const struct {
    const char* what;
    std::vector<std::string> args;
    int failing;  // which flush fails, from 1
    std::string says, listed;
  } cases[] = {
      {"the original's",
       {"import", firmware, "boot=" + bmp},
       1,
       orig + ": cannot be written: flushing the new file to disk failed: Input/output error; " +
           firmware + " not changed",
       ""},
      {"the save's, once the original is kept",
       {"import", firmware, "boot=" + bmp},
       2,
       firmware + ": the save failed: flushing the new file to disk failed: Input/output error; "
                  "the file is as it was",
       "kept the original as " + orig + "\n"},
      {"the save's, without a backup",
       {"import", firmware, "boot=" + bmp, "--no-backup"},
       1,
       firmware + ": the save failed: flushing the new file to disk failed",
       ""},
      {"-o's",
       {"import", firmware, "boot=" + bmp, "-o", out},
       1,
       out + ": cannot be written: flushing the new file to disk failed",
       ""},
      {"restore's to -o",
       {"restore", firmware, dir.File("other.bin"), "-o", out},
       1,
       out + ": cannot be written: flushing the new file to disk failed",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const int failing = c.failing;
    const Result r = RunHere(c.args, [failing] {
      auto flushes = std::make_shared<int>(0);
      platform::testing::flushFailsHook = [flushes, failing] { return ++*flushes == failing; };
    });
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(r.out, c.listed);
    EXPECT_EQ(test::ReadFileBytes(firmware), original);
    EXPECT_FALSE(fs::exists(out));
    fs::remove(orig);
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"a.bmp", "other.bin", "resource.bin"}));
  }
}

// An ordinary user may write another user's file, but may not give the new one its owner:
// the save goes on, and says that the owner and group changed rather than let the help's
// promise stand false. Root, who may give them, runs it as nobody.
TEST_F(Writes, AnOwnerThatCannotBeKeptIsSaid) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can make a file of another user's to write";
  constexpr uid_t NOBODY = 65534;
  const std::string inner = dir.File("inner"), fw = inner + "/resource.bin";
  fs::create_directory(inner);
  fs::copy_file(firmware, fw);
  fs::permissions(dir.path(), fs::perms::others_exec, fs::perm_options::add);
  fs::permissions(inner, fs::perms::all);
  fs::permissions(fw, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                          fs::perms::group_write | fs::perms::others_read |
                          fs::perms::others_write);
  fs::permissions(bmp, fs::perms::others_read, fs::perm_options::add);
  const Result r = RunAs(NOBODY, {"import", fw, "boot=" + bmp}, dir);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  for (const std::string& file : {fw + ".orig", fw})
    EXPECT_NE(r.err.find("quorvane-cli: note: " + file +
                         ": its owner and group are not kept (only root may give a file to "
                         "another user, or to a group this user is not in): the new file's are "
                         "this user's\n"),
              std::string::npos)
        << r.err;
  struct stat st;
  ASSERT_EQ(::stat(fw.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, NOBODY);
  EXPECT_EQ(test::ReadFileBytes(fw), changed.bytes);
  EXPECT_EQ(test::ReadFileBytes(fw + ".orig"), original);
}

// An output in the system's folders of devices and processes (a sheet at /dev/stdout, which
// root would replace with a PNG) is refused before anything is written, not after the save.
TEST_F(Writes, AnOutputInTheSystemsFoldersIsRefusedBeforeAnythingIsWritten) {
  const std::string out = dir.File("out.bin");
  // (Not one in /dev: a run of a build without the check would, as root, write there.)
  for (const std::string sheet : {"/proc/self/fd/1", "/sys/kernel/qv.png"}) {
    SCOPED_TRACE(sheet);
    const Result r =
        Run("import " + firmware + " boot=" + bmp + " -o " + out + " --sheet " + sheet);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.err.find(sheet + ": cannot be written: its folder is /"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find(", the system's, which holds no file of this tool's"), std::string::npos)
        << r.err;
    EXPECT_FALSE(fs::exists(out));
    EXPECT_EQ(test::ReadFileBytes(firmware), original);
  }
}

}  // namespace

// The command line run as a program on files in a scratch folder.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "firmware/firmware_image.h"
#include "test_support.h"
#include "tools/cli/run.h"

namespace test {

// A standard stream of a child that is closed rather than given a file.
constexpr int CLOSED = -1;

// Starts the command line with `args`, its standard output and error on the descriptors
// given (CLOSED: closed; -2: /dev/null); the caller waits.
inline pid_t StartOn(const std::vector<std::string>& args, int out, int err) {
  std::vector<char*> argv{const_cast<char*>(QUORVANE_CLI)};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    for (auto [from, to] : {std::pair{out, STDOUT_FILENO}, std::pair{err, STDERR_FILENO}}) {
      if (from == CLOSED)
        ::close(to);
      else
        ::dup2(from == -2 ? null : from, to);
    }
    ::close(null);
    execv(QUORVANE_CLI, argv.data());
    _exit(127);
  }
  return child;
}

// Starts the command line with `args`, its output sent away and its errors to `errors`,
// which is emptied here, before the start, so that what it holds is this run's alone.
inline pid_t Start(const std::vector<std::string>& args, const std::string& errors = "/dev/null") {
  const int err = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const pid_t child = StartOn(args, -2, err);
  ::close(err);
  return child;
}

// The status of a child as a shell gives it: 128 + N for a death by signal N.
inline int Wait(pid_t child) {
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

struct Result {
  int status;
  std::string out, err;
};

class Cli : public FirmwareFolderTest {
 protected:
  // Runs the command line with `args`, after the shell commands in `before` (limits, traps).
  Result Run(const std::string& args, const std::string& before = "") {
    const std::string out = dir.File(".out"), err = dir.File(".err");
    const std::string command =
        before + " " + std::string(QUORVANE_CLI) + " " + args + " >" + out + " 2>" + err;
    const int raw = std::system(command.c_str());
    return Collected(WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, out, err);
  }

  // Runs the command line's own code with `args` in a child of this process, after
  // `prepare` (which sets the file layer's hooks, say) and before `after` (which may raise a
  // signal once the command is done); its standard output and error go to files that are
  // read back. The status is 128 + N for a death by signal N.
  Result RunHere(const std::vector<std::string>& args,
                 const std::function<void()>& prepare = nullptr,
                 const std::function<void()>& after = nullptr) {
    const std::string out = dir.File(".out"), err = dir.File(".err");
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
      for (auto [path, fd] : {std::pair{out, STDOUT_FILENO}, std::pair{err, STDERR_FILENO}}) {
        const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(file, fd);
        ::close(file);
      }
      if (prepare) prepare();
      const int status = cli::Run(args);
      if (after) after();
      std::fflush(nullptr);
      _exit(status);
    }
    return Collected(Wait(child), out, err);
  }

  // Imports each refused with its status and a message that holds `said`, the firmware left
  // as it was.
  struct Refusal {
    std::string args;
    int status;
    std::string said;
  };
  void ExpectImportsRefused(const std::vector<Refusal>& cases) {
    const std::vector<uint8_t> before = ReadFileBytes(firmware);
    for (const Refusal& c : cases) {
      const Result r = Run("import " + firmware + " " + c.args);
      EXPECT_EQ(r.status, c.status) << c.args;
      EXPECT_NE(r.err.find(c.said), std::string::npos) << c.args << "\n" << r.err;
    }
    EXPECT_EQ(ReadFileBytes(firmware), before);
  }

  // A command's status with what it wrote to the files `out` and `err`, which are removed.
  static Result Collected(int status, const std::string& out, const std::string& err) {
    Result r{status, "", ""};
    auto o = ReadFileBytes(out), e = ReadFileBytes(err);
    r.out.assign(o.begin(), o.end());
    r.err.assign(e.begin(), e.end());
    std::filesystem::remove(out);
    std::filesystem::remove(err);
    return r;
  }

  FirmwareImage Image() const { return FirmwareImage{original, firmware}; }
};

}  // namespace test

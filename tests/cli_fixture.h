// The command line run as a program on files in a scratch folder.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "firmware/firmware_image.h"
#include "test_support.h"

namespace test {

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
    Result r{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, "", ""};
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

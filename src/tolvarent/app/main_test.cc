// Runs the real binary for what users see of the command line: the exact
// stderr text, an empty stdout, the exit status, and no file created.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/help_text.h"
#include "support/process.h"

namespace tolvarent {
namespace {

namespace fs = std::filesystem;
using testing::Outcome;

class BinaryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    fs::create_directories(dir_ / "work");
    fs::copy_file(TOLVARENT_BINARY, dir_ / "work" / "tolvarent");
  }

  // Runs the copy in dir_/work as `program`, from that directory.
  Outcome run(const std::string& program, std::vector<std::string> args) {
    return testing::runProcess({.program = (dir_ / "work" / "tolvarent").string(),
                                .args = std::move(args),
                                .argv0 = program,
                                .workDir = dir_ / "work",
                                .stdoutTo = dir_ / "stdout",
                                .stderrTo = dir_ / "stderr"},
                               std::chrono::seconds(60));
  }

  std::vector<std::string> workFiles() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_ / "work"))
      names.push_back(e.path().filename());
    return names;
  }

  testing::TempDir dir_{"tolvarent-cli"};
};

TEST_F(BinaryTest, HelpAndErrorsAsTheUserSeesThem) {
  std::string abs = (dir_ / "work" / "tolvarent").string();
  struct Case {
    std::string program;
    std::vector<std::string> args;
    int status;
    std::string message;
  } cases[] = {
      {"./tolvarent", {"-h"}, 0, ""},
      {abs, {"--help"}, 0, ""},
      {"tolvarent", {"-shards", "2", "-help"}, 0, ""},
      {"./tolvarent", {"-nope"}, 2, "flag provided but not defined: -nope\n"},
      {abs, {"-out"}, 2, "flag needs an argument: -out\n"},
      {"./tolvarent", {"-shard=1x"}, 2, "invalid value \"1x\" for flag -shard: parse error\n"},
      {"./tolvarent",
       {"--max-symbols", "9223372036854775808"},
       2,
       "invalid value \"9223372036854775808\" for flag -max-symbols: value out of range\n"},
      {"./tolvarent", {"---out=x"}, 2, "bad flag syntax: ---out=x\n"},
      {"./tolvarent", {"-=x"}, 2, "bad flag syntax: -=x\n"},
  };
  for (const Case& c : cases) {
    Outcome o = run(c.program, c.args);
    EXPECT_EQ(o.status, c.status) << c.args[0];
    EXPECT_EQ(o.err, c.message + testing::helpText(c.program)) << c.args[0];
    EXPECT_EQ(o.out, "") << c.args[0];
  }
  EXPECT_EQ(workFiles(), std::vector<std::string>{"tolvarent"});
}

}  // namespace
}  // namespace tolvarent

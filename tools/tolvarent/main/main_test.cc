// Runs the real binary for what users see of the command line: the exact
// stderr text, an empty stdout, the exit status, and no file created.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

// status stays -1 unless the child exited normally; out and err hold what it wrote to standard
// output and standard error.
struct Outcome {
  int status = -1;
  std::string out, err;
};

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class BinaryTest : public ::testing::Test {
 protected:
  // A directory per process id keeps parallel runs apart, and it is cleared first in case an
  // earlier run left it behind. The binary is copied into work so that any file it creates would
  // show up there.
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("tolvarent-cli-" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "work");
    fs::copy_file(TOLVARENT_BINARY, dir_ / "work" / "tolvarent");
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs the copy in dir_/work as `program`, from that directory.
  Outcome run(const std::string& program, std::vector<std::string> args) {
    // The given name becomes argv[0], which the help text repeats, while the executable actually
    // run is always the copy.
    args.insert(args.begin(), program);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::string outPath = (dir_ / "stdout").string(), errPath = (dir_ / "stderr").string();
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The child starts in work, so a relative output path such as the default sweep.jsonl would
    // land next to the copy.
    posix_spawn_file_actions_addchdir_np(&fa, (dir_ / "work").c_str());
    std::string exe = (dir_ / "work" / "tolvarent").string();
    pid_t pid;
    Outcome o;
    if (posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv.data(), environ) == 0) {
      int ws = 0;
      waitpid(pid, &ws, 0);
      // Both a failed spawn and a child killed by a signal leave -1.
      o.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
    }
    posix_spawn_file_actions_destroy(&fa);
    o.out = slurp(outPath);
    o.err = slurp(errPath);
    return o;
  }

  std::vector<std::string> workFiles() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_ / "work"))
      names.push_back(e.path().filename());
    return names;
  }

  fs::path dir_;
};

// The expected help listing for a given program name. Every case expects its message followed by
// this listing, so a help request expects the listing alone.
std::string usage(const std::string& program) {
  return "Usage of " + program +
         ":\n"
         "  -max-symbols int\n"
         "    \tmax symbols per worker, 0 all shard\n"
         "  -out string\n"
         "    \toutput jsonl (default \"sweep.jsonl\")\n"
         "  -shard int\n"
         "    \tshard index\n"
         "  -shards int\n"
         "    \ttotal shards (default 1)\n"
         "  -trades-out string\n"
         "    \toptional trade-level jsonl output\n";
}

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
    EXPECT_EQ(o.err, c.message + usage(c.program)) << c.args[0];
    EXPECT_EQ(o.out, "") << c.args[0];
  }
  // After all cases, work holds only the binary: neither a help request nor a wrong command line
  // creates an output file.
  EXPECT_EQ(workFiles(), std::vector<std::string>{"tolvarent"});
}

}  // namespace

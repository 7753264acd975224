#include "e2e/harness.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace tolvarent::e2e {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::milliseconds kPoll{5};
constexpr std::chrono::seconds kListenLimit{20};  // generous for sanitizer builds

int statusOf(int waitStatus) {
  if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
  if (WIFSIGNALED(waitStatus)) return 128 + WTERMSIG(waitStatus);
  return -1;
}

// Polls for the end of `pid` until `limit`; true with its status when it ended.
bool waitUntil(pid_t pid, Clock::time_point limit, int& status) {
  for (;;) {
    int ws = 0;
    pid_t got = waitpid(pid, &ws, WNOHANG);
    if (got == pid) {
      status = statusOf(ws);
      return true;
    }
    if (got < 0 || Clock::now() >= limit) return false;
    std::this_thread::sleep_for(kPoll);
  }
}

}  // namespace

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t end = text.find('\n', begin);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(begin, end - begin));
    begin = end + 1;
  }
  return lines;
}

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

std::string maskRunFields(std::string text, const std::string& runAt, const std::string& host) {
  for (const char* sep : {":", ": "}) {
    text = replaceAll(std::move(text), "\"run_at\"" + std::string(sep) + "\"" + runAt + "\"",
                      "\"run_at\"" + std::string(sep) + "\"RUN_AT\"");
    text = replaceAll(std::move(text), "\"host\"" + std::string(sep) + "\"" + host + "\"",
                      "\"host\"" + std::string(sep) + "\"HOST\"");
  }
  return text;
}

std::string hostName() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return "";
  return name;
}

void EndToEndTest::SetUp() {
  std::string templ = (fs::temp_directory_path() / "tolvarent-e2e-XXXXXX").string();
  ASSERT_NE(mkdtemp(templ.data()), nullptr);
  dir_ = templ;
}

void EndToEndTest::TearDown() {
  if (exchange_ > 0) {
    kill(exchange_, SIGTERM);
    int status = -1;
    bool ended = waitUntil(exchange_, Clock::now() + kListenLimit, status);
    if (!ended) kill(exchange_, SIGKILL);
    EXPECT_TRUE(ended && status == 0) << "exchange-sim did not stop cleanly (status " << status
                                      << "): " << slurp(path("exchange.err"));
  }
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

pid_t EndToEndTest::spawn(const std::string& program, std::vector<std::string> args,
                          const std::string& tag) {
  args.insert(args.begin(), program);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::string out = path(tag + ".out").string(), err = path(tag + ".err").string();
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addchdir_np(&fa, dir_.c_str());
  pid_t pid = -1;
  int rc = posix_spawn(&pid, program.c_str(), &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  EXPECT_EQ(rc, 0) << "cannot start " << program;
  return rc == 0 ? pid : -1;
}

void EndToEndTest::startExchange(std::vector<std::string> args) {
  ASSERT_EQ(exchange_, -1) << "one simulator per test";
  std::string portFile = path("exchange.port").string();
  args.insert(args.begin(),
              {"--port", std::to_string(TOLVARENT_E2E_PORT), "--port-file", portFile});
  exchange_ = spawn(EXCHANGE_SIM_BINARY, args, "exchange");
  ASSERT_GT(exchange_, 0);
  Clock::time_point limit = Clock::now() + kListenLimit;
  while (!fs::exists(portFile)) {
    int status = -1;
    if (waitUntil(exchange_, Clock::now(), status)) {
      exchange_ = -1;
      FAIL() << "exchange-sim ended with status " << status << " before listening on port "
             << TOLVARENT_E2E_PORT << " (busy? another e2e run?): " << slurp(path("exchange.err"));
    }
    ASSERT_LT(Clock::now(), limit) << "exchange-sim did not start listening";
    std::this_thread::sleep_for(kPoll);
  }
  ASSERT_EQ(slurp(portFile), std::to_string(TOLVARENT_E2E_PORT) + "\n");
}

pid_t EndToEndTest::start(std::vector<std::string> args, const std::string& tag) {
  return spawn(TOLVARENT_E2E_BINARY, std::move(args), tag);
}

int EndToEndTest::wait(pid_t pid) {
  int status = -1;
  if (pid <= 0) return status;
  if (!waitUntil(pid, Clock::now() + kRunLimit, status)) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    ADD_FAILURE() << "tolvarent ran longer than " << kRunLimit.count() << " s";
  }
  return status;
}

Outcome EndToEndTest::run(std::vector<std::string> args) {
  Outcome o;
  o.status = wait(start(std::move(args), "tolvarent"));
  o.out = slurp(path("tolvarent.out"));
  o.err = slurp(path("tolvarent.err"));
  return o;
}

}  // namespace tolvarent::e2e

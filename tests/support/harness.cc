#include "support/harness.h"

#include <signal.h>
#include <unistd.h>

#include <thread>

#include "support/process.h"

namespace tolvarent::e2e {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::milliseconds kPoll{5};
constexpr std::chrono::seconds kListenLimit{20};  // generous for sanitizer builds

}  // namespace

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

void EndToEndTest::SetUp() { ASSERT_FALSE(dir_.path().empty()) << "cannot make a directory"; }

void EndToEndTest::TearDown() {
  stopExchange();
  unsetenv("TOLVARENT_E2E_ORIGIN");
}

void EndToEndTest::stopExchange() {
  if (exchange_ <= 0) return;
  kill(exchange_, SIGTERM);
  std::optional<int> status = testing::waitProcess(exchange_, kListenLimit);
  if (!status) testing::killProcess(exchange_);
  exchange_ = -1;
  EXPECT_EQ(status, 0) << "exchange-sim did not stop cleanly: " << slurp(path("exchange.err"));
}

std::string EndToEndTest::exchangeLog() {
  stopExchange();
  return slurp(path("exchange.err"));
}

pid_t EndToEndTest::spawn(const std::string& program, std::vector<std::string> args,
                          const std::string& tag) {
  Result<pid_t> pid = testing::startProcess({.program = program,
                                             .args = std::move(args),
                                             .workDir = dir_.path(),
                                             .stdoutTo = path(tag + ".out"),
                                             .stderrTo = path(tag + ".err")});
  EXPECT_TRUE(pid.has_value()) << pid.error().text;
  return pid.value_or(-1);
}

void EndToEndTest::startExchange(std::vector<std::string> args) {
  ASSERT_EQ(exchange_, -1) << "one simulator per test";
  std::string portFile = path("exchange.port").string();
  args.insert(args.begin(), {"--port", "0", "--port-file", portFile});
  exchange_ = spawn(EXCHANGE_SIM_BINARY, args, "exchange");
  ASSERT_GT(exchange_, 0);
  Clock::time_point limit = Clock::now() + kListenLimit;
  while (!fs::exists(portFile)) {
    if (std::optional<int> status = testing::waitProcess(exchange_, std::chrono::milliseconds(0))) {
      exchange_ = -1;
      FAIL() << "exchange-sim ended with status " << *status
             << " before listening: " << slurp(path("exchange.err"));
    }
    ASSERT_LT(Clock::now(), limit) << "exchange-sim did not start listening";
    std::this_thread::sleep_for(kPoll);
  }
  // The file is written whole once the socket listens, but may be seen
  // before its last byte lands.
  std::string port;
  while ((port = slurp(portFile)).empty() || port.back() != '\n') {
    ASSERT_LT(Clock::now(), limit) << "exchange-sim did not write its port";
    std::this_thread::sleep_for(kPoll);
  }
  port_ = std::stoi(port);
  // In the test's own environment, so that every program it starts, by
  // whatever means (a script, a traced child), finds the simulator.
  setenv("TOLVARENT_E2E_ORIGIN", origin().c_str(), 1);
}

std::string EndToEndTest::origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

pid_t EndToEndTest::start(std::vector<std::string> args, const std::string& tag) {
  return spawn(TOLVARENT_E2E_BINARY, std::move(args), tag);
}

int EndToEndTest::wait(pid_t pid) {
  if (pid <= 0) return -1;
  if (std::optional<int> status = testing::waitProcess(pid, kRunLimit)) return *status;
  testing::killProcess(pid);
  ADD_FAILURE() << "tolvarent ran longer than " << kRunLimit.count() << " s";
  return -1;
}

Outcome EndToEndTest::run(std::vector<std::string> args) {
  Outcome o;
  o.status = wait(start(std::move(args), "tolvarent"));
  o.out = slurp(path("tolvarent.out"));
  o.err = slurp(path("tolvarent.err"));
  return o;
}

}  // namespace tolvarent::e2e

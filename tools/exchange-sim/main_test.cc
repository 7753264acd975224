// Runs the real exchange-sim binary the way a script would.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

extern char** environ;

namespace {

// The binary, started with its standard output and error on pipes.
class SimProcess {
 public:
  explicit SimProcess(std::vector<std::string> args) {
    int out[2], err[2];
    if (pipe(out) != 0 || pipe(err) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, err[0]);
    args.insert(args.begin(), EXCHANGE_SIM_BINARY);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, EXCHANGE_SIM_BINARY, &actions, nullptr, argv.data(), environ) != 0) {
      pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    close(err[1]);
    out_ = out[0];
    err_ = err[0];
  }
  ~SimProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(out_);
    close(err_);
  }

  bool started() const { return pid_ > 0; }

  // One line of standard output, without its newline; blocks until it comes
  // or the output ends.
  std::string readLine() {
    std::string line;
    char c;
    while (read(out_, &c, 1) == 1 && c != '\n') line += c;
    return line;
  }

  static std::string readAll(int fd) {
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
    return text;
  }

  // Sends `sig` (0: none) and returns the exit status, or -1 if not a normal exit.
  int finish(int sig) {
    if (sig != 0) kill(pid_, sig);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    stdout_ = readAll(out_);
    stderr_ = readAll(err_);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::string stdout_;  // what came after the lines read
  std::string stderr_;

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  int err_ = -1;
};

int portFromBanner(const std::string& line) {
  const std::string prefix = "exchange-sim listening on http://127.0.0.1:";
  if (!line.starts_with(prefix)) return -1;
  return std::stoi(line.substr(prefix.size()));
}

std::string tempPath(const std::string& name) {
  return (std::filesystem::temp_directory_path() / (name + "." + std::to_string(getpid())))
      .string();
}

TEST(ExchangeSimBinary, ServesUntilSigtermAndWritesThePortFile) {
  std::string portFile = tempPath("xsim-port");
  std::filesystem::remove(portFile);
  SimProcess sim({"--port", "0", "--port-file", portFile, "--live", "3", "--seed", "9"});
  ASSERT_TRUE(sim.started());
  std::string banner = sim.readLine();
  int port = portFromBanner(banner);
  ASSERT_GT(port, 0) << banner;

  std::ifstream in(portFile);
  std::string written;
  std::getline(in, written);
  EXPECT_EQ(written, std::to_string(port));

  httplib::Client client("127.0.0.1", port);
  auto res = client.Get("/api/v5/public/instruments?instType=SWAP");
  ASSERT_TRUE(res);
  auto body = nlohmann::json::parse(res->body);
  int live = 0;
  for (const auto& in : body["data"]) {
    std::string id = in["instId"];
    if (in["state"] == "live" && in["settleCcy"] == "USDT" && id.ends_with("-USDT-SWAP")) ++live;
  }
  EXPECT_EQ(live, 3 + 1);  // three live ids, one of them listed twice

  EXPECT_EQ(sim.finish(SIGTERM), 0);
  EXPECT_EQ(sim.stdout_, "");
  EXPECT_EQ(sim.stderr_, "");
  std::filesystem::remove(portFile);
}

TEST(ExchangeSimBinary, SigintStopsItCleanlyToo) {
  SimProcess sim({"--log"});
  ASSERT_TRUE(sim.started());
  int port = portFromBanner(sim.readLine());
  ASSERT_GT(port, 0);
  httplib::Client client("127.0.0.1", port);
  ASSERT_TRUE(client.Get("/api/v5/market/candles?instId=BTC-USDT-SWAP&bar=1m&limit=2"));
  EXPECT_EQ(sim.finish(SIGINT), 0);
  EXPECT_TRUE(sim.stderr_.starts_with(
      "GET /api/v5/market/candles?instId=BTC-USDT-SWAP&bar=1m&limit=2 -> 200 ("))
      << sim.stderr_;
}

TEST(ExchangeSimBinary, InstrumentsFaultReachesTheClient) {
  SimProcess sim({"--instruments-fault", "code"});
  ASSERT_TRUE(sim.started());
  int port = portFromBanner(sim.readLine());
  ASSERT_GT(port, 0);
  httplib::Client client("127.0.0.1", port);
  auto res = client.Get("/api/v5/public/instruments?instType=SWAP");
  ASSERT_TRUE(res);
  EXPECT_EQ(nlohmann::json::parse(res->body)["code"], "50026");
  EXPECT_EQ(sim.finish(SIGTERM), 0);
}

TEST(ExchangeSimBinary, WrongCommandLineExitsWithStatus2) {
  SimProcess sim({"--fault", "BTC-USDT-SWAP=boom"});
  ASSERT_TRUE(sim.started());
  EXPECT_EQ(sim.finish(0), 2);
  EXPECT_TRUE(sim.stderr_.starts_with("exchange-sim: --fault: unknown fault kind \"boom\""))
      << sim.stderr_;
  EXPECT_NE(sim.stderr_.find("Usage: "), std::string::npos);
  EXPECT_EQ(sim.stdout_, "");
}

TEST(ExchangeSimBinary, HelpGoesToStdoutWithStatus0) {
  SimProcess sim({"--help"});
  ASSERT_TRUE(sim.started());
  EXPECT_EQ(sim.finish(0), 0);
  EXPECT_TRUE(sim.stdout_.starts_with("Usage: ")) << sim.stdout_;
  EXPECT_EQ(sim.stderr_, "");
}

TEST(ExchangeSimBinary, BusyPortExitsWithStatus1) {
  SimProcess first({});
  ASSERT_TRUE(first.started());
  int port = portFromBanner(first.readLine());
  ASSERT_GT(port, 0);
  SimProcess second({"--port", std::to_string(port)});
  ASSERT_TRUE(second.started());
  EXPECT_EQ(second.finish(0), 1);
  EXPECT_NE(second.stderr_.find("cannot listen on 127.0.0.1:" + std::to_string(port)),
            std::string::npos)
      << second.stderr_;
  EXPECT_EQ(first.finish(SIGTERM), 0);
}

}  // namespace

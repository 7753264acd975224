#include "support/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <thread>
#include <utility>

extern char** environ;

namespace tolvarent::testing {
namespace {

using SteadyClock = std::chrono::steady_clock;
constexpr std::chrono::milliseconds kPoll{5};

int statusOf(int waitStatus) {
  if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
  if (WIFSIGNALED(waitStatus)) return 128 + WTERMSIG(waitStatus);
  return -1;
}

std::string outputPath(const std::filesystem::path& p) {
  return p.empty() ? "/dev/null" : p.string();
}

std::string_view nameOf(std::string_view entry) { return entry.substr(0, entry.find('=')); }

// The test's environment with `extra` added, each replacing a variable of
// its name.
std::vector<std::string> environmentWith(const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view name = nameOf(*e);
    const bool replaced = std::any_of(extra.begin(), extra.end(),
                                      [&](const std::string& x) { return nameOf(x) == name; });
    if (!replaced) env.emplace_back(*e);
  }
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

}  // namespace

Result<pid_t> startProcess(const Command& command) {
  // Everything the child needs is made before fork: after it, the child may
  // only make async-signal-safe calls.
  std::vector<std::string> args = command.args;
  args.insert(args.begin(), command.argv0.empty() ? command.program : command.argv0);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env = environmentWith(command.env);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  const std::string out = outputPath(command.stdoutTo), err = outputPath(command.stderrTo);
  const std::string dir = command.workDir.string();

  const pid_t pid = fork();
  if (pid < 0) return fail(std::string("fork: ") + std::strerror(errno));
  if (pid > 0) return pid;

  auto moveTo = [](int fd, int target) {
    if (fd < 0 || dup2(fd, target) < 0) _exit(127);
    if (fd != target) close(fd);
  };
  moveTo(open("/dev/null", O_RDONLY), 0);
  if (command.stderrFd >= 0) {
    if (dup2(command.stderrFd, 2) < 0) _exit(127);
  } else {
    moveTo(open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);
  }
  if (command.closeStdout) {
    close(1);
  } else if (command.stdoutFd >= 0) {
    if (dup2(command.stdoutFd, 1) < 0) _exit(127);
  } else {
    moveTo(open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 1);
  }
  if (!dir.empty() && chdir(dir.c_str()) != 0) _exit(127);
  signal(SIGPIPE, SIG_DFL);
  signal(SIGXFSZ, SIG_DFL);
  if (command.beforeExec) command.beforeExec();
  execve(command.program.c_str(), argv.data(), envp.data());
  _exit(127);
}

std::optional<int> waitProcess(pid_t pid, std::chrono::milliseconds limit) {
  const SteadyClock::time_point end = SteadyClock::now() + limit;
  for (;;) {
    int ws = 0;
    const pid_t got = waitpid(pid, &ws, WNOHANG);
    if (got == pid) return statusOf(ws);
    if (got < 0 || SteadyClock::now() >= end) return std::nullopt;
    std::this_thread::sleep_for(kPoll);
  }
}

int killProcess(pid_t pid) {
  kill(pid, SIGKILL);
  int ws = 0;
  if (waitpid(pid, &ws, 0) != pid) return -1;
  return statusOf(ws);
}

Outcome runProcess(const Command& command, std::chrono::milliseconds limit) {
  Result<pid_t> pid = startProcess(command);
  if (!pid) return Outcome{.status = -1, .out = "", .err = pid.error().text};
  std::optional<int> status = waitProcess(*pid, limit);
  return Outcome{.status = status ? *status : killProcess(*pid),
                 .out = slurp(command.stdoutTo),
                 .err = slurp(command.stderrTo)};
}

ChildProcess::ChildProcess(Command command) : command_(std::move(command)) {
  Result<pid_t> pid = startProcess(command_);
  if (pid) {
    pid_ = *pid;
    started_ = true;
  } else {
    error_ = pid.error().text;
  }
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0) killProcess(pid_);
}

std::optional<std::string> ChildProcess::firstLine(std::chrono::milliseconds limit) {
  const SteadyClock::time_point end = SteadyClock::now() + limit;
  while (started()) {
    // Looked at before reading, so that what a child wrote just before
    // ending is still seen.
    const bool ended = wait(std::chrono::milliseconds(0)).has_value();
    const std::string text = out();
    if (const std::size_t nl = text.find('\n'); nl != std::string::npos) return text.substr(0, nl);
    if (ended || SteadyClock::now() >= end) break;
    std::this_thread::sleep_for(kPoll);
  }
  return std::nullopt;
}

void ChildProcess::signal(int sig) {
  if (pid_ > 0) kill(pid_, sig);
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds limit) {
  if (pid_ <= 0) return status_;
  status_ = waitProcess(pid_, limit);
  if (status_) pid_ = -1;
  return status_;
}

}  // namespace tolvarent::testing

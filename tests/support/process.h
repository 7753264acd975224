// Runs a real binary as a child process, the way a user or a script runs
// it: chosen arguments and argv[0], a working directory, standard input from
// /dev/null and standard output and error into files. Every test that starts
// a program goes through here, also those that need more than a plain start:
// a resource limit, tracing, a standard output that is a pipe or missing.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/files.h"
#include "tolvarent/common/error.h"

namespace tolvarent::testing {

// Every member has a default, so a designated initializer names only the
// ones that matter.
struct Command {
  std::string program{};             // path of the executable
  std::vector<std::string> args{};   // the arguments after argv[0]
  std::string argv0{};               // the name it is invoked as; empty: `program`
  std::filesystem::path workDir{};   // empty: the test's own working directory
  std::filesystem::path stdoutTo{};  // empty: /dev/null
  std::filesystem::path stderrTo{};  // empty: /dev/null
  // "NAME=value" entries added to the test's own environment, replacing a
  // variable of the same name.
  std::vector<std::string> env{};
  // In place of stdoutTo: a descriptor of the test that becomes standard
  // output, or none at all.
  int stdoutFd = -1;
  bool closeStdout = false;
  // In place of stderrTo: a descriptor of the test (a terminal, say) that
  // becomes standard error.
  int stderrFd = -1;
  // Runs in the child just before exec; async-signal-safe calls only.
  std::function<void()> beforeExec{};
};

// How a finished child ended and what it wrote.
struct Outcome {
  int status = -1;  // exit status; 128 + signal number when a signal ended it
  std::string out, err;
};

// Starts `command` and returns its process id at once; files named by
// stdoutTo and stderrTo are created or truncated. SIGPIPE and SIGXFSZ start
// at their default disposition, so a program that wants them ignored must
// say so itself. Fails with the reason when no process can be made; a child
// that cannot be set up or cannot exec ends with status 127. The caller must
// wait for or kill the child.
Result<pid_t> startProcess(const Command& command);

// Waits up to `limit` for `pid` to end and reaps it. Returns its status as
// in Outcome, or nullopt while it is still running at the limit (the child
// is left as it is). Checks every few milliseconds; a zero limit only looks.
std::optional<int> waitProcess(pid_t pid, std::chrono::milliseconds limit);

// Kills `pid` with SIGKILL and reaps it; returns its status as in Outcome.
int killProcess(pid_t pid);

// Runs `command` to its end and reads its output files (empty for
// /dev/null). A child still running at `limit` is killed, so its status
// shows SIGKILL. When it cannot be started, the status is -1 and `err` says
// why.
Outcome runProcess(const Command& command, std::chrono::milliseconds limit);

// A started child that is killed and reaped when the owner goes away, so a
// failing test leaves no process behind.
class ChildProcess {
 public:
  explicit ChildProcess(Command command);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // False when the process could not be started; error() says why.
  bool started() const { return started_; }
  const std::string& error() const { return error_; }

  // The first line of standard output without its newline, once it is
  // complete; nullopt when the child ends or `limit` passes before that.
  std::optional<std::string> firstLine(std::chrono::milliseconds limit);

  // Sends `sig` unless the child has already been reaped.
  void signal(int sig);

  // Waits up to `limit`; the status as in Outcome, or nullopt while running.
  std::optional<int> wait(std::chrono::milliseconds limit);

  std::string out() const { return slurp(command_.stdoutTo); }
  std::string err() const { return slurp(command_.stderrTo); }

 private:
  Command command_;
  bool started_ = false;
  pid_t pid_ = -1;  // -1 once reaped
  std::optional<int> status_;
  std::string error_;
};

}  // namespace tolvarent::testing

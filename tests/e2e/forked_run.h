// Starts a program in a child made with fork(), for what posix_spawn cannot
// set up: a resource limit, a standard output that is a pipe nobody reads
// or no descriptor at all, being traced.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace tolvarent::e2e {

struct ChildSetup {
  enum class Stdout { kFile, kDescriptor, kClosed };
  std::filesystem::path dir;  // the working directory
  std::string errPath;        // standard error goes there
  Stdout stdoutTo = Stdout::kFile;
  std::string outPath;  // for kFile
  int outFd = -1;       // for kDescriptor: becomes descriptor 1 in the child
  // Runs in the child just before exec; async-signal-safe calls only.
  std::function<void()> beforeExec;
};

// Starts `program` with `args` (argv[0] is `program`) as `setup` says, with
// standard input on /dev/null and SIGPIPE and SIGXFSZ at their default
// disposition, so that a program that wants them ignored must say so
// itself. Returns the child's pid, or -1 when fork fails; a child that
// cannot be set up or cannot exec ends with status 127.
pid_t forkProgram(const std::string& program, std::vector<std::string> args,
                  const ChildSetup& setup);

}  // namespace tolvarent::e2e

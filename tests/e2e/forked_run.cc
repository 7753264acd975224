#include "e2e/forked_run.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

namespace tolvarent::e2e {

pid_t forkProgram(const std::string& program, std::vector<std::string> args,
                  const ChildSetup& setup) {
  args.insert(args.begin(), program);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const std::string dir = setup.dir.string();
  pid_t pid = fork();
  if (pid != 0) return pid;

  // The child: from here on only async-signal-safe calls.
  auto moveTo = [](int fd, int target) {
    if (fd < 0 || dup2(fd, target) < 0) _exit(127);
    if (fd != target) close(fd);
  };
  moveTo(open("/dev/null", O_RDONLY), 0);
  moveTo(open(setup.errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);
  switch (setup.stdoutTo) {
    case ChildSetup::Stdout::kFile:
      moveTo(open(setup.outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 1);
      break;
    case ChildSetup::Stdout::kDescriptor:
      if (dup2(setup.outFd, 1) < 0) _exit(127);
      break;
    case ChildSetup::Stdout::kClosed:
      close(1);
      break;
  }
  if (chdir(dir.c_str()) != 0) _exit(127);
  signal(SIGPIPE, SIG_DFL);
  signal(SIGXFSZ, SIG_DFL);
  if (setup.beforeExec) setup.beforeExec();
  execv(argv[0], argv.data());
  _exit(127);
}

}  // namespace tolvarent::e2e

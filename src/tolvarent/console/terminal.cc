#include "tolvarent/console/terminal.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

namespace tolvarent {

void StderrTerminal::write(std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<size_t>(n));
  }
}

int StderrTerminal::columns() {
  winsize size{};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return 80;
  return size.ws_col;
}

bool stderrIsTerminal() { return isatty(STDERR_FILENO) == 1; }

}  // namespace tolvarent

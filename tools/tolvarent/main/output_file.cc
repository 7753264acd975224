#include "tolvarent/main/output_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tolvarent {

Result<std::unique_ptr<OutputFile>> OutputFile::create(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return fail("open " + path + ": " + std::strerror(errno));
  return std::unique_ptr<OutputFile>(new OutputFile(fd));
}

OutputFile::~OutputFile() { close(); }

void OutputFile::write(const std::optional<std::string>& line) {
  if (failed_ || fd_ < 0 || !line) return;
  if (!writeAll(*line)) failed_ = true;
}

// One write(2) per line; the loop only continues a short write.
bool OutputFile::writeAll(std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd_, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

void OutputFile::close() {
  if (fd_ < 0) return;
  ::close(fd_);
  fd_ = -1;
}

}  // namespace tolvarent

#include "tolvarent/output/disk.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>

namespace tolvarent {
namespace {

// The file a write goes to, or standard output. `length_` counts the bytes
// of whole texts written, which is the file's length for a file this
// program created.
class DescriptorSink final : public Sink {
 public:
  DescriptorSink(int fd, bool ownsFile) : fd_(fd), ownsFile_(ownsFile) {}
  ~DescriptorSink() override {
    if (ownsFile_ && fd_ >= 0) ::close(fd_);  // errors are of no use any more
  }
  DescriptorSink(const DescriptorSink&) = delete;
  DescriptorSink& operator=(const DescriptorSink&) = delete;

  Result<void> write(std::string_view text) override {
    size_t done = 0;
    while (done < text.size()) {
      ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
      if (n > 0) {
        done += static_cast<size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      std::string reason = n < 0 ? std::strerror(errno) : "the system wrote nothing";
      if (done > 0 && ownsFile_) reason += cutBack();
      return fail(reason);
    }
    length_ += static_cast<off_t>(text.size());
    return {};
  }

  Result<void> close() override {
    if (!ownsFile_ || fd_ < 0) return {};
    int rc = ::close(fd_);
    fd_ = -1;
    // After EINTR the descriptor is gone all the same, and nothing says the
    // data is not.
    if (rc != 0 && errno != EINTR) return fail(std::strerror(errno));
    return {};
  }

 private:
  // Removes the part of a text that a failed write left behind; returns
  // what went wrong doing so, to be added to the write's reason.
  std::string cutBack() {
    if (::ftruncate(fd_, length_) != 0 || ::lseek(fd_, length_, SEEK_SET) < 0) {
      return std::string("; the partial line could not be cut back: ") + std::strerror(errno);
    }
    return "";
  }

  int fd_;
  bool ownsFile_;
  off_t length_ = 0;
};

// Standard output when descriptor 1 was closed at the start.
class ClosedSink final : public Sink {
 public:
  Result<void> write(std::string_view) override { return fail(std::strerror(EBADF)); }
  Result<void> close() override { return {}; }
};

struct FileIdentity {
  dev_t dev;
  ino_t ino;
  std::string name;  // set for a file yet to be created in directory (dev, ino)
  bool operator==(const FileIdentity&) const = default;
};

// Where `path` leads: the file it names, or, when there is none yet, the
// name it would be created under and the directory that would hold it.
std::optional<FileIdentity> identify(std::filesystem::path path) {
  struct stat st {};
  // A dangling symbolic link is followed: creating it creates its target.
  for (int hops = 0; hops < 40; ++hops) {
    if (::stat(path.c_str(), &st) == 0) return FileIdentity{st.st_dev, st.st_ino, ""};
    std::error_code ec;
    std::filesystem::path target = std::filesystem::read_symlink(path, ec);
    if (ec) break;
    path = path.parent_path() / target;  // an absolute target replaces the lot
  }
  std::string name = path.filename().string();
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  std::filesystem::path dir = path.parent_path();
  if (::stat(dir.empty() ? "." : dir.c_str(), &st) != 0) return std::nullopt;
  return FileIdentity{st.st_dev, st.st_ino, name};
}

// Opens /dev/null on `fd` when it is closed; true when it was.
bool holdIfClosed(int fd) {
  if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) return false;
  int held = ::open("/dev/null", O_RDWR);
  if (held >= 0 && held != fd) {
    ::dup2(held, fd);
    ::close(held);
  }
  return true;
}

}  // namespace

Result<std::unique_ptr<Sink>> RealDisk::create(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return fail("open " + path + ": " + std::strerror(errno));
  return std::make_unique<DescriptorSink>(fd, true);
}

std::unique_ptr<Sink> fileSink(int fd) { return std::make_unique<DescriptorSink>(fd, true); }

bool RealDisk::sameFile(const std::string& a, const std::string& b) {
  if (a == b) return true;
  std::optional<FileIdentity> ia = identify(a), ib = identify(b);
  return ia && ib && *ia == *ib;
}

void ignoreWriteSignals() {
  ::signal(SIGPIPE, SIG_IGN);
  ::signal(SIGXFSZ, SIG_IGN);
}

std::unique_ptr<Sink> standardOutput() {
  holdIfClosed(STDIN_FILENO);
  bool closed = holdIfClosed(STDOUT_FILENO);
  holdIfClosed(STDERR_FILENO);
  if (closed) return std::make_unique<ClosedSink>();
  return std::make_unique<DescriptorSink>(STDOUT_FILENO, false);
}

}  // namespace tolvarent

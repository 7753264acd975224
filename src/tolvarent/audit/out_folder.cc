#include "tolvarent/audit/out_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "tolvarent/common/safe_text.h"

namespace tolvarent {
namespace {

std::string reason() { return std::strerror(errno); }

bool special(mode_t mode) {
  return S_ISCHR(mode) || S_ISBLK(mode) || S_ISFIFO(mode) || S_ISSOCK(mode);
}

}  // namespace

Result<std::unique_ptr<OutFolder>> OutFolder::open(const std::string& dir) {
  if (::mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) {
    return fail("cannot make the folder " + quote(dir) + ": " + reason());
  }
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOTDIR) {
      return fail("cannot make the folder " + quote(dir) + ": a file of that name is in the way");
    }
    return fail("cannot open the folder " + quote(dir) + ": " + reason());
  }
  return std::unique_ptr<OutFolder>(new OutFolder(dir, fd));
}

OutFolder::~OutFolder() { ::close(fd_); }

Result<std::string> OutFolder::nameOf(const std::string& path) const {
  const std::string prefix = dir_ + "/";
  if (!path.starts_with(prefix)) return fail(path + " is not in the folder " + dir_);
  std::string name = path.substr(prefix.size());
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
      name.find('\0') != std::string::npos) {
    return fail(path + " is not a plain name in the folder " + dir_);
  }
  return name;
}

Result<Target> OutFolder::inspect(const std::string& path) {
  Result<std::string> name = nameOf(path);
  if (!name) return std::unexpected(name.error());
  struct stat st {};
  if (::fstatat(fd_, name->c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return Target::kNew;
    return fail("cannot look at " + path + ": " + reason());
  }
  if (S_ISREG(st.st_mode)) return Target::kRegular;
  if (special(st.st_mode)) return Target::kSpecial;
  if (S_ISLNK(st.st_mode)) {
    return fail(path + " is a symbolic link: the audit writes through none; remove it first");
  }
  return fail(path + " is a directory, not a file");
}

Result<std::unique_ptr<Sink>> OutFolder::create(const std::string& path) {
  Result<std::string> name = nameOf(path);
  if (!name) return std::unexpected(name.error());
  int fd = ::openat(fd_, name->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0 && errno == EEXIST) {
    // A pipe without a reader fails at once (ENXIO) instead of waiting.
    fd = ::openat(fd_, name->c_str(), O_WRONLY | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    struct stat st {};
    if (fd >= 0 && (::fstat(fd, &st) != 0 || !special(st.st_mode))) {
      ::close(fd);
      return fail("open " + path + ": already there, and not a device or pipe to write to");
    }
    if (fd >= 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  }
  if (fd < 0) return fail("open " + path + ": " + reason());
  return fileSink(fd);
}

Result<void> OutFolder::rename(const std::string& from, const std::string& to) {
  Result<std::string> a = nameOf(from);
  if (!a) return std::unexpected(a.error());
  Result<std::string> b = nameOf(to);
  if (!b) return std::unexpected(b.error());
  if (::renameat(fd_, a->c_str(), fd_, b->c_str()) != 0) {
    return fail("rename " + from + " " + to + ": " + reason());
  }
  return {};
}

void OutFolder::remove(const std::string& path) {
  Result<Target> there = inspect(path);
  if (there && *there == Target::kRegular) ::unlinkat(fd_, nameOf(path)->c_str(), 0);
}

}  // namespace tolvarent

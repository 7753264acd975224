#include "tolvarent/archive/archive.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>
#include <set>
#include <utility>

namespace tolvarent {
namespace {

using nlohmann::json;
using std::filesystem::path;

// A descriptor closed when it goes out of scope.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

std::string cannot(const path& at) {
  return "cannot read " + at.string() + ": " + std::strerror(errno);
}

// Inside the archive and nowhere else: relative, every part a plain name.
// A NUL would end the name early for the system, so it is never plain.
bool staysInside(const std::string& name) {
  if (name.find('\0') != std::string::npos) return false;
  const path file = name;
  if (file.empty() || file.is_absolute()) return false;
  for (const auto& part : file) {
    if (part.empty() || part == "." || part == "..") return false;
  }
  return true;
}

// What the relay writes is plain: directories and regular files with one
// link each. A symbolic link could lead out of the archive whatever its
// name, a hard link shares its bytes with a file elsewhere, a directory
// would read as an empty reply and a pipe or device might never end, so
// none of them is opened. `at` names the entry in messages.
Result<struct stat> plainEntry(int parent, const std::string& name, const path& at, bool dir) {
  struct stat st {};
  if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return fail(cannot(at));
  if (S_ISLNK(st.st_mode)) return fail(at.string() + " is a symbolic link");
  if (dir) {
    if (!S_ISDIR(st.st_mode)) return fail(at.string() + " is not a directory");
    return st;
  }
  if (!S_ISREG(st.st_mode)) return fail(at.string() + " is not a regular file");
  if (st.st_nlink != 1) {
    return fail(at.string() + " has " + std::to_string(st.st_nlink) +
                " links (a hard link): its bytes are not the archive's alone");
  }
  return st;
}

// Opens `name` below `parent`, never following a link, and checks that what
// was opened is what plainEntry checked (nothing swapped in between).
Result<Fd> openPlain(int parent, const std::string& name, const path& at, bool dir) {
  Result<struct stat> before = plainEntry(parent, name, at, dir);
  if (!before) return std::unexpected(before.error());
  const int flags =
      O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (dir ? O_DIRECTORY : 0);
  Fd fd(::openat(parent, name.c_str(), flags));
  if (fd.get() < 0) return fail(cannot(at));
  struct stat opened {};
  if (::fstat(fd.get(), &opened) != 0) return fail(cannot(at));
  if (opened.st_dev != before->st_dev || opened.st_ino != before->st_ino ||
      (!dir && opened.st_nlink != 1)) {
    return fail(at.string() + " changed while it was opened");
  }
  return fd;
}

// The whole content of an opened regular file of at most `cap` bytes.
Result<std::string> readAll(const Fd& fd, const path& at, std::uint64_t cap) {
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(cannot(at));
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size > cap) {
    return fail(at.string() + " has " + std::to_string(size) + " bytes, more than the " +
                std::to_string(cap) + " a stored reply may have");
  }
  std::string text(size, '\0');
  std::size_t got = 0;
  while (got < text.size()) {
    const ssize_t n = ::read(fd.get(), text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(cannot(at));
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  char extra = 0;
  if (got != size || ::read(fd.get(), &extra, 1) != 0) {
    return fail(at.string() + " changed while it was read");
  }
  return text;
}

// Opens DIR/NAME for reading, going through its directories one at a time
// so that no part of the way is a link.
Result<std::string> readInside(const Fd& root, const path& dir, const path& name,
                               std::uint64_t cap) {
  std::vector<Fd> way;
  int parent = root.get();
  path at = dir;
  const std::string last = name.filename().string();
  for (const auto& part : name.parent_path()) {
    at /= part;
    Result<Fd> next = openPlain(parent, part.string(), at, /*dir=*/true);
    if (!next) return std::unexpected(next.error());
    way.push_back(std::move(*next));
    parent = way.back().get();
  }
  at /= last;
  Result<Fd> file = openPlain(parent, last, at, /*dir=*/false);
  if (!file) return std::unexpected(file.error());
  return readAll(*file, at, cap);
}

// The folder holding NAME (relative to the root), reached one plain
// directory at a time; made where missing when `make`. Fills `way` with the
// descriptors and returns the last (the root's when NAME has no folder).
Result<int> folderOf(const Fd& root, const path& dir, const path& name, bool make,
                     std::vector<Fd>& way) {
  int parent = root.get();
  path at = dir;
  for (const auto& part : name.parent_path()) {
    at /= part;
    if (make && ::mkdirat(parent, part.c_str(), 0777) != 0 && errno != EEXIST) {
      return fail("cannot make " + at.string() + ": " + std::strerror(errno));
    }
    Result<Fd> next = openPlain(parent, part.string(), at, /*dir=*/true);
    if (!next) return std::unexpected(next.error());
    way.push_back(std::move(*next));
    parent = way.back().get();
  }
  return parent;
}

// Nothing, or a regular file of one link, at NAME in `folder`: what may be
// replaced or removed. `at` names it in messages.
Result<bool> replaceable(int folder, const std::string& name, const path& at) {
  struct stat st {};
  if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return false;
    return fail(cannot(at));
  }
  if (Result<struct stat> plain = plainEntry(folder, name, at, /*dir=*/false); !plain) {
    return std::unexpected(plain.error());
  }
  return true;
}

bool isSha256(const std::string& text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

std::string shown(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Checks one manifest line and the file it names and adds its reply;
// `where` prefixes errors.
Result<void> addLine(const Fd& root, const path& dir, const std::string& line,
                     const std::string& where, std::set<std::string>& files, Archive& archive) {
  const json entry = json::parse(line, nullptr, /*allow_exceptions=*/false);
  if (!entry.is_object()) return fail(where + ": not a JSON object");
  const auto request = entry.find("request");
  const auto file = entry.find("file");
  const auto size = entry.find("size");
  const auto sha256 = entry.find("sha256");
  if (request != entry.end() && request->is_null()) {
    return fail(where + ": no request for " + (file == entry.end() ? "its file" : shown(*file)) +
                " (the relay logged none that it stored), so it cannot be served");
  }
  if (request == entry.end() || !request->is_string() || file == entry.end() ||
      !file->is_string() || size == entry.end() || !size->is_number_unsigned() ||
      sha256 == entry.end() || !sha256->is_string()) {
    return fail(where + ": expected the strings \"request\", \"file\" and \"sha256\" and the size");
  }
  ArchiveEntry checked{request->get<std::string>(), file->get<std::string>(),
                       size->get<std::uint64_t>(), sha256->get<std::string>()};
  if (!checked.request.starts_with("/")) {
    return fail(where + ": request " + shown(*request) + " is not a path");
  }
  if (!isSha256(checked.sha256)) {
    return fail(where + ": sha256 " + shown(*sha256) + " is not 64 lower-case hex digits");
  }
  if (!staysInside(checked.file)) return fail(where + ": file " + shown(*file) + " is outside");
  if (!files.insert(checked.file).second) {
    return fail(where + ": file " + shown(*file) + " is listed twice");
  }
  Result<std::string> body = readInside(root, dir, checked.file, kMaxReplyBytes);
  if (!body) return fail(where + ": " + body.error().text);
  if (body->size() != checked.size) {
    return fail(where + ": " + checked.file + " has " + std::to_string(body->size()) +
                " bytes, the manifest says " + std::to_string(checked.size));
  }
  if (sha256Hex(*body) != checked.sha256) {
    return fail(where + ": " + checked.file + " has another SHA-256 than the manifest says");
  }
  if (!archive.replies.emplace(checked.request, std::move(*body)).second) {
    return fail(where + ": request " + shown(*request) + " is listed twice");
  }
  archive.entries.push_back(std::move(checked));
  return {};
}

}  // namespace

Result<Archive> loadArchive(const path& dir) {
  const path manifest = dir / "manifest.jsonl";
  Fd root(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (root.get() < 0) return fail(cannot(dir));
  Result<Fd> opened = openPlain(root.get(), "manifest.jsonl", manifest, /*dir=*/false);
  if (!opened) return std::unexpected(opened.error());
  Result<std::string> text = readAll(*opened, manifest, kMaxManifestBytes);
  if (!text) return std::unexpected(text.error());

  Archive archive;
  std::set<std::string> files;
  std::size_t start = 0;
  for (int number = 1; start < text->size(); ++number) {
    std::size_t end = text->find('\n', start);
    if (end == std::string::npos) end = text->size();
    const std::string where = manifest.string() + " line " + std::to_string(number);
    Result<void> r = addLine(root, dir, text->substr(start, end - start), where, files, archive);
    if (!r) return std::unexpected(r.error());
    start = end + 1;
  }
  if (archive.entries.empty()) {
    return fail(manifest.string() + " lists no replies: an archive with nothing to serve");
  }
  return archive;
}

Result<std::string> readArchiveFile(const path& dir, const std::string& name, std::uint64_t cap) {
  if (!staysInside(name)) return fail((dir / name).string() + " is outside " + dir.string());
  Fd root(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (root.get() < 0) return fail(cannot(dir));
  return readInside(root, dir, name, cap);
}

Result<void> checkMove(const path& dir, const std::string& from, const std::string& to) {
  for (const std::string& name : {from, to}) {
    if (!staysInside(name)) return fail((dir / name).string() + " is outside " + dir.string());
  }
  Fd root(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (root.get() < 0) return fail(cannot(dir));
  std::vector<Fd> way;
  Result<int> source = folderOf(root, dir, from, /*make=*/false, way);
  if (!source) return std::unexpected(source.error());
  Result<bool> there = replaceable(*source, path(from).filename().string(), dir / from);
  if (!there) return std::unexpected(there.error());
  if (!*there) return fail(cannot(dir / from));
  // The target's folders may not be there yet: only those that are are
  // looked at.
  int parent = root.get();
  path at = dir;
  for (const auto& part : path(to).parent_path()) {
    at /= part;
    struct stat st {};
    if (::fstatat(parent, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return {};
    Result<Fd> next = openPlain(parent, part.string(), at, /*dir=*/true);
    if (!next) return std::unexpected(next.error());
    way.push_back(std::move(*next));
    parent = way.back().get();
  }
  Result<bool> target = replaceable(parent, path(to).filename().string(), dir / to);
  if (!target) return std::unexpected(target.error());
  return {};
}

Result<void> moveInArchive(const path& dir, const std::string& from, const std::string& to) {
  if (Result<void> ok = checkMove(dir, from, to); !ok) return ok;
  Fd root(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (root.get() < 0) return fail(cannot(dir));
  std::vector<Fd> way;
  Result<int> source = folderOf(root, dir, from, /*make=*/false, way);
  if (!source) return std::unexpected(source.error());
  Result<int> target = folderOf(root, dir, to, /*make=*/true, way);
  if (!target) return std::unexpected(target.error());
  const std::string a = path(from).filename().string();
  const std::string b = path(to).filename().string();
  if (Result<bool> t = replaceable(*target, b, dir / to); !t) return std::unexpected(t.error());
  if (::renameat(*source, a.c_str(), *target, b.c_str()) != 0) {
    return fail("cannot move " + (dir / from).string() + " to " + (dir / to).string() + ": " +
                std::strerror(errno));
  }
  return {};
}

Result<void> removeInArchive(const path& dir, const std::string& name) {
  if (!staysInside(name)) return fail((dir / name).string() + " is outside " + dir.string());
  Fd root(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (root.get() < 0) return fail(cannot(dir));
  std::vector<Fd> way;
  Result<int> folder = folderOf(root, dir, name, /*make=*/false, way);
  if (!folder) return std::unexpected(folder.error());
  const std::string last = path(name).filename().string();
  Result<bool> there = replaceable(*folder, last, dir / name);
  if (!there) return std::unexpected(there.error());
  if (*there && ::unlinkat(*folder, last.c_str(), 0) != 0 && errno != ENOENT) {
    return fail("cannot remove " + (dir / name).string() + ": " + std::strerror(errno));
  }
  return {};
}

ArchiveReply archiveReply(const Archive& archive, const std::string& target) {
  const auto found = archive.replies.find(target);
  if (found == archive.replies.end()) return ArchiveReply{404, "not in the archive\n"};
  return ArchiveReply{200, found->second};
}

std::string sha256Hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 15];
  }
  return hex;
}

bool wholeJson(std::string_view text) { return json::accept(text); }

std::string manifestLine(const ArchiveEntry& entry, const std::string& time) {
  nlohmann::ordered_json line;
  line["request"] = entry.request;
  line["time"] = time;
  line["status"] = 200;
  line["file"] = entry.file;
  line["size"] = entry.size;
  line["sha256"] = entry.sha256;
  return line.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}

}  // namespace tolvarent

// Files for tests: reading a whole file, and a fresh directory of a test's
// own that is gone again when the test ends.
#pragma once

#include <filesystem>
#include <string>

namespace tolvarent::testing {

// The whole content of a file; empty when it cannot be read.
std::string slurp(const std::filesystem::path& path);

// A new, empty directory under the system's temporary directory, named
// after `prefix` and made unique by mkdtemp. The destructor removes it with
// everything in it, ignoring errors. path() is empty when it could not be
// made.
class TempDir {
 public:
  explicit TempDir(const std::string& prefix);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

}  // namespace tolvarent::testing

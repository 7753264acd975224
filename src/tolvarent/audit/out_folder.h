// The audit's output folder, reached through its own descriptor: every
// file is made, renamed and removed by its plain name inside it, never
// through a symbolic link, so nothing outside the folder is written or
// removed whatever is planted in it.
#pragma once

#include <memory>
#include <string>

#include "tolvarent/audit/staging.h"
#include "tolvarent/common/error.h"
#include "tolvarent/output/disk.h"

namespace tolvarent {

// Paths are `dir + "/" + NAME` with NAME a plain name (no "/", not "." or
// ".."); any other path fails, naming it.
class OutFolder final : public Disk, public FileMover {
 public:
  // Makes the folder `dir` when it is missing (its parent must exist) and
  // opens it; `dir` itself may be named by a link. Fails naming `dir` and
  // the system's reason, or "a file of that name is in the way".
  static Result<std::unique_ptr<OutFolder>> open(const std::string& dir);
  ~OutFolder() override;
  OutFolder(const OutFolder&) = delete;
  OutFolder& operator=(const OutFolder&) = delete;

  // A new NAME is made with O_CREAT | O_EXCL | O_NOFOLLOW (fails when
  // anything is there); a device, pipe or socket there is opened for
  // writing as it is, without waiting for a pipe's reader (no reader
  // fails). A regular file or link there fails: such names are staged and
  // renamed, or refused (StagingDisk::prepare).
  Result<std::unique_ptr<Sink>> create(const std::string& path) override;
  bool sameFile(const std::string& a, const std::string& b) override { return a == b; }

  Result<void> rename(const std::string& from, const std::string& to) override;
  // Removes NAME when it is a regular file; leaves anything else.
  void remove(const std::string& path) override;
  Result<Target> inspect(const std::string& path) override;

 private:
  OutFolder(std::string dir, int fd) : dir_(std::move(dir)), fd_(fd) {}
  Result<std::string> nameOf(const std::string& path) const;

  std::string dir_;
  int fd_;
};

}  // namespace tolvarent

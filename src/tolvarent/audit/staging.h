// The audit's output files, all or none of each: every file is written
// under a temporary name beside its own, through a buffer, and renamed into
// place only once every file of the audit is whole.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tolvarent/common/error.h"
#include "tolvarent/output/disk.h"

namespace tolvarent {

// Puts finished files in place, or takes them away.
class FileMover {
 public:
  virtual ~FileMover() = default;
  // Renames `from` to `to`, replacing `to` at once (rename(2)); the error
  // names both and the system's reason.
  virtual Result<void> rename(const std::string& from, const std::string& to) = 0;
  // Removes `path` if it is there; nothing is reported.
  virtual void remove(const std::string& path) = 0;
};

class RealFileMover final : public FileMover {
 public:
  Result<void> rename(const std::string& from, const std::string& to) override;
  void remove(const std::string& path) override;
};

// The temporary name of the file at `path`: `path` + ".part".
std::string stagedName(const std::string& path);

// A Disk for files that must appear whole or not at all. create(path) makes
// stagedName(path) on `disk`; its Sink gathers up to 1 MiB before each write
// to it, so a failed write may lose lines the sink already took: nothing
// staged is worth keeping once one write failed.
class StagingDisk final : public Disk {
 public:
  StagingDisk(Disk& disk, FileMover& mover) : disk_(disk), mover_(mover) {}
  ~StagingDisk() override;

  Result<std::unique_ptr<Sink>> create(const std::string& path) override;
  bool sameFile(const std::string& a, const std::string& b) override;

  // The first write or close of a staged file that failed, as
  // "PATH: REASON" (PATH the file's own name); nullopt while none did.
  std::optional<std::string> failure() const;

  // Renames every staged file into place, in the order they were created,
  // once each was closed and none failed; stops at the first rename that
  // fails and returns its error. The files already renamed stay in place,
  // whole.
  Result<void> publish();

  // Removes every staged file not yet renamed.
  void discard();

  struct Staged {
    std::string path;
    bool closed = false;
    bool published = false;
    std::optional<std::string> failure;
  };

 private:
  Disk& disk_;
  FileMover& mover_;
  std::vector<std::unique_ptr<Staged>> staged_;
};

}  // namespace tolvarent

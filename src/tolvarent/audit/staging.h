// The audit's output files, all or none of each: every file is written
// under a temporary name beside its own, through a buffer, and renamed into
// place only once every file of the audit is whole. A device, pipe or
// socket is written to as it is, never renamed over; a link is refused.
#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tolvarent/common/error.h"
#include "tolvarent/output/disk.h"

namespace tolvarent {

// What is at an output's path.
enum class Target {
  kNew,      // nothing
  kRegular,  // a regular file
  kSpecial,  // a device, pipe or socket
};

// Puts finished files in place, or takes them away.
class FileMover {
 public:
  virtual ~FileMover() = default;
  // What is at `path`, never following a link. Fails naming `path` for a
  // symbolic link, a directory, or what cannot be looked at.
  virtual Result<Target> inspect(const std::string& path) = 0;
  // Renames `from` to `to`, replacing `to` at once (rename(2)); the error
  // names both and the system's reason.
  virtual Result<void> rename(const std::string& from, const std::string& to) = 0;
  // Removes `path` if it is there; nothing is reported.
  virtual void remove(const std::string& path) = 0;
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

  // Looks at every path and its staged name before anything is written:
  // fails, naming it, when one is a link or directory (inspect) or a staged
  // name is a device, pipe or socket; then removes the staged names left
  // regular files by an audit that was stopped. A path that is a device,
  // pipe or socket is then created as it is (written to, not staged).
  Result<void> prepare(const std::vector<std::string>& paths);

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

  // Removes every staged file not yet renamed (a file written to directly
  // stays as it is).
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
  std::set<std::string> direct_;
};

}  // namespace tolvarent

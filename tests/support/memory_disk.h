// Test doubles for the output side: files and standard output in memory,
// each able to fail on cue the way a full disk does.
#pragma once

#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tolvarent/output/disk.h"

namespace tolvarent::testing {

// One file's content and its failure cues.
struct MemoryFile {
  std::vector<std::string> writes;  // each write taken, whole
  int attempts = 0;                 // writes asked for, taken or not
  // After this many writes are taken, every write fails with `reason`.
  int writesLeft = std::numeric_limits<int>::max();
  std::string reason;
  std::string closeError;  // what closing it reports, if anything
  bool closed = false;

  std::string text() const;
};

// Writes into a MemoryFile, which must outlive it.
class MemoryFileSink final : public Sink {
 public:
  explicit MemoryFileSink(MemoryFile& file) : file_(file) {}
  Result<void> write(std::string_view text) override;
  Result<void> close() override;

 private:
  MemoryFile& file_;
};

// Files in memory by path. Creating a file empties it and keeps its cues.
class MemoryDisk final : public Disk {
 public:
  Result<std::unique_ptr<Sink>> create(const std::string& path) override;
  bool sameFile(const std::string& a, const std::string& b) override;

  std::map<std::string, MemoryFile> files;                // by path
  std::map<std::string, std::string> refuse;              // path -> reason creation fails
  std::set<std::pair<std::string, std::string>> aliases;  // pairs that name one file
};

// Standard output in memory; from `failWith` on, every write fails.
class StringSink final : public Sink {
 public:
  Result<void> write(std::string_view text) override;
  Result<void> close() override { return {}; }
  const std::string& str() const { return text_; }

  std::optional<std::string> failWith;

 private:
  std::string text_;
};

}  // namespace tolvarent::testing

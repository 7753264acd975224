// One output file of a run (the result file or the trade file), written a
// whole line at a time so that a killed run leaves only whole lines.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tolvarent/common/error.h"

namespace tolvarent {

class OutputFile {
 public:
  // Makes or truncates the file at `path` (mode 0666 less the umask), or
  // returns an error naming the operation, the path and the system's
  // reason. Never creates a directory.
  static Result<std::unique_ptr<OutputFile>> create(const std::string& path);
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Hands one whole line to the kernel in a single write(2) call, with no
  // buffering. A nullopt line (a record that could not be encoded) writes
  // nothing. The first failed write silences the file for the rest of the
  // run; nothing is reported.
  void write(const std::optional<std::string>& line);
  // Whether a write has failed.
  bool failed() const { return failed_; }
  // Closes the file now; errors are ignored. Also done by the destructor.
  void close();

 private:
  explicit OutputFile(int fd) : fd_(fd) {}
  bool writeAll(std::string_view data);

  int fd_;
  bool failed_ = false;
};

}  // namespace tolvarent

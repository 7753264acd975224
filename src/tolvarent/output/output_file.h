// The writer of one output file of a run (the result file or the trade
// file): it writes each record's line whole and keeps count of the records
// it could not write, and why, for the report at the end of the run.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "tolvarent/output/disk.h"

namespace tolvarent {

class OutputFile {
 public:
  // `name` tells the file apart in the report, e.g. `result file "x.jsonl"`.
  OutputFile(std::string name, std::unique_ptr<Sink> sink)
      : name_(std::move(name)), sink_(std::move(sink)) {}

  // Hands one record's line to the file in one call, with no buffering, so
  // a killed run leaves only whole lines; nullopt stands for a record that
  // could not be encoded (a number that is not finite) and is counted apart.
  // The first failed write silences the file for the rest of the run; the
  // file itself ends in a whole line (see Sink), and every record offered
  // from then on is counted as lost. Nothing is reported here.
  void write(const std::optional<std::string>& line);

  // Closes the file; nothing is written after. A file that reports an error
  // when it is closed may have lost lines already written: that is counted
  // for the report too.
  void close();

  // One line for standard error per cause of loss, each ending in "\n"; for
  // example, two causes:
  //
  //   tolvarent: result file "x.jsonl": 3 records not written: they hold a
  //     number that is not finite
  //   tolvarent: result file "x.jsonl": 185 records not written: No space
  //     left on device
  //
  // (each a single line; wrapped here). Empty when every record was written.
  std::string lossReport() const;

 private:
  std::string name_;
  std::unique_ptr<Sink> sink_;
  std::optional<std::string> failure_;  // the reason of the first failed write
  int64_t lost_ = 0;                    // records not written since then
  int64_t unencodable_ = 0;
  std::optional<std::string> closeFailure_;
};

}  // namespace tolvarent

/*
 * Counts records that never reach the sink and words the loss for the user. write reports nothing
 * back: a nullopt line counts as unencodable. After the first sink error, every later line counts
 * as lost without another write attempt, and that first error's text is kept for the report.
 */
#include "tolvarent/main/output_file.h"

namespace tolvarent {
namespace {

std::string records(int64_t n) { return std::to_string(n) + (n == 1 ? " record" : " records"); }

}  // namespace

void OutputFile::write(const std::optional<std::string>& line) {
  if (!line) {
    unencodable_++;
    return;
  }
  if (failure_) {
    lost_++;
    return;
  }
  Result<void> written = sink_->write(*line);
  if (!written) {
    failure_ = written.error().text;
    lost_++;
  }
}

// Returns an empty string when nothing was lost; otherwise one line per kind of loss, such as
// "tolvarent: sweep.jsonl: 2 records not written: they hold a number that is not finite".
std::string OutputFile::lossReport() const {
  std::string report;
  if (unencodable_ > 0) {
    report += "tolvarent: " + name_ + ": " + records(unencodable_) +
              " not written: " + (unencodable_ == 1 ? "it holds" : "they hold") +
              " a number that is not finite\n";
  }
  if (lost_ > 0) {
    report += "tolvarent: " + name_ + ": " + records(lost_) + " not written: " + *failure_ + "\n";
  }
  return report;
}

}  // namespace tolvarent

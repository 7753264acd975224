/*
 * Counts the two kinds of loss apart while lines go out. A nullopt line counts as unencodable. A
 * line offered after a failure or after close counts as lost, and the first reason is kept.
 * lossReport turns the counts into stderr lines.
 */
#include "tolvarent/output/output_file.h"

namespace tolvarent {
namespace {

// Picks the noun form: records(1) is "1 record", records(3) is "3 records".
std::string records(int64_t n) { return std::to_string(n) + (n == 1 ? " record" : " records"); }

}  // namespace

void OutputFile::write(const std::optional<std::string>& line) {
  if (!line) {
    unencodable_++;
    return;
  }
  // A null sink means close already ran. That case gets its own reason, so lossReport always has
  // text to pair with lost_.
  if (failure_ || !sink_) {
    lost_++;
    if (!failure_) failure_ = "written after the file was closed";
    return;
  }
  Result<void> written = sink_->write(*line);
  // Only the first failure sets failure_, because every later write returns at the check above
  // without reaching the sink.
  if (!written) {
    failure_ = written.error().text;
    lost_++;
  }
}

void OutputFile::close() {
  if (!sink_) return;
  Result<void> closed = sink_->close();
  if (!closed) closeFailure_ = closed.error().text;
  // Dropping the sink makes a second close do nothing and routes later writes to the lost count.
  sink_.reset();
}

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
  if (closeFailure_) {
    report += "tolvarent: " + name_ +
              ": closing failed, written lines may be lost: " + *closeFailure_ + "\n";
  }
  return report;
}

}  // namespace tolvarent

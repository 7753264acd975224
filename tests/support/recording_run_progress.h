// Test double for RunProgress: what the sweep tells its watcher, one event
// per line. A clear() is logged "clear late" when `anythingShown` says the
// summary or a message was already out by then, since the status line must
// be gone before either is written.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tolvarent/common/run_progress.h"

namespace tolvarent::testing {

class RecordingRunProgress final : public RunProgress {
 public:
  explicit RecordingRunProgress(std::function<bool()> anythingShown)
      : anythingShown_(std::move(anythingShown)) {}

  void listing() override { events.push_back("listing"); }
  void sweepStarted(int64_t instruments, int64_t downloads) override {
    events.push_back("sweep " + std::to_string(instruments) + " " + std::to_string(downloads));
  }
  void downloadStarted(int64_t ordinal, std::string_view inst, std::string_view interval) override {
    events.push_back("start " + std::to_string(ordinal) + " " + std::string(inst) + " " +
                     std::string(interval));
  }
  void downloadFinished(bool failed) override { events.push_back(failed ? "failed" : "done"); }
  void clear() override { events.push_back(anythingShown_() ? "clear late" : "clear"); }

  std::vector<std::string> events;

 private:
  std::function<bool()> anythingShown_;
};

}  // namespace tolvarent::testing

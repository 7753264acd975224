// A run you can watch: one status line on a terminal, redrawn in place.
//
// The driver reports where the sweep stands (RunProgress); the exchange
// client reports retries and the passing of time (ProgressObserver). A
// StatusLine turns that into one line on the terminal, at most four times a
// second, showing the instrument and bar size being fetched, downloads done
// of the total, failures, elapsed time and an estimate of the time left, and
// during a retry the attempt, the pause and the last error, shortened.
//
// Text that comes from the exchange (identifiers, error texts) is shown with
// control bytes and invalid UTF-8 escaped, so it cannot drive the terminal.
// The line never grows past the terminal's width, so redrawing it with a
// carriage return always overwrites it whole.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "tolvarent/common/clock.h"
#include "tolvarent/common/run_progress.h"
#include "tolvarent/console/terminal.h"

namespace tolvarent {

class StatusLine final : public RunProgress {
 public:
  // Elapsed time counts from construction. `terminal` and `clock` must
  // outlive the line.
  StatusLine(Terminal& terminal, MonotonicClock& clock);

  void listing() override;
  void sweepStarted(int64_t instruments, int64_t downloads) override;
  void downloadStarted(int64_t ordinal, std::string_view inst, std::string_view interval) override;
  void downloadFinished(bool failed) override;
  void retrying(int failedAttempt, int attempts, std::chrono::nanoseconds pause,
                std::string_view error) override;
  void tick() override;
  void clear() override;

  // The text of the line as it stands now, before it is fitted to the
  // terminal's width.
  std::string text() const;

 private:
  struct Retry {
    int nextAttempt = 0;  // 0: no retry going on
    int attempts = 0;
    std::chrono::nanoseconds pause{};
    std::string error;
  };

  void redrawIfDue();
  std::string whereText() const;
  std::string countsText() const;
  std::string retryText() const;

  Terminal& terminal_;
  MonotonicClock& clock_;
  std::chrono::steady_clock::time_point started_;
  std::chrono::steady_clock::time_point sweepStarted_;
  std::chrono::steady_clock::time_point lastDraw_;
  bool drawn_ = false;
  bool cleared_ = false;
  bool sweeping_ = false;
  int64_t instruments_ = 0;
  int64_t downloads_ = 0;
  int64_t done_ = 0;
  int64_t failed_ = 0;
  int64_t ordinal_ = 0;
  std::string inst_;
  std::string interval_;
  Retry retry_;
};

// The terminal cells one character takes: two for a wide or full-width one,
// none for a combining mark, one otherwise (the C library's UTF-8 table).
int cellsOf(char32_t codePoint);

// `text` cut to at most `cells` terminal cells (see cellsOf), ending in
// "..." when cut; a combining mark stays with its character.
std::string fitToCells(std::string_view text, int cells);

}  // namespace tolvarent

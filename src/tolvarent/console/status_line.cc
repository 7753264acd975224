#include "tolvarent/console/status_line.h"

#include <locale.h>

#include <cstdio>
#include <cwchar>
#include <optional>
#include <utility>
#include <vector>

#include "tolvarent/common/safe_text.h"
#include "tolvarent/common/utf8.h"

namespace tolvarent {
namespace {

using std::chrono::steady_clock;

constexpr auto kRedrawEvery = std::chrono::milliseconds(250);
constexpr int kErrorCells = 60;
constexpr std::string_view kClearLine = "\r\x1b[K";

std::string clockText(steady_clock::duration d) {
  const auto total = std::chrono::duration_cast<std::chrono::seconds>(d).count();
  const long long s = total < 0 ? 0 : total;
  char buf[32];
  if (s >= 3600) {
    std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
  } else {
    std::snprintf(buf, sizeof buf, "%lld:%02lld", s / 60, s % 60);
  }
  return buf;
}

std::string secondsText(std::chrono::nanoseconds d) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1fs", std::chrono::duration<double>(d).count());
  return buf;
}

}  // namespace

int cellsOf(char32_t codePoint) {
  // The C library's table of the UTF-8 locale, set for this call only: the
  // program itself keeps the "C" locale.
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  if (codePoint < 0x80 || utf8 == static_cast<locale_t>(nullptr)) return 1;
  const locale_t before = uselocale(utf8);
  const int width = wcwidth(static_cast<wchar_t>(codePoint));
  uselocale(before);
  return width < 0 ? 1 : width;
}

std::string fitToCells(std::string_view text, int cells) {
  constexpr std::string_view kMark = "...";
  const auto limit = static_cast<size_t>(cells < 0 ? 0 : cells);
  // Each character with its width, in order (an ill-formed byte: one cell).
  std::vector<std::pair<size_t, int>> ends;  // end offset, cells
  size_t total = 0;
  for (size_t at = 0; at < text.size();) {
    const std::optional<Utf8Char> c = decodeUtf8(text.substr(at));
    const int width = c ? cellsOf(c->codePoint) : 1;
    at += c ? c->length : 1;
    ends.emplace_back(at, width);
    total += static_cast<size_t>(width);
  }
  if (total <= limit) return std::string(text);
  if (limit <= kMark.size()) return std::string(kMark.substr(0, limit));
  const size_t keep = limit - kMark.size();  // cells kept before the mark
  size_t used = 0;
  size_t end = 0;
  for (const auto& [charEnd, width] : ends) {
    if (used + static_cast<size_t>(width) > keep) break;
    used += static_cast<size_t>(width);
    end = charEnd;
  }
  return std::string(text.substr(0, end)) + std::string(kMark);
}

StatusLine::StatusLine(Terminal& terminal, MonotonicClock& clock)
    : terminal_(terminal), clock_(clock), started_(clock.now()) {}

void StatusLine::listing() {
  retry_ = {};
  redrawIfDue();
}

void StatusLine::sweepStarted(int64_t instruments, int64_t downloads) {
  sweeping_ = true;
  instruments_ = instruments;
  downloads_ = downloads;
  sweepStarted_ = clock_.now();
  redrawIfDue();
}

void StatusLine::downloadStarted(int64_t ordinal, std::string_view inst,
                                 std::string_view interval) {
  ordinal_ = ordinal;
  inst_ = escapeHidden(inst);
  interval_ = escapeHidden(interval);
  retry_ = {};
  redrawIfDue();
}

void StatusLine::downloadFinished(bool failed) {
  ++done_;
  if (failed) ++failed_;
  retry_ = {};
  redrawIfDue();
}

void StatusLine::retrying(int failedAttempt, int attempts, std::chrono::nanoseconds pause,
                          std::string_view error) {
  retry_ = {failedAttempt + 1, attempts, pause, fitToCells(escapeHidden(error), kErrorCells)};
  redrawIfDue();
}

void StatusLine::tick() { redrawIfDue(); }

void StatusLine::clear() {
  if (drawn_ && !cleared_) terminal_.write(kClearLine);
  cleared_ = true;
}

std::string StatusLine::text() const {
  const auto now = clock_.now();
  // A retry goes right after what is being fetched, so that a narrow
  // terminal cuts the counts rather than the reason for the wait.
  std::string line = sweeping_ ? whereText() : "fetching the instrument list";
  line += retryText();
  if (sweeping_) line += countsText();
  line += " | " + clockText(now - started_) + " elapsed";
  if (sweeping_) {
    line += " | ETA ";
    if (done_ == 0 || now <= sweepStarted_) {
      line += "--";
    } else {
      const auto pace = (now - sweepStarted_) / done_;
      line += clockText(pace * (downloads_ - done_));
    }
  }
  return line;
}

std::string StatusLine::whereText() const {
  std::string line = "[" + std::to_string(ordinal_) + "/" + std::to_string(instruments_) + "]";
  if (!inst_.empty()) line += " " + inst_ + " " + interval_;
  return line;
}

std::string StatusLine::countsText() const {
  return " | " + std::to_string(done_) + "/" + std::to_string(downloads_) + " downloads | " +
         std::to_string(failed_) + " failed";
}

std::string StatusLine::retryText() const {
  if (retry_.nextAttempt == 0) return "";
  if (retry_.nextAttempt > retry_.attempts) {
    return " | gave up after " + std::to_string(retry_.attempts) + " attempts, pausing " +
           secondsText(retry_.pause) + ": " + retry_.error;
  }
  return " | retry " + std::to_string(retry_.nextAttempt) + "/" + std::to_string(retry_.attempts) +
         " after " + secondsText(retry_.pause) + " pause: " + retry_.error;
}

void StatusLine::redrawIfDue() {
  if (cleared_) return;
  const auto now = clock_.now();
  if (drawn_ && now - lastDraw_ < kRedrawEvery) return;
  const int width = terminal_.columns();
  // One cell short of the width: a line that fills the last column makes
  // some terminals wrap, and the carriage return would then miss its start.
  terminal_.write(std::string(kClearLine) + fitToCells(text(), width - 1));
  lastDraw_ = now;
  drawn_ = true;
}

}  // namespace tolvarent

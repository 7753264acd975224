/*
 * Keeps one progress line on a terminal that rewrites itself in place. Each event method records
 * sweep, download or retry state and then calls redrawIfDue. redrawIfDue draws at most once per
 * 250 ms, builds the line with text() and cuts it to the terminal width. Once clear() has run,
 * nothing is drawn again. visibleText and fitToCells turn outside text into printable, bounded
 * pieces before it joins the line.
 */
#include "tolvarent/main/status_line.h"

#include <cstdio>

namespace tolvarent {
namespace {

using std::chrono::steady_clock;

constexpr auto kRedrawEvery = std::chrono::milliseconds(250);
// Retry error text is cut to this many code points before it is stored, so one long error cannot
// crowd out the rest of the line.
constexpr int kErrorCells = 60;
constexpr std::string_view kClearLine = "\r\x1b[K";

// Length of the well-formed UTF-8 sequence at the start of `s`, or 0.
size_t utf8SequenceLength(std::string_view s) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char b0 = byte(0);
  size_t n = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  // C0 and C1 can only begin overlong two-byte forms, and lead bytes above F4 encode values past
  // U+10FFFF, so both kinds return 0.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    n = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    n = 3;
    if (b0 == 0xE0) lo = 0xA0;  // no overlong forms
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    n = 4;
    if (b0 == 0xF0) lo = 0x90;  // no overlong forms
    if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  // The size is checked before any byte past the first is read, so a sequence cut off at the end
  // returns 0. For example, E2 82 with nothing after it needs 3 bytes but has 2.
  if (s.size() < n || byte(1) < lo || byte(1) > hi) return 0;
  for (size_t i = 2; i < n; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  }
  return n;
}

// Negative durations are shown as 0. Under an hour the form is m:ss, for example 125 s gives
// "2:05"; from an hour on it is h:mm:ss, for example 3725 s gives "1:02:05".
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

// Each ASCII control byte, each DEL and each byte that does not start a well-formed UTF-8 sequence
// becomes a four-character \xNN escape, and the scan moves on by one byte. A byte FF therefore
// gives "\xff". buf[5] holds those four characters plus the NUL.
std::string visibleText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const auto b = static_cast<unsigned char>(text[0]);
    size_t n = b < 0x80 ? 1 : utf8SequenceLength(text);
    if (b < 0x20 || b == 0x7F || n == 0) {
      char buf[5];
      std::snprintf(buf, sizeof buf, "\\x%02x", b);
      out += buf;
      n = 1;
    } else {
      out.append(text.substr(0, n));
    }
    text.remove_prefix(n);
  }
  return out;
}

// One cell is counted per code point, meaning every byte that is not a 10xxxxxx continuation byte.
// With 10 code points and cells = 6, 3 code points are kept and "..." is added. With cells = 2 the
// result is just "..".
std::string fitToCells(std::string_view text, int cells) {
  constexpr std::string_view kMark = "...";
  const auto isLead = [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; };
  const auto limit = static_cast<size_t>(cells < 0 ? 0 : cells);
  size_t count = 0;
  for (char c : text) count += isLead(c);
  if (count <= limit) return std::string(text);
  if (limit <= kMark.size()) return std::string(kMark.substr(0, limit));
  const size_t keep = limit - kMark.size();  // code points kept before the mark
  size_t end = 0;
  // The loop stops at the first byte of code point number keep, so the cut never splits a
  // sequence. Because count > limit, that code point always exists.
  for (size_t seen = 0; end < text.size(); ++end) {
    if (isLead(text[end]) && seen++ == keep) break;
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
  inst_ = visibleText(inst);
  interval_ = visibleText(interval);
  retry_ = {};
  redrawIfDue();
}

void StatusLine::downloadFinished(bool failed) {
  // Failed downloads count toward done_ as well, so the ETA covers every attempt, not just
  // successful ones.
  ++done_;
  if (failed) ++failed_;
  retry_ = {};
  redrawIfDue();
}

void StatusLine::retrying(int failedAttempt, int attempts, std::chrono::nanoseconds pause,
                          std::string_view error) {
  // The attempt shown is the one that comes next, so a failure on attempt 1 of 3 displays "retry
  // 2/3".
  retry_ = {failedAttempt + 1, attempts, pause, fitToCells(visibleText(error), kErrorCells)};
  redrawIfDue();
}

void StatusLine::tick() { redrawIfDue(); }

void StatusLine::clear() {
  // The line is erased only if it was drawn and has not already been cleared.
  if (drawn_ && !cleared_) terminal_.write(kClearLine);
  cleared_ = true;
}

std::string StatusLine::text() const {
  const auto now = clock_.now();
  std::string line = sweeping_ ? sweepText() : "fetching the instrument list";
  line += " | " + clockText(now - started_) + " elapsed";
  if (sweeping_) {
    line += " | ETA ";
    // This guard avoids dividing by zero done_. Example: 40 s since the sweep started with 4 of 10
    // downloads done gives a pace of 10 s per download and an ETA of 60 s, shown as "1:00".
    if (done_ == 0 || now <= sweepStarted_) {
      line += "--";
    } else {
      const auto pace = (now - sweepStarted_) / done_;
      line += clockText(pace * (downloads_ - done_));
    }
  }
  return line + retryText();
}

std::string StatusLine::sweepText() const {
  std::string line = "[" + std::to_string(ordinal_) + "/" + std::to_string(instruments_) + "]";
  if (!inst_.empty()) line += " " + inst_ + " " + interval_;
  line += " | " + std::to_string(done_) + "/" + std::to_string(downloads_) + " downloads";
  line += " | " + std::to_string(failed_) + " failed";
  return line;
}

std::string StatusLine::retryText() const {
  if (retry_.nextAttempt == 0) return "";
  // A next attempt beyond the allowed count means the last attempt has failed, so the pause is the
  // one taken after giving up.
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
  // The first draw always happens. After that, events that arrive within 250 ms of the last draw
  // show up only on a later call, and tick() lets the caller make that call.
  if (drawn_ && now - lastDraw_ < kRedrawEvery) return;
  const int width = terminal_.columns();
  // One cell short of the width: a line that fills the last column makes
  // some terminals wrap, and the carriage return would then miss its start.
  terminal_.write(std::string(kClearLine) + fitToCells(text(), width - 1));
  lastDraw_ = now;
  drawn_ = true;
}

}  // namespace tolvarent

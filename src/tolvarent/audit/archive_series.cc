#include "tolvarent/audit/archive_series.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>

#include "tolvarent/exchange/candles.h"
#include "tolvarent/exchange/envelopes.h"
#include "tolvarent/exchange/http_client.h"
#include "tolvarent/exchange/instruments.h"

namespace tolvarent {
namespace {

constexpr std::size_t kConfirmField = 8;
constexpr std::size_t kVolumeField = 5;

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The percent-escapes of a query value undone; nullopt for a broken one.
std::optional<std::string> unescape(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    if (i + 2 >= s.size()) return std::nullopt;
    const int hi = hexValue(s[i + 1]);
    const int lo = hexValue(s[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

// The replay as the program's HTTP client: every request answered as the
// replay answers it, whether the archive holds it noted.
class ReplayClient final : public HttpClient {
 public:
  explicit ReplayClient(const Archive& archive) : archive_(archive) {}
  Result<HttpReply> get(const HttpGet& request) override {
    missed_ = missed_ || !archive_.replies.contains(request.url);
    const ArchiveReply r = archiveReply(archive_, request.url);
    return HttpReply{r.status, r.body};
  }
  bool missed() const { return missed_; }

 private:
  const Archive& archive_;
  bool missed_ = false;
};

bool unconfirmed(const std::vector<std::string>& row) {
  return row.size() > kConfirmField && row[kConfirmField] == "0";
}

// A row the program drops for its volume alone: with a volume of 0 in its
// place it would read.
bool unreadVolume(const std::vector<std::string>& row) {
  if (row.size() <= kVolumeField || parseCandle(row)) return false;
  std::vector<std::string> zeroed = row;
  zeroed[kVolumeField].assign(1, '0');
  return parseCandle(zeroed).has_value();
}

}  // namespace

std::vector<std::string> archivedInstruments(const Archive& archive) {
  // The request up to its first value, the instrument's.
  const std::string any = candlesURL("", "", "", kCandleLimit);
  const std::string_view head = std::string_view(any).substr(0, any.find('=') + 1);
  std::vector<std::string> found;
  for (const auto& [target, body] : archive.replies) {
    if (!target.starts_with(head)) continue;
    const std::string_view rest = std::string_view(target).substr(head.size());
    const std::optional<std::string> inst = unescape(rest.substr(0, rest.find('&')));
    if (!inst) continue;
    // Only the program's own requests: the same text, byte for byte.
    const bool programs =
        std::any_of(kIntervals.begin(), kIntervals.end(), [&](const Interval& iv) {
          return candlesURL("", *inst, std::string(iv.bar), kCandleLimit) == target;
        });
    if (programs) found.push_back(*inst);
  }
  std::sort(found.begin(), found.end());
  found.erase(std::unique(found.begin(), found.end()), found.end());
  return found;
}

std::optional<Result<std::vector<Instrument>>> archivedInstrumentList(const Archive& archive) {
  ReplayClient client(archive);
  NoPause noPause;
  ProgressObserver quiet;
  Result<std::vector<Instrument>> list = fetchInstruments(client, "", noPause, quiet);
  if (client.missed()) return std::nullopt;
  return list;
}

ArchivedSeries readSeries(const Archive& archive, const std::string& inst, const Interval& iv) {
  const ArchiveReply stored =
      archiveReply(archive, candlesURL("", inst, std::string(iv.bar), kCandleLimit));
  // A download tries a failed reply three times; the replay serves the same
  // body each time and a failed read changes nothing, so one read decides.
  CandleResp resp;
  ArchivedSeries out;
  if (Result<void> read = readCandleReply(HttpReply{stored.status, stored.body}, resp); !read) {
    out.replyError = read.error().text;
    return out;
  }
  if (resp.Data.size() > static_cast<std::size_t>(kCandleLimit)) {
    out.beyondLimit = static_cast<int64_t>(resp.Data.size()) - kCandleLimit;
    resp.Data.resize(static_cast<std::size_t>(kCandleLimit));
  }
  out.unreadVolumes = std::count_if(resp.Data.begin(), resp.Data.end(), unreadVolume);
  std::optional<int64_t> newest;
  for (const std::vector<std::string>& row : resp.Data) {
    if (std::optional<Candle> c = parseCandle(row)) {
      newest = std::max(newest.value_or(c->OpenTime), c->OpenTime);
    }
  }
  out.candles = candlesFromRows(resp.Data);
  auto forming = [&newest](const std::vector<std::string>& row) {
    if (!unconfirmed(row)) return false;
    const std::optional<Candle> c = parseCandle(row);
    return c && c->OpenTime == newest;
  };
  out.formingLast = std::any_of(resp.Data.begin(), resp.Data.end(), forming);
  if (!out.formingLast) {
    out.closed = out.candles;
    return out;
  }
  std::erase_if(resp.Data, forming);
  out.closed = candlesFromRows(resp.Data);
  return out;
}

}  // namespace tolvarent

#include "tolvarent/exchange/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <new>
#include <string>
#include <string_view>
#include <utility>

namespace tolvarent {
namespace {

constexpr long kMaxRedirects = 5;

// libcurl's limit for a whole transfer, where 0 means none; a limit is never
// cut short by rounding.
long timeoutMillis(std::chrono::nanoseconds timeout) {
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(timeout).count();
  return static_cast<long>(std::max<int64_t>(ms, 0));
}

bool is2xx(long status) { return status >= 200 && status <= 299; }

long statusOf(CURL* easy) {
  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

// Failures that can end a transfer while the body is being read.
bool isReadFailure(CURLcode rc) {
  return rc == CURLE_PARTIAL_FILE || rc == CURLE_RECV_ERROR || rc == CURLE_OPERATION_TIMEDOUT ||
         rc == CURLE_HTTP2_STREAM || rc == CURLE_BAD_CONTENT_ENCODING;
}

// The state of one request, shared with libcurl's callbacks.
struct Transfer {
  CURL* easy;
  std::optional<std::size_t> errorBodyLimit;
  std::string body;
  bool headersDone = false;  // the latest response's headers are complete
  bool hasLocation = false;  // the latest response names a redirect target
  bool cut = false;          // stopped on purpose at errorBodyLimit
  bool tooLarge = false;     // stopped on purpose at kMaxReplyBody
  bool outOfMemory = false;
};

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) ==
                  std::tolower(static_cast<unsigned char>(b));
         });
}

size_t onHeader(char* line, size_t, size_t n, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::string_view text(line, n);
  if (text.starts_with("HTTP/")) t.headersDone = t.hasLocation = false;
  if (startsWithNoCase(text, "location:")) t.hasLocation = true;
  if (text == "\r\n" || text == "\n") t.headersDone = true;
  return n;
}

// Whether a transfer that failed still gave what a caller with an error body
// limit wants: the start of the final reply's body, the reply being a
// failure, not a redirect libcurl was about to follow.
bool isShortenedFailureReply(const Transfer& t, CURLcode rc, long status) {
  const bool redirect = status >= 300 && status <= 399 && t.hasLocation;
  return t.errorBodyLimit && t.headersDone && !is2xx(status) && !redirect &&
         (t.cut || isReadFailure(rc));
}

// Room for the whole body at once when the reply says how long it is
// (uncompressed and within the cap), instead of growing it piece by piece.
void reserveAnnounced(Transfer& t) {
  curl_off_t length = -1;
  if (curl_easy_getinfo(t.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK) return;
  if (length > 0 && static_cast<std::size_t>(length) <= kMaxReplyBody) {
    t.body.reserve(static_cast<std::size_t>(length));
  }
}

size_t onBody(char* data, size_t, size_t n, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  std::size_t take = n;
  if (t.errorBodyLimit && !is2xx(statusOf(t.easy))) {
    take = std::min(n, *t.errorBodyLimit - std::min(*t.errorBodyLimit, t.body.size()));
  }
  if (take > kMaxReplyBody - t.body.size()) {
    t.tooLarge = true;
    return 0;  // makes libcurl stop reading this reply
  }
  try {
    if (t.body.empty()) reserveAnnounced(t);
    t.body.append(data, take);
  } catch (const std::bad_alloc&) {
    t.outOfMemory = true;
    return 0;
  }
  if (take < n) {
    t.cut = true;
    return 0;  // makes libcurl stop reading this reply
  }
  return n;
}

// libcurl calls this often while a transfer is under way, also while it
// waits; an exception must not cross libcurl's C frames.
int onTransferProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  try {
    static_cast<ProgressObserver*>(user)->tick();
  } catch (...) {
  }
  return 0;
}

class CurlHttpClient final : public HttpClient {
 public:
  CurlHttpClient(std::chrono::nanoseconds timeout, ProgressObserver& progress)
      : easy_(curl_easy_init()), timeout_(timeout) {
    if (!easy_) return;
    curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy_, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(easy_, CURLOPT_USERAGENT, kUserAgent);
    curl_easy_setopt(easy_, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy_, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl_easy_setopt(easy_, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, errorBuffer_);
    curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(easy_, CURLOPT_XFERINFOFUNCTION, onTransferProgress);
    curl_easy_setopt(easy_, CURLOPT_XFERINFODATA, &progress);
    curl_easy_setopt(easy_, CURLOPT_NOPROGRESS, 0L);
  }

  ~CurlHttpClient() override { curl_easy_cleanup(easy_); }

  CurlHttpClient(const CurlHttpClient&) = delete;
  CurlHttpClient& operator=(const CurlHttpClient&) = delete;

  Result<HttpReply> get(const HttpGet& request) override {
    if (!easy_) return failure(request, "cannot create a libcurl handle");
    Transfer t{easy_, request.errorBodyLimit, {}};
    curl_easy_setopt(easy_, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(easy_, CURLOPT_TIMEOUT_MS, timeoutMillis(request.timeout.value_or(timeout_)));
    curl_easy_setopt(easy_, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(easy_, CURLOPT_WRITEDATA, &t);
    errorBuffer_[0] = '\0';
    const CURLcode rc = curl_easy_perform(easy_);
    const long status = statusOf(easy_);
    if (rc == CURLE_OK || isShortenedFailureReply(t, rc, status)) {
      return HttpReply{static_cast<int>(status), std::move(t.body)};
    }
    if (t.tooLarge) return failure(request, "reply body larger than 32 MiB");
    if (t.outOfMemory) return failure(request, "out of memory reading the body");
    return failure(request, errorBuffer_[0] ? errorBuffer_ : curl_easy_strerror(rc));
  }

 private:
  static std::unexpected<Error> failure(const HttpGet& request, const char* cause) {
    return fail("Get \"" + request.url + "\": " + cause);
  }

  CURL* easy_;
  std::chrono::nanoseconds timeout_;
  char errorBuffer_[CURL_ERROR_SIZE] = {};
};

}  // namespace

std::unique_ptr<HttpClient> newHttpClient(std::chrono::nanoseconds timeout,
                                          ProgressObserver& progress) {
  // libcurl's global setup, once, before the first handle.
  static const CURLcode init = curl_global_init(CURL_GLOBAL_DEFAULT);
  (void)init;  // a failed setup shows as a handle that cannot be created
  return std::make_unique<CurlHttpClient>(timeout, progress);
}

}  // namespace tolvarent

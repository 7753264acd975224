// The HTTP client that all requests to the exchange go through: plain GETs,
// one kept connection per client, replies of any status as values, bodies
// of bounded size.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "tolvarent/common/error.h"
#include "tolvarent/common/progress_observer.h"

namespace tolvarent {

// The only header of the program's own on every request.
inline constexpr const char* kUserAgent = "tolvarent/1.0";

// Real replies are about 25 KB (300 candles) and a few hundred KB (the
// instrument list); 32 MiB leaves a margin of a hundred times while keeping a
// hostile or broken reply (a compression bomb, an endless body) from taking
// the machine's memory. Counted after decompression.
inline constexpr std::size_t kMaxReplyBody = std::size_t{32} << 20;

struct HttpGet {
  std::string url{};
  // When set, a reply outside 200-299 keeps only the first errorBodyLimit
  // bytes of its body and the rest is not read; a read that fails part way
  // only shortens the body. Unset: the whole body, and a failed read is an
  // error.
  std::optional<std::size_t> errorBodyLimit{};
  // When set, the limit for this request as a whole in place of the
  // client's own; zero or less means no limit.
  std::optional<std::chrono::nanoseconds> timeout{};
};

struct HttpReply {
  int status = 0;
  std::string body;  // decompressed
};

// Used from one thread at a time. One client keeps its connection, so
// consecutive requests to the same host reuse one connection.
class HttpClient {
 public:
  virtual ~HttpClient() = default;

  // Sends a GET with no body that carries "User-Agent: tolvarent/1.0" and
  // no other header of the program's own. Returns the reply, of any status.
  // When no reply arrives, or its body cannot be read to the end, returns an
  // Error naming the method, the URL and the cause:
  // Get "https://host/path?query": cause. A body longer than kMaxReplyBody
  // bytes once decompressed is not read past that size: the cause is then
  // "reply body larger than 32 MiB". Running out of memory for a body is the
  // cause "out of memory reading the body". Never throws.
  virtual Result<HttpReply> get(const HttpGet& request) = 0;
};

// A libcurl client. Each request is limited to `timeout` as a whole
// (connecting, redirects and the body) unless it brings its own; zero or
// less means no limit. TLS peers and host names are verified, proxies come
// from the usual environment variables, compressed replies are accepted, and
// up to 5 redirects are followed, to http and https only. Never fails here:
// a client whose handle cannot be made fails each request instead. While a
// request is under way, `progress` gets a tick about once a second or more
// often.
std::unique_ptr<HttpClient> newHttpClient(std::chrono::nanoseconds timeout,
                                          ProgressObserver& progress);

}  // namespace tolvarent

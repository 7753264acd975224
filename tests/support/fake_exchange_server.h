// A stand-in for the exchange in tests: a real HTTP server on 127.0.0.1 (a
// free port) that answers every GET from a script and records what it got.
#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tolvarent::testing {

// One scripted answer. It may wait before answering, stop sending part way
// through its body until the server stops (a stalled body), or close the
// connection part way through its body. Plain replies are compressed when
// the client asks and the content type allows it (cpp-httplib's rule; it
// prefers brotli, which takes seconds per megabyte). Streamed replies
// (streamed, stallAfter or closeAfter set) go out uncompressed in pieces,
// and the body bytes the server managed to write are recorded: use them for
// multi-megabyte bodies. Every member has a default, so a designated
// initializer names only the ones that matter.
struct ScriptedReply {
  int status = 200;
  std::string body{};
  std::vector<std::pair<std::string, std::string>> headers{};
  std::chrono::milliseconds delay{0};       // before the status line
  std::optional<std::size_t> stallAfter{};  // body bytes sent before stalling
  std::optional<std::size_t> closeAfter{};  // body bytes sent before closing
  bool streamed = false;
  std::string contentType = "application/json";
};

struct RecordedRequest {
  std::string method;
  std::string path;                                          // as sent
  std::string query;                                         // as sent, without the '?'
  std::vector<std::pair<std::string, std::string>> params;   // decoded
  std::vector<std::pair<std::string, std::string>> headers;  // as sent
  int clientPort = 0;
  std::size_t bodyBytesSent = 0;  // streamed replies only
};

class FakeExchangeServer {
 public:
  FakeExchangeServer();
  ~FakeExchangeServer();

  FakeExchangeServer(const FakeExchangeServer&) = delete;
  FakeExchangeServer& operator=(const FakeExchangeServer&) = delete;

  // Replies are used in the order they were enqueued, one per request.
  void enqueue(std::vector<ScriptedReply> replies);
  // Answers every request once the queue is empty; without it, such a
  // request gets status 599 "no scripted reply".
  void answerAlways(ScriptedReply reply);

  // "http://127.0.0.1:<port>"
  std::string origin() const;
  // Every request so far: method, undecoded path and query, decoded query
  // parameters, headers and client port.
  std::vector<RecordedRequest> requests() const;
  // The distinct client connections that carried a request.
  std::size_t connections() const;

  // Cuts short every wait and stall and waits until every reply has ended;
  // the records are final afterwards. Also run by the destructor.
  void stop();

 private:
  void answer(const httplib::Request& req, httplib::Response& res);
  void stream(ScriptedReply reply, std::size_t index, httplib::Response& res);
  ScriptedReply next();
  // Returns the record's index.
  std::size_t record(const httplib::Request& req);
  // Waits for `d` or until the server shuts down, whichever comes first.
  void pause(std::chrono::milliseconds d);

  httplib::Server server_;
  int port_ = -1;
  std::thread thread_;

  mutable std::mutex mutex_;
  std::condition_variable stopping_cv_;
  bool stopping_ = false;
  std::deque<ScriptedReply> queue_;
  std::optional<ScriptedReply> always_;
  std::vector<RecordedRequest> requests_;
};

}  // namespace tolvarent::testing

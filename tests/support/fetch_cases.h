// Table-driven tests of a download with retries: each case scripts the fake
// exchange's replies and names the outcome and the pauses it expects. Header
// only, and the one support file that uses GoogleTest, so that benchmarks can
// keep linking the support library without it.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "support/fake_exchange_server.h"
#include "support/recording_sleeper.h"
#include "tolvarent/common/error.h"

namespace tolvarent::testing {

template <typename T>
struct FetchCase {
  std::string name;
  std::vector<ScriptedReply> replies;
  std::vector<std::chrono::nanoseconds> pauses;
  Result<T> want;  // the value, or the error whose text is expected
};

// The path and query every request of a case must have.
struct RequestShape {
  std::string path;
  std::string query;
};

// Runs each case against a fresh fake exchange: `fetch(origin, sleeper)`
// makes the download and returns what it got. Checks the outcome, the pauses,
// one GET request per scripted reply up to three, each of `shape`.
template <typename T, typename Fetch>
void runFetchCases(const std::vector<FetchCase<T>>& cases, const RequestShape& shape, Fetch fetch) {
  for (const FetchCase<T>& c : cases) {
    SCOPED_TRACE(c.name);
    FakeExchangeServer server;
    server.enqueue(c.replies);
    RecordingSleeper sleeper;
    const Result<T> got = fetch(server.origin(), sleeper);

    if (c.want) {
      ASSERT_TRUE(got.has_value()) << got.error().text;
      EXPECT_EQ(*got, *c.want);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().text, c.want.error().text);
    }
    EXPECT_EQ(sleeper.pauses(), c.pauses);
    const std::vector<RecordedRequest> requests = server.requests();
    EXPECT_EQ(requests.size(), std::min<std::size_t>(c.replies.size(), 3));
    for (const RecordedRequest& r : requests) {
      EXPECT_EQ(r.method, "GET");
      EXPECT_EQ(r.path, shape.path);
      EXPECT_EQ(r.query, shape.query);
    }
  }
}

// The failed outcome a case expects.
template <typename T>
Result<T> failure(std::string text) {
  return fail(std::move(text));
}

}  // namespace tolvarent::testing

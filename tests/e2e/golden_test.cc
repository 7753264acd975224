// A whole run against the simulator, compared byte for byte with a recorded
// run: the result file, the trade file and the summary, with the run stamp
// and the host name masked.
//
// To re-record after an intended change of the output, run
//   tests/e2e/update-golden.sh [BUILD_DIR]
// (it runs this test with TOLVARENT_UPDATE_GOLDEN=1, which writes the files
// under tests/e2e/golden instead of comparing), then review the diff.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "support/harness.h"

namespace tolvarent::e2e {
namespace {

using nlohmann::json;
using std::chrono::system_clock;

bool updating() {
  const char* v = std::getenv("TOLVARENT_UPDATE_GOLDEN");
  return v != nullptr && std::string(v) == "1";
}

// Line by line, so that a difference is reported where it is, not as two
// walls of text.
void expectSameLines(const std::string& got, const std::string& want, const std::string& name) {
  std::vector<std::string> g = splitLines(got), w = splitLines(want);
  for (std::size_t i = 0; i < g.size() && i < w.size(); ++i) {
    if (g[i] != w[i]) {
      ADD_FAILURE() << name << " line " << i + 1 << " differs\n got:  " << g[i]
                    << "\n want: " << w[i];
      return;
    }
  }
  EXPECT_EQ(g.size(), w.size()) << name << ": number of lines";
  EXPECT_EQ(got, want) << name << ": line ends";
}

// Seconds since the epoch of an RFC 3339 stamp with whole seconds and a
// numeric offset or Z; -1 when it has another shape.
long long epochOf(const std::string& stamp) {
  // Pattern of "2024-06-01T05:30:00", then "Z" or "+05:30".
  const std::string shape = "dddd-dd-ddTdd:dd:dd";
  auto fits = [&](std::size_t from, const std::string& pattern) {
    for (std::size_t i = 0; i < pattern.size(); ++i) {
      char c = stamp[from + i];
      bool ok = pattern[i] == 'd' ? (c >= '0' && c <= '9') : c == pattern[i];
      if (!ok) return false;
    }
    return true;
  };
  bool zulu = stamp.size() == shape.size() + 1 && stamp.back() == 'Z';
  bool offset = stamp.size() == shape.size() + 6 &&
                (fits(shape.size(), "+dd:dd") || fits(shape.size(), "-dd:dd"));
  if (!(zulu || offset) || !fits(0, shape)) return -1;
  auto num = [&](std::size_t at, std::size_t len) { return std::stoi(stamp.substr(at, len)); };
  std::tm t{};
  t.tm_year = num(0, 4) - 1900;
  t.tm_mon = num(5, 2) - 1;
  t.tm_mday = num(8, 2);
  t.tm_hour = num(11, 2);
  t.tm_min = num(14, 2);
  t.tm_sec = num(17, 2);
  long long east = 0;
  if (offset) east = (stamp[19] == '-' ? -60 : 60) * (num(20, 2) * 60 + num(23, 2));
  return static_cast<long long>(timegm(&t)) - east;
}

class GoldenRun : public EndToEndTest {};

TEST_F(GoldenRun, FilesAndSummaryMatchTheRecordedRun) {
  ASSERT_NO_FATAL_FAILURE(startExchange(kGoldenExchange));
  // A zone with a half-hour offset, so the stamp's offset is checked too.
  setenv("TZ", "Asia/Kolkata", 1);
  long long before = system_clock::to_time_t(system_clock::now());
  Outcome o = run(kGoldenArgs);
  long long after = system_clock::to_time_t(system_clock::now());
  unsetenv("TZ");
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.err, "");

  json summary = json::parse(o.out);
  std::string runAt = summary.at("run_at"), host = summary.at("host");
  EXPECT_TRUE(runAt.ends_with("+05:30")) << runAt;
  long long stamped = epochOf(runAt);
  EXPECT_GE(stamped, before) << runAt;
  EXPECT_LE(stamped, after) << runAt;
  EXPECT_EQ(host, hostName());

  const struct {
    const char* golden;
    std::string got;
  } outputs[] = {
      {"sweep.jsonl", maskRunFields(slurp(path("sweep.jsonl")), runAt, host)},
      {"trades.jsonl", maskRunFields(slurp(path("trades.jsonl")), runAt, host)},
      {"summary.json", maskRunFields(o.out, runAt, host)},
  };
  if (updating()) {
    for (const auto& out : outputs)
      std::ofstream(kGoldenDir / out.golden, std::ios::binary) << out.got;
    GTEST_SKIP() << "golden files rewritten in " << kGoldenDir;
  }
  for (const auto& out : outputs) {
    ASSERT_TRUE(fs::exists(kGoldenDir / out.golden)) << out.golden;
    expectSameLines(out.got, slurp(kGoldenDir / out.golden), out.golden);
  }
}

}  // namespace
}  // namespace tolvarent::e2e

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
#include <regex>
#include <string>

#include "e2e/harness.h"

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
  static const std::regex shape(
      R"(^(\d{4})-(\d\d)-(\d\d)T(\d\d):(\d\d):(\d\d)(Z|([+-])(\d\d):(\d\d))$)");
  std::smatch m;
  if (!std::regex_match(stamp, m, shape)) return -1;
  std::tm t{};
  t.tm_year = std::stoi(m[1]) - 1900;
  t.tm_mon = std::stoi(m[2]) - 1;
  t.tm_mday = std::stoi(m[3]);
  t.tm_hour = std::stoi(m[4]);
  t.tm_min = std::stoi(m[5]);
  t.tm_sec = std::stoi(m[6]);
  long long offset = 0;
  if (m[7] != "Z") offset = (m[8] == "-" ? -60 : 60) * (std::stoi(m[9]) * 60 + std::stoi(m[10]));
  return static_cast<long long>(timegm(&t)) - offset;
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
    for (const auto& out : outputs) std::ofstream(kGoldenDir / out.golden, std::ios::binary) << out.got;
    GTEST_SKIP() << "golden files rewritten in " << kGoldenDir;
  }
  for (const auto& out : outputs) {
    ASSERT_TRUE(fs::exists(kGoldenDir / out.golden)) << out.golden;
    expectSameLines(out.got, slurp(kGoldenDir / out.golden), out.golden);
  }
}

}  // namespace
}  // namespace tolvarent::e2e

#include "tolvarent/audit/audit.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/archive_files.h"
#include "support/files.h"
#include "support/fixed_world.h"
#include "support/memory_disk.h"
#include "support/process.h"
#include "tolvarent/audit/funding.h"
#include "tolvarent/audit/out_folder.h"
#include "tolvarent/sweep/run_stamp.h"
#include "tolvarent/sweep/sweep_tables.h"

namespace tolvarent {
namespace {

namespace fs = std::filesystem;
using testing::candleReply;
using testing::candleRequest;
using testing::StoredReply;

constexpr int64_t kT0 = 1'717'000'000'000;

// A walk wide enough for trades that stop on bars also reaching a level.
std::vector<Candle> walk(uint64_t seed, int n, int64_t step) {
  uint64_t x = seed;
  auto next = [&x]() {
    x = (1103515245 * x + 12345) % 2147483648;
    return static_cast<double>((x >> 8) % 1001) / 1000;
  };
  std::vector<Candle> c;
  double price = 100;
  for (int i = 0; i < n; ++i) {
    const double open = price;
    price = price * (1 + (next() - 0.5) * 0.02);
    c.push_back(Candle{kT0 + step * i, open, std::max(open, price) * (1 + next() * 0.03),
                       std::min(open, price) * (1 - next() * 0.03), price, 1 + next()});
  }
  return c;
}

// A funding-rate history of `n` settlements 8 hours apart from `first`, at
// rates of -1, 0, 1 and 2 basis points in turn.
std::string fundingReply(const std::string& inst, int64_t first, int n) {
  std::string data;
  for (int i = n - 1; i >= 0; --i) {
    const std::string rate = std::to_string((i % 4 - 1) * 0.0001);
    data += std::string(data.empty() ? "" : ",") + R"({"instId":")" + inst +
            R"(","fundingRate":")" + rate + R"(","realizedRate":")" + rate +
            R"(","fundingTime":")" + std::to_string(first + int64_t{i} * 28'800'000) + R"("})";
  }
  return R"({"code":"0","msg":"","data":[)" + data + "]}";
}

// BTC at every bar size; ETH, listed twice, with one reply refused by the
// exchange and one too short; DOGE listed without any candle reply.
std::vector<StoredReply> madeArchive() {
  std::vector<StoredReply> r = {{testing::instrumentsRequest(),
                                 testing::instrumentsReply({"ETH-USDT-SWAP", "DOGE-USDT-SWAP",
                                                            "BTC-USDT-SWAP", "ETH-USDT-SWAP"})}};
  uint64_t seed = 1;
  for (const Interval& iv : kIntervals) {
    const int64_t step = std::chrono::milliseconds(iv.length).count();
    r.push_back({candleRequest("BTC-USDT-SWAP", std::string(iv.bar)),
                 candleReply(walk(seed++, 300, step), true)});
    std::string eth = candleReply(walk(seed++, 300, step), iv.label != "2h");
    if (iv.label == "5m") eth = R"({"code":"50011","msg":"Too Many Requests","data":[]})";
    if (iv.label == "1h") eth = candleReply(walk(seed++, 50, step), true);
    r.push_back({candleRequest("ETH-USDT-SWAP", std::string(iv.bar)), eth});
  }
  for (const char* inst : {"BTC-USDT-SWAP", "ETH-USDT-SWAP"}) {
    r.push_back({fundingRequest(inst), fundingReply(inst, kT0 - 3'600'000, 100)});
  }
  return r;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

const std::vector<std::string> kFiles = {"as_specified.jsonl",
                                         "as_specified_trades.jsonl",
                                         "stop_first.jsonl",
                                         "stop_first_trades.jsonl",
                                         "closed_candles.jsonl",
                                         "closed_candles_trades.jsonl",
                                         "stop_first_closed_candles.jsonl",
                                         "stop_first_closed_candles_trades.jsonl",
                                         "linear_short.jsonl",
                                         "linear_short_trades.jsonl",
                                         "with_funding.jsonl",
                                         "with_funding_trades.jsonl",
                                         "notes.txt",
                                         "data_quality.jsonl",
                                         "random_entries.jsonl"};

class AuditTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::writeArchive(archiveDir_.path(), madeArchive());
    Result<Archive> loaded = loadArchive(archiveDir_.path());
    ASSERT_TRUE(loaded) << loaded.error().text;
    archive_ = std::move(*loaded);
  }

  int run(Disk& disk, FileMover& mover, const std::string& out) {
    err_.str("");
    AuditEnv env{clock_, host_, disk, mover, err_};
    return runAudit(archive_, out, env);
  }

  testing::TempDir archiveDir_{"audit-archive"};
  Archive archive_;
  testing::FixedClock clock_;
  testing::FixedHost host_;
  std::ostringstream err_;
};

TEST_F(AuditTest, EveryRuleSetAndTheDataQualityOfEachSeries) {
  testing::TempDir out("audit-out");
  Result<std::unique_ptr<OutFolder>> folder = OutFolder::open(out.path().string());
  ASSERT_TRUE(folder) << folder.error().text;
  ASSERT_EQ(run(**folder, **folder, out.path().string()), 0) << err_.str();
  const std::string note = testing::slurp(out / "notes.txt");
  EXPECT_TRUE(note.starts_with("with_funding: the funding of 2 instruments; ")) << note;
  EXPECT_EQ(err_.str(), "tolvarent-audit: " + note);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(out.path())) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  std::vector<std::string> want = kFiles;
  std::sort(want.begin(), want.end());
  EXPECT_EQ(names, want);

  const std::string stamp = formatRunStamp(clock_.now());
  std::map<std::string, std::vector<std::string>> rows;
  for (const RuleSet& rules : kRuleSets) {
    rows[std::string(rules.name)] =
        lines(testing::slurp(out / (std::string(rules.name) + ".jsonl")));
    const std::vector<std::string>& r = rows[std::string(rules.name)];
    // BTC whole; ETH twice as listed: 5 x 16 settings and two error lines.
    ASSERT_EQ(r.size(), 112u + 2 * 82u) << rules.name;
    for (const std::string& line : r) {
      ASSERT_TRUE(line.starts_with(R"({"run_at":")" + stamp + R"(","host":"box-1",)")) << line;
    }
    EXPECT_EQ(nlohmann::json::parse(r[0])["inst_id"], "BTC-USDT-SWAP");
    EXPECT_EQ(nlohmann::json::parse(r[112])["inst_id"], "ETH-USDT-SWAP");
    const nlohmann::json failed = nlohmann::json::parse(r[112 + 32]);
    EXPECT_EQ(failed["interval"], "5m");
    EXPECT_EQ(failed["error"], "okx code=50011 msg=Too Many Requests");
    EXPECT_EQ(nlohmann::json::parse(r[112 + 32 + 1 + 32])["error"],
              rules.closedCandles ? "candles too few: 49" : "candles too few: 50");
  }
  // The candle counts say which candles each set read: BTC's forming candle
  // and ETH's, except at 2h where ETH has none.
  EXPECT_EQ(nlohmann::json::parse(rows["as_specified"][0])["candles"], 300);
  EXPECT_EQ(nlohmann::json::parse(rows["closed_candles"][0])["candles"], 299);
  EXPECT_EQ(nlohmann::json::parse(rows["stop_first_closed_candles"][0])["candles"], 299);
  EXPECT_EQ(nlohmann::json::parse(rows["closed_candles"].back())["candles"], 300);

  // Stop first never credits more, and differs where bars were ambiguous.
  int64_t ambiguousCloses = 0;
  const std::vector<std::string> quality = lines(testing::slurp(out / "data_quality.jsonl"));
  ASSERT_EQ(quality.size(), 14u);  // ETH once
  for (const std::string& line : quality) {
    ambiguousCloses += nlohmann::json::parse(line)["ambiguous_closes"].get<int64_t>();
  }
  EXPECT_GT(ambiguousCloses, 0);
  int differ = 0;
  for (std::size_t i = 0; i < rows["as_specified"].size(); ++i) {
    const nlohmann::json kind = nlohmann::json::parse(rows["as_specified"][i]);
    const nlohmann::json strict = nlohmann::json::parse(rows["stop_first"][i]);
    EXPECT_EQ(kind["metrics"]["trades"], strict["metrics"]["trades"]);
    EXPECT_LE(strict["metrics"]["realized_roi_pct"].get<double>(),
              kind["metrics"]["realized_roi_pct"].get<double>());
    differ += kind != strict ? 1 : 0;
  }
  EXPECT_GT(differ, 0);
  // A linear swap's short: longs as the program's, shorts apart somewhere.
  int shortsDiffer = 0;
  for (std::size_t i = 0; i < rows["as_specified"].size(); ++i) {
    const nlohmann::json kind = nlohmann::json::parse(rows["as_specified"][i]);
    const nlohmann::json linear = nlohmann::json::parse(rows["linear_short"][i]);
    if (!kind.contains("strategy") || kind["strategy"] == "strategy1_baseline") {
      EXPECT_EQ(linear, kind) << i;
    } else {
      shortsDiffer += linear != kind ? 1 : 0;
    }
  }
  EXPECT_GT(shortsDiffer, 0);
  const nlohmann::json eth1h = nlohmann::json::parse(quality[7 + 5]);
  EXPECT_EQ(eth1h["interval"], "1h");
  EXPECT_EQ(eth1h["candles"], 50);
  EXPECT_EQ(eth1h["error"], "candles too few: 50");
  EXPECT_EQ(nlohmann::json::parse(quality[13])["forming_last"], false);
  EXPECT_EQ(nlohmann::json::parse(quality[0])["forming_last"], true);

  // Random entries: one line for each setting of each series (ETH once)
  // that traded under the program's rules, in their order, with its count.
  std::vector<std::string> traded;
  std::set<std::string> once;
  for (const std::string& line : rows["as_specified"]) {
    const nlohmann::json r = nlohmann::json::parse(line);
    if (r.contains("error") || r["metrics"]["trades"] == 0) continue;
    const std::string key = r["inst_id"].get<std::string>() + " " +
                            r["interval"].get<std::string>() + " " +
                            r["strategy"].get<std::string>() + " " + r["threshold"].dump() + " " +
                            r["metrics"]["trades"].dump();
    if (once.insert(key).second) traded.push_back(key);
  }
  std::vector<std::string> drawn;
  for (const std::string& line : lines(testing::slurp(out / "random_entries.jsonl"))) {
    const nlohmann::json r = nlohmann::json::parse(line);
    EXPECT_EQ(r["schedules"], 100);
    EXPECT_EQ(r["seed"], 1);
    drawn.push_back(r["inst_id"].get<std::string>() + " " + r["interval"].get<std::string>() + " " +
                    r["strategy"].get<std::string>() + " " + r["threshold"].dump() + " " +
                    r["trades"].dump());
  }
  EXPECT_EQ(drawn, traded);
  EXPECT_GT(drawn.size(), 20u);
}

// The random entries' options reach their file: the same seed gives the
// same file, another seed another, and K is each line's.
TEST_F(AuditTest, RandomEntriesFollowTheirOptions) {
  auto randomFile = [this](const RandomEntryOptions& options) {
    testing::MemoryDisk disk;
    testing::MemoryFileMover mover(disk);
    err_.str("");
    AuditEnv env{clock_, host_, disk, mover, err_};
    EXPECT_EQ(runAudit(archive_, "o", env, options), 0) << err_.str();
    return disk.files["o/random_entries.jsonl"].text();
  };
  const std::string first = randomFile({.schedules = 20, .seed = 3});
  EXPECT_EQ(randomFile({.schedules = 20, .seed = 3}), first);
  EXPECT_NE(randomFile({.schedules = 20, .seed = 4}), first);
  for (const std::string& line : lines(randomFile({.schedules = 7, .seed = 3}))) {
    EXPECT_EQ(nlohmann::json::parse(line)["schedules"], 7);
  }
}

// A disk that fails at any one step of any file (creating, writing,
// closing, renaming) leaves no file of the audit half there: every file is
// either in place whole or not at all, and nothing temporary is left.
TEST_F(AuditTest, AFailureAtAnyStepLeavesEachFileWholeOrAbsent) {
  testing::MemoryDisk reference;
  testing::MemoryFileMover referenceMover(reference);
  ASSERT_EQ(run(reference, referenceMover, "o"), 0) << err_.str();
  enum Step { kCreate, kWrite, kClose, kRename };
  for (Step step : {kCreate, kWrite, kClose, kRename}) {
    for (const std::string& name : kFiles) {
      SCOPED_TRACE(name + " at step " + std::to_string(step));
      testing::MemoryDisk disk;
      testing::MemoryFileMover mover(disk);
      const std::string part = "o/" + name + ".part";
      if (step == kCreate) disk.refuse[part] = "Permission denied";
      if (step == kWrite) {
        disk.files[part].writesLeft = 0;
        disk.files[part].reason = "No space left on device";
      }
      if (step == kClose) disk.files[part].closeError = "Input/output error";
      if (step == kRename) mover.failFrom = part;
      EXPECT_EQ(run(disk, mover, "o"), 1);
      EXPECT_NE(err_.str().find(step == kCreate  ? "Permission denied"
                                : step == kWrite ? "No space left on device"
                                : step == kClose ? "Input/output error"
                                                 : "rename failed"),
                std::string::npos)
          << err_.str();
      for (const auto& [path, file] : disk.files) {
        EXPECT_FALSE(path.ends_with(".part")) << path << " left behind";
        ASSERT_TRUE(reference.files.count(path)) << path;
        EXPECT_EQ(file.text(), reference.files[path].text()) << path << " is not whole";
      }
      if (step != kRename) {
        EXPECT_TRUE(disk.files.empty()) << "a file was put in place";
      }
    }
  }
}

// The funding set: the program's rules, each trade's ROI less its funding
// (fundingPaid over the same candles), everything else as the program's;
// left out, saying why, unless every instrument has a readable history.
TEST_F(AuditTest, FundingChargedOrTheSetLeftOut) {
  testing::TempDir out("audit-funding");
  Result<std::unique_ptr<OutFolder>> folder = OutFolder::open(out.path().string());
  ASSERT_TRUE(folder) << folder.error().text;
  ASSERT_EQ(run(**folder, **folder, out.path().string()), 0) << err_.str();
  const std::vector<std::string> plain = lines(testing::slurp(out / "as_specified_trades.jsonl"));
  const std::vector<std::string> funded = lines(testing::slurp(out / "with_funding_trades.jsonl"));
  ASSERT_EQ(plain.size(), funded.size());
  int charged = 0;
  std::map<std::string, std::pair<double, int>> paid;  // side -> sum of ROI given up, trades
  for (size_t i = 0; i < plain.size(); ++i) {
    nlohmann::json p = nlohmann::json::parse(plain[i]);
    nlohmann::json f = nlohmann::json::parse(funded[i]);
    if (p != f) ++charged;
    auto& [sum, n] = paid[p["side"].get<std::string>()];
    sum += p["realized_roi_pct"].get<double>() - f["realized_roi_pct"].get<double>();
    ++n;
    p.erase("realized_roi_pct");
    f.erase("realized_roi_pct");
    EXPECT_EQ(p, f) << i;
  }
  EXPECT_GT(charged, 0);
  // The note's averages per side: what the trades gave up, within the
  // rounding of each trade's ROI.
  const std::string note = testing::slurp(out / "notes.txt");
  // std::regex trips GCC 12's uninitialised-use warning under the sanitizers.
  const std::size_t at = note.find("longs paid ");
  ASSERT_NE(at, std::string::npos) << note;
  double longMean = 0, shortMean = 0;
  int longTrades = 0, shortTrades = 0;
  ASSERT_EQ(std::sscanf(note.c_str() + at,
                        "longs paid %lf ROI points a trade on average (%d trades), "
                        "shorts %lf (%d trades)",
                        &longMean, &longTrades, &shortMean, &shortTrades),
            4)
      << note;
  EXPECT_EQ(longTrades, paid["LONG"].second);
  EXPECT_EQ(shortTrades, paid["SHORT"].second);
  EXPECT_NEAR(longMean, paid["LONG"].first / paid["LONG"].second, 0.0051);
  EXPECT_NEAR(shortMean, paid["SHORT"].first / paid["SHORT"].second, 0.0051);
  EXPECT_EQ(lines(testing::slurp(out / "with_funding.jsonl")).size(),
            lines(testing::slurp(out / "as_specified.jsonl")).size());

  struct Case {
    const char* name;
    std::vector<std::string> drop;  // funding replies left out
    std::string broken;             // ETH's funding reply instead, when given
    std::string why;
  };
  const Case cases[] = {
      {"none", {"BTC-USDT-SWAP", "ETH-USDT-SWAP"}, "", "the archive holds no funding-rate history"},
      {"one missing", {"ETH-USDT-SWAP"}, "",
       "the archive holds no funding-rate history of 1 of the 2 instruments (ETH-USDT-SWAP first)"},
      {"one broken", {}, R"({"code":"0","data":"\u001b[2J"})",
       "the archive's reply to " + fundingRequest("ETH-USDT-SWAP") + ": no \"data\" array"},
  };
  for (const Case& c : cases) {
    std::vector<StoredReply> replies;
    for (StoredReply& r : madeArchive()) {
      bool dropped = false;
      for (const std::string& inst : c.drop) dropped = dropped || r.request == fundingRequest(inst);
      if (!c.broken.empty() && r.request == fundingRequest("ETH-USDT-SWAP")) r.body = c.broken;
      if (!dropped) replies.push_back(r);
    }
    testing::TempDir dir("audit-funding-left-out");
    testing::writeArchive(dir.path(), replies);
    Result<Archive> loaded = loadArchive(dir.path());
    ASSERT_TRUE(loaded) << c.name;
    archive_ = std::move(*loaded);
    testing::MemoryDisk disk;
    testing::MemoryFileMover mover(disk);
    // An earlier audit's funding set goes.
    ASSERT_TRUE(disk.create("o/with_funding.jsonl"));
    mover.kinds["o/with_funding.jsonl"] = Target::kRegular;
    ASSERT_EQ(run(disk, mover, "o"), 0) << c.name << err_.str();
    EXPECT_EQ(err_.str(), "tolvarent-audit: with_funding: left out: " + c.why +
                              "\ntolvarent-audit: removed o/with_funding.jsonl of an earlier audit\n")
        << c.name;
    EXPECT_EQ(disk.files["o/notes.txt"].text(), "with_funding: left out: " + c.why + "\n");
    EXPECT_FALSE(disk.files.count("o/with_funding.jsonl")) << c.name;
    EXPECT_FALSE(disk.files.count("o/with_funding_trades.jsonl")) << c.name;
    EXPECT_TRUE(disk.files.count("o/as_specified.jsonl")) << c.name;
  }
}

TEST_F(AuditTest, ArchivesWithoutTheProgramsRepliesAreRefused) {
  struct Case {
    const char* name;
    std::vector<StoredReply> replies;
    std::string message;
  };
  const Case cases[] = {
      {"only a list",
       {{testing::instrumentsRequest(), testing::instrumentsReply({"BTC-USDT-SWAP"})}},
       "tolvarent-audit: the archive holds no candle reply of the program's requests\n"},
      {"other requests",
       {{"/api/v5/market/candles?instId=BTC-USDT-SWAP&bar=1H&limit=100", "{}"}},
       "tolvarent-audit: the archive holds no candle reply of the program's requests\n"},
      {"a failed list",
       {{testing::instrumentsRequest(), R"({"code":"50001","msg":"down\u001b[2J","data":[]})"},
        {candleRequest("BTC-USDT-SWAP", "1H"), "{}"}},
       "tolvarent-audit: the archive's instrument list failed: okx code=50001 msg=down\\x1b[2J\n"},
  };
  for (const Case& c : cases) {
    testing::TempDir dir("audit-refused");
    testing::writeArchive(dir.path(), c.replies);
    Result<Archive> loaded = loadArchive(dir.path());
    ASSERT_TRUE(loaded) << c.name;
    archive_ = std::move(*loaded);
    testing::MemoryDisk disk;
    testing::MemoryFileMover mover(disk);
    EXPECT_EQ(run(disk, mover, "o"), 1) << c.name;
    EXPECT_EQ(err_.str(), c.message) << c.name;
    EXPECT_TRUE(disk.files.empty()) << c.name;
  }
}

// The real program on archives and folders it must refuse: a clear message
// naming where, status 1 (2 for the command line), and no file written.
TEST(AuditBinary, RefusesHostileArchivesAndFolders) {
  testing::TempDir dir("audit-hostile");
  const fs::path good = dir / "good";
  testing::writeArchive(good, madeArchive());
  struct Case {
    const char* name;
    std::string manifest;  // replaces good's manifest when not empty; "-" removes it
    std::vector<std::string> args;
    int status;
    std::string message;  // a part of standard error
  };
  const std::string m = (dir / "case" / "manifest.jsonl").string();
  const std::string line0 = testing::slurp(good / "manifest.jsonl")
                                .substr(0, testing::slurp(good / "manifest.jsonl").find('\n'));
  const Case cases[] = {
      {"no manifest",
       "-",
       {},
       1,
       "tolvarent-audit: cannot read " + m + ": No such file or directory\n"},
      {"not JSON", "{\"request\":\n", {}, 1, m + " line 1: not a JSON object"},
      {"no file",
       R"({"request":"/x","size":2})"
       "\n",
       {},
       1,
       m + " line 1: expected the strings \"request\", \"file\" and \"sha256\" and the size"},
      {"missing file",
       R"({"request":"/x","file":"nope.json","size":2,"sha256":"0000000000000000000000000000000000000000000000000000000000000000"})"
       "\n",
       {},
       1,
       m + " line 1: cannot read " + (dir / "case" / "nope.json").string()},
      {"outside",
       R"({"request":"/x","file":"../good/manifest.jsonl","size":2,"sha256":"0000000000000000000000000000000000000000000000000000000000000000"})"
       "\n",
       {},
       1,
       m + " line 1: file \"../good/manifest.jsonl\" is outside"},
      {"wrong size",
       R"({"request":"/x","file":"replies/0.json","size":1,"sha256":"0000000000000000000000000000000000000000000000000000000000000000"})"
       "\n",
       {},
       1,
       m + " line 1: replies/0.json has "},
      {"twice",
       line0 + "\n" + line0 + "\n",
       {},
       1,
       m + " line 2: file \"replies/0.json\" is listed twice"},
      {"empty", "\n", {}, 1, m + " line 1: not a JSON object"},
      {"no candles", line0 + "\n", {}, 1, "the archive holds no candle reply"},
      {"no -out",
       "",
       {"NOOUT"},
       2,
       "tolvarent-audit: no -out DIR given (tolvarent-audit -h lists the options)\n"},
      {"out is a file",
       "",
       {"-out", (good / "manifest.jsonl").string()},
       1,
       "tolvarent-audit: cannot make the folder \"" + (good / "manifest.jsonl").string() + "\""},
      {"out under nothing",
       "",
       {"-out", (dir / "none" / "deeper").string()},
       1,
       "tolvarent-audit: cannot make the folder \"" + (dir / "none" / "deeper").string() +
           "\": No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir / "case");
    fs::remove_all(dir / "out");
    fs::copy(good, dir / "case", fs::copy_options::recursive);
    if (c.manifest == "-") fs::remove(dir / "case" / "manifest.jsonl");
    if (!c.manifest.empty() && c.manifest != "-") {
      std::ofstream(dir / "case" / "manifest.jsonl", std::ios::trunc) << c.manifest;
    }
    std::vector<std::string> args = {(dir / "case").string()};
    if (c.args.empty()) args.insert(args.end(), {"-out", (dir / "out").string()});
    if (!c.args.empty() && c.args[0] != "NOOUT")
      args.insert(args.end(), c.args.begin(), c.args.end());
    const testing::Outcome o = testing::runProcess({.program = TOLVARENT_AUDIT_BINARY,
                                                    .args = args,
                                                    .stdoutTo = dir / "stdout",
                                                    .stderrTo = dir / "stderr"},
                                                   std::chrono::seconds(30));
    EXPECT_EQ(o.status, c.status);
    EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
    EXPECT_EQ(o.out, "");
    EXPECT_TRUE(!fs::exists(dir / "out") || fs::is_empty(dir / "out")) << "files were written";
  }
  // The archive itself is audited, and help goes to standard output.
  const testing::Outcome ok =
      testing::runProcess({.program = TOLVARENT_AUDIT_BINARY,
                           .args = {good.string(), "-out", (dir / "out").string()},
                           .stdoutTo = dir / "stdout",
                           .stderrTo = dir / "stderr"},
                          std::chrono::seconds(30));
  EXPECT_EQ(ok.status, 0) << ok.err;
  EXPECT_TRUE(fs::exists(dir / "out" / "data_quality.jsonl"));
  const testing::Outcome help = testing::runProcess({.program = TOLVARENT_AUDIT_BINARY,
                                                     .args = {"--help"},
                                                     .stdoutTo = dir / "stdout",
                                                     .stderrTo = dir / "stderr"},
                                                    std::chrono::seconds(30));
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(help.out.starts_with("Usage: tolvarent-audit ARCHIVE_DIR -out DIR\n")) << help.out;
}

// The output folder as found: what is planted there is refused, named,
// before anything is written and without touching what a link leads to; a
// device among the outputs is written to and stays a device; a staged file
// left by a stopped audit goes.
TEST(AuditBinary, WhatIsPlantedInTheOutputFolder) {
  testing::TempDir dir("audit-planted");
  const fs::path archive = dir / "archive";
  testing::writeArchive(archive, madeArchive());
  const fs::path outside = dir / "outside";
  const fs::path out = dir / "out";
  enum Kind { kLink, kDangling, kDirectory, kFifo, kStale, kDevice };
  struct Case {
    const char* name;
    const char* at;
    Kind kind;
    int status;
    std::string message;  // a part of standard error; "" for none
  };
  const std::string o = (out / "").string();
  const Case cases[] = {
      {"a staged name linked outside", "as_specified.jsonl.part", kLink, 1,
       o + "as_specified.jsonl.part is a symbolic link: the audit writes through none"},
      {"a staged name dangling", "stop_first_trades.jsonl.part", kDangling, 1,
       o + "stop_first_trades.jsonl.part is a symbolic link"},
      {"an output linked outside", "data_quality.jsonl", kLink, 1,
       o + "data_quality.jsonl is a symbolic link"},
      {"an output dangling", "closed_candles.jsonl", kDangling, 1,
       o + "closed_candles.jsonl is a symbolic link"},
      {"an output a directory", "stop_first.jsonl", kDirectory, 1,
       o + "stop_first.jsonl is a directory"},
      {"a staged name a pipe", "as_specified_trades.jsonl.part", kFifo, 1,
       o + "as_specified_trades.jsonl.part is a device, pipe or socket"},
      {"an output a pipe without a reader", "as_specified_trades.jsonl", kFifo, 1,
       "open " + o + "as_specified_trades.jsonl: No such device or address"},
      {"a staged file left by a stopped audit", "as_specified.jsonl.part", kStale, 0, ""},
      {"an output a device", "data_quality.jsonl", kDevice, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(out);
    fs::remove_all(outside);
    fs::create_directories(out);
    std::ofstream(outside) << "not the audit's\n";
    const fs::path at = out / c.at;
    switch (c.kind) {
      case kLink:
        fs::create_symlink(outside, at);
        break;
      case kDangling:
        fs::create_symlink(dir / "nowhere", at);
        break;
      case kDirectory:
        fs::create_directory(at);
        break;
      case kFifo:
        ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0);
        break;
      case kStale:
        std::ofstream(at) << "half";
        break;
      case kDevice:
        if (::geteuid() != 0) GTEST_SKIP() << "making a device node needs root";
        // The null device's numbers: what is written there goes nowhere.
        ASSERT_EQ(::mknod(at.c_str(), S_IFCHR | 0666, ::makedev(1, 3)), 0);
        break;
    }
    const testing::Outcome r =
        testing::runProcess({.program = TOLVARENT_AUDIT_BINARY,
                             .args = {archive.string(), "-out", out.string()},
                             .stdoutTo = dir / "stdout",
                             .stderrTo = dir / "stderr"},
                            std::chrono::seconds(30));
    EXPECT_EQ(r.status, c.status) << r.err;
    if (!c.message.empty()) {
      EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    EXPECT_EQ(testing::slurp(outside), "not the audit's\n");
    EXPECT_FALSE(fs::exists(dir / "nowhere"));
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(out)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    if (c.status != 0) {
      EXPECT_EQ(names, std::vector<std::string>{c.at}) << "something was written or removed";
      continue;
    }
    std::vector<std::string> want = kFiles;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(names, want);
    struct stat st {};
    if (c.kind == kDevice) {
      ASSERT_EQ(::lstat(at.c_str(), &st), 0);
      EXPECT_TRUE(S_ISCHR(st.st_mode)) << "the device was replaced";
      EXPECT_EQ(st.st_rdev, ::makedev(1, 3));
    }
  }
}

}  // namespace
}  // namespace tolvarent

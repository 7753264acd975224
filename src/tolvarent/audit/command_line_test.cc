#include "tolvarent/audit/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

namespace tolvarent {
namespace {

TEST(AuditCommandLine, ArchiveAndFolderInAnyOrderAndSpelling) {
  const std::vector<std::vector<std::string>> good = {
      {"arch", "-out", "o"}, {"-out", "o", "arch"}, {"arch", "--out", "o"},
      {"arch", "-out=o"},    {"--out=o", "arch"},   {"-out", "o", "--", "arch"},
  };
  for (const auto& args : good) {
    auto parsed = parseAuditArgs(args);
    ASSERT_TRUE(std::holds_alternative<AuditArgs>(parsed)) << args[0];
    EXPECT_EQ(std::get<AuditArgs>(parsed).archiveDir, "arch");
    EXPECT_EQ(std::get<AuditArgs>(parsed).outDir, "o");
  }
  const AuditArgs defaults = std::get<AuditArgs>(parseAuditArgs(good[0]));
  EXPECT_EQ(defaults.random.schedules, 100);
  EXPECT_EQ(defaults.random.seed, 1);
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"a", "-out", "o", "-random-entries", "250", "-seed", "0"},
           {"--seed=0", "a", "--random-entries=250", "-out=o"}}) {
    auto parsed = parseAuditArgs(args);
    ASSERT_TRUE(std::holds_alternative<AuditArgs>(parsed)) << args[0];
    EXPECT_EQ(std::get<AuditArgs>(parsed).random.schedules, 250);
    EXPECT_EQ(std::get<AuditArgs>(parsed).random.seed, 0);
  }
  auto widest =
      parseAuditArgs({"a", "-out", "o", "-random-entries", "100000", "-seed", "9007199254740991"});
  ASSERT_TRUE(std::holds_alternative<AuditArgs>(widest));
  EXPECT_EQ(std::get<AuditArgs>(widest).random.schedules, 100000);
  EXPECT_EQ(std::get<AuditArgs>(widest).random.seed, 9007199254740991);
  auto dashed = parseAuditArgs({"-out", "o", "--", "-odd"});
  ASSERT_TRUE(std::holds_alternative<AuditArgs>(dashed));
  EXPECT_EQ(std::get<AuditArgs>(dashed).archiveDir, "-odd");
}

TEST(AuditCommandLine, HelpAndWrongCommandLines) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string first;  // the usage's first line, or the reason
  };
  std::vector<Case> cases = {
      {{"-h"}, 0, "Usage: tolvarent-audit ARCHIVE_DIR -out DIR"},
      {{"a", "--help"}, 0, "Usage: tolvarent-audit ARCHIVE_DIR -out DIR"},
      {{"-help"}, 0, "Usage: tolvarent-audit ARCHIVE_DIR -out DIR"},
      {{}, 2, "tolvarent-audit: no ARCHIVE_DIR given"},
      {{"a"}, 2, "tolvarent-audit: no -out DIR given"},
      {{"a", "-out"}, 2, "tolvarent-audit: -out needs a folder"},
      {{"a", "-out="}, 2, "tolvarent-audit: -out needs a folder"},
      {{"a", "-out", "o", "-out", "p"}, 2, "tolvarent-audit: -out given twice"},
      {{"a", "b", "-out", "o"}, 2, "tolvarent-audit: one ARCHIVE_DIR only, got \"a\" and \"b\""},
      {{"a", "-o", "x"}, 2, "tolvarent-audit: unknown option \"-o\""},
      {{"a", "-out", "o", "-shard=1"}, 2, "tolvarent-audit: unknown option \"-shard=1\""},
      {{"", "-out", "o"}, 2, "tolvarent-audit: ARCHIVE_DIR is empty"},
      {{"a", "-out", "o", "-random-entries"}, 2, "tolvarent-audit: -random-entries needs a number"},
      {{"a", "-out", "o", "-seed"}, 2, "tolvarent-audit: -seed needs a number"},
      {{"a", "-out", "o", "-seed", "1", "-seed=2"}, 2, "tolvarent-audit: -seed given twice"},
      {{"a", "-out", "o", "-random-entries=5", "--random-entries", "5"},
       2,
       "tolvarent-audit: -random-entries given twice"},
  };
  for (const char* k : {"0", "-1", "100001", "", "1.5", "1e3", "ten", " 5", "5 ", "0x10"}) {
    cases.push_back({{"a", "-out", "o", std::string("-random-entries=") + k},
                     2,
                     std::string("tolvarent-audit: -random-entries takes a whole number from 1 to "
                                 "100000, got \"") +
                         k + "\""});
  }
  for (const char* n : {"-1", "9007199254740992", "18446744073709551615", "", "x", "1.0"}) {
    cases.push_back({{"a", "-out", "o", "-seed", n},
                     2,
                     std::string("tolvarent-audit: -seed takes a whole number from 0 to "
                                 "9007199254740991, got \"") +
                         n + "\""});
  }
  for (const Case& c : cases) {
    auto parsed = parseAuditArgs(c.args);
    ASSERT_TRUE(std::holds_alternative<AuditExit>(parsed)) << c.first;
    const AuditExit& e = std::get<AuditExit>(parsed);
    EXPECT_EQ(e.status, c.status);
    if (c.status == 0) {
      EXPECT_EQ(e.text, auditUsage());
      EXPECT_EQ(e.text.substr(0, e.text.find('\n')), c.first);
    } else {
      // One line: the reason, then where the usage is.
      EXPECT_EQ(e.text, c.first + " (tolvarent-audit -h lists the options)\n");
    }
  }
}

}  // namespace
}  // namespace tolvarent

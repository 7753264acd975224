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
  const Case cases[] = {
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
  };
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

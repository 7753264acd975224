/*
 * Checks OutputFile against real files in a fresh temporary directory: that it truncates old
 * content and skips nullopt lines, the creation mode under a known umask, the exact error text
 * when opening fails, and that a failed write keeps failed() set.
 */
#include "tolvarent/main/output_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "support/files.h"

namespace tolvarent {
namespace {

namespace fs = std::filesystem;

using testing::slurp;

class OutputFileTest : public ::testing::Test {
 protected:
  // An empty directory path would make dir_ / "name" relative, so the tests would write into the
  // working directory.
  void SetUp() override { ASSERT_FALSE(tmp_.path().empty()); }

  testing::TempDir tmp_{"tolvarent-out"};
  // A reference into tmp_, which must be declared first so that it is built before dir_ binds to
  // it.
  const fs::path& dir_ = tmp_.path();
};

TEST_F(OutputFileTest, TruncatesAndWritesWholeLines) {
  fs::path p = dir_ / "r.jsonl";
  std::ofstream(p) << "old content that must go\n";
  auto f = OutputFile::create(p.string());
  ASSERT_TRUE(f.has_value());
  (*f)->write(std::string("{\"a\":1}\n"));
  (*f)->write(std::nullopt);  // an unencodable record leaves no trace
  (*f)->write(std::string("{\"b\":2}\n"));
  (*f)->close();
  EXPECT_EQ(slurp(p), "{\"a\":1}\n{\"b\":2}\n");
}

TEST_F(OutputFileTest, ModeIsEverybodyReadWriteLessUmask) {
  // 0666 with 027 masked out gives 0640; the old mask is restored at once so later tests are not
  // affected.
  mode_t old = umask(027);
  auto f = OutputFile::create((dir_ / "m.jsonl").string());
  umask(old);
  ASSERT_TRUE(f.has_value());
  struct stat st {};
  ASSERT_EQ(stat((dir_ / "m.jsonl").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_F(OutputFileTest, CreationErrorsNameOperationPathAndReason) {
  std::ofstream(dir_ / "plain") << "x";
  struct Case {
    std::string path;
    std::string reason;
  } cases[] = {
      {(dir_ / "no-such-dir" / "r.jsonl").string(), "No such file or directory"},
      {dir_.string(), "Is a directory"},
      {(dir_ / "plain" / "r.jsonl").string(), "Not a directory"},
      {"", "No such file or directory"},
  };
  for (const Case& c : cases) {
    auto f = OutputFile::create(c.path);
    ASSERT_FALSE(f.has_value()) << c.path;
    EXPECT_EQ(f.error().text, "open " + c.path + ": " + c.reason);
  }
}

TEST_F(OutputFileTest, UnwritableDirectoryFailsUnlessRoot) {
  // Root bypasses directory permission checks, so the create would succeed.
  if (geteuid() == 0) GTEST_SKIP() << "root may write anywhere";
  // Dropping write permission on the directory makes creating a file inside it fail with EACCES.
  fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec);
  auto f = OutputFile::create((dir_ / "r.jsonl").string());
  ASSERT_FALSE(f.has_value());
  EXPECT_NE(f.error().text.find("Permission denied"), std::string::npos);
}

TEST_F(OutputFileTest, FirstFailedWriteSilencesTheFile) {
  // Opening /dev/full succeeds, but every write to it fails with ENOSPC, so the first write must
  // set failed().
  auto f = OutputFile::create("/dev/full");
  ASSERT_TRUE(f.has_value());
  EXPECT_FALSE((*f)->failed());
  (*f)->write(std::string("line\n"));
  EXPECT_TRUE((*f)->failed());
  (*f)->write(std::string("line\n"));
  EXPECT_TRUE((*f)->failed());
}

}  // namespace
}  // namespace tolvarent

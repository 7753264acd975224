#include "tolvarent/output/disk.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "support/files.h"

namespace tolvarent {
namespace {

namespace fs = std::filesystem;

using testing::slurp;

class DiskTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(tmp_.path().empty()); }

  testing::TempDir tmp_{"tolvarent-disk"};
  const fs::path& dir_ = tmp_.path();
  RealDisk disk_;
};

TEST_F(DiskTest, TruncatesAndWritesWholeLines) {
  fs::path p = dir_ / "r.jsonl";
  std::ofstream(p) << "old content that must go\n";
  auto f = disk_.create(p.string());
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ(slurp(p), "");
  EXPECT_TRUE((*f)->write("{\"a\":1}\n").has_value());
  EXPECT_TRUE((*f)->write("{\"b\":2}\n").has_value());
  EXPECT_TRUE((*f)->close().has_value());
  EXPECT_EQ(slurp(p), "{\"a\":1}\n{\"b\":2}\n");
}

TEST_F(DiskTest, ModeIsEverybodyReadWriteLessUmask) {
  mode_t old = umask(027);
  auto f = disk_.create((dir_ / "m.jsonl").string());
  umask(old);
  ASSERT_TRUE(f.has_value());
  struct stat st {};
  ASSERT_EQ(stat((dir_ / "m.jsonl").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_F(DiskTest, CreationErrorsNameOperationPathAndReason) {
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
    auto f = disk_.create(c.path);
    ASSERT_FALSE(f.has_value()) << c.path;
    EXPECT_EQ(f.error().text, "open " + c.path + ": " + c.reason);
  }
}

TEST_F(DiskTest, UnwritableDirectoryFailsUnlessRoot) {
  if (geteuid() == 0) GTEST_SKIP() << "root may write anywhere";
  fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec);
  auto f = disk_.create((dir_ / "r.jsonl").string());
  ASSERT_FALSE(f.has_value());
  EXPECT_NE(f.error().text.find("Permission denied"), std::string::npos);
}

TEST_F(DiskTest, FullDeviceGivesTheSystemsReason) {
  auto f = disk_.create("/dev/full");
  ASSERT_TRUE(f.has_value());
  Result<void> w = (*f)->write("line\n");
  ASSERT_FALSE(w.has_value());
  EXPECT_EQ(w.error().text, "No space left on device");
}

// Lowers the file size limit of this process for one scope.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    rlimit lower = saved_;
    lower.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &lower);
  }
  ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &saved_); }

 private:
  rlimit saved_{};
};

// A limit that falls inside a line gives a short write, then EFBIG: the
// part of the line already written is cut off again, and the file goes on
// from its last whole line once there is room.
TEST_F(DiskTest, LineCutShortIsRemoved) {
  ignoreWriteSignals();  // SIGXFSZ would end the test process
  fs::path p = dir_ / "r.jsonl";
  auto f = disk_.create(p.string());
  ASSERT_TRUE(f.has_value());
  const std::string first(59, 'a'), second(59, 'b'), third(59, 'c');
  {
    FileSizeLimit limit(100);
    ASSERT_TRUE((*f)->write(first + "\n").has_value());
    Result<void> w = (*f)->write(second + "\n");
    ASSERT_FALSE(w.has_value());
    EXPECT_EQ(w.error().text, "File too large");
    EXPECT_EQ(slurp(p), first + "\n");
  }
  ASSERT_TRUE((*f)->write(third + "\n").has_value());
  EXPECT_EQ(slurp(p), first + "\n" + third + "\n");
}

TEST_F(DiskTest, SameFileThroughEveryKindOfName) {
  const std::string d = dir_.string();
  std::ofstream(dir_ / "a") << "a";
  std::ofstream(dir_ / "b") << "b";
  fs::create_directory(dir_ / "sub");
  fs::create_hard_link(dir_ / "a", dir_ / "hard");
  fs::create_symlink("a", dir_ / "soft");
  fs::create_symlink("new-target", dir_ / "dangling");
  fs::create_directory_symlink("sub", dir_ / "subLink");
  struct Case {
    std::string a, b;
    bool same;
  } cases[] = {
      {"x", "x", true},  // equal texts, whether the file exists or not
      {d + "/a", d + "/a", true},
      {d + "/a", d + "/./a", true},
      {d + "/new", d + "/./new", true},  // neither exists yet
      {d + "/new", d + "/sub/../new", true},
      {d + "/a", d + "/hard", true},
      {d + "/a", d + "/soft", true},
      {d + "/dangling", d + "/new-target", true},  // creating one creates the other
      {d + "/subLink/new", d + "/sub/new", true},
      {d + "/a", d + "/b", false},
      {d + "/new", d + "/new2", false},
      {d + "/new", d + "/sub/new", false},
      {d + "/a", d + "/missing-dir/a", false},
      {d + "/missing-dir/a", d + "/missing-dir/./a", false},  // cannot be created at all
      {d + "/a/", d + "/a", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(disk_.sameFile(c.a, c.b), c.same) << c.a << " vs " << c.b;
    EXPECT_EQ(disk_.sameFile(c.b, c.a), c.same) << c.b << " vs " << c.a;
  }
}

}  // namespace
}  // namespace tolvarent

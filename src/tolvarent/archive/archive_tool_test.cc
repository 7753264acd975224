#include "tolvarent/archive/archive_tool.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/files.h"
#include "tolvarent/archive/archive.h"

namespace tolvarent {
namespace {

namespace fs = std::filesystem;

struct Ran {
  int status;
  std::string out, err;
};

Ran run(const std::vector<std::string>& args, const std::string& in) {
  std::istringstream input(in);
  std::ostringstream out, err;
  const int status = runArchiveTool(args, input, out, err);
  return {status, out.str(), err.str()};
}

class ArchiveToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_ / ".relay/stored");
    std::ofstream(dir_ / ".relay/stored/a") << "{\"code\":\"0\"}";
    std::ofstream(dir_ / ".relay/stored/b") << "{\"code\":";
    std::ofstream(dir_ / "elsewhere") << "[]";
  }
  testing::TempDir dir_{"archive-tool"};
};

TEST_F(ArchiveToolTest, WholeOrBrokenPerReply) {
  const Ran r = run({"whole", dir_.path().string()}, ".relay/stored/a\n.relay/stored/b\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, ".relay/stored/a\twhole\n.relay/stored/b\tbroken\n");
}

// The lines the reader takes back, with the bytes' size and hash.
TEST_F(ArchiveToolTest, ManifestLinesOfTheSourcesBytes) {
  const Ran r =
      run({"manifest", dir_.path().string()},
          "candles/X-USDT-SWAP/1H.json\t/c?x\t2024-06-01T00:00:00+00:00\t.relay/stored/a\n");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string bytes = "{\"code\":\"0\"}";
  EXPECT_EQ(r.out, manifestLine(ArchiveEntry{"/c?x", "candles/X-USDT-SWAP/1H.json", bytes.size(),
                                             sha256Hex(bytes)},
                                "2024-06-01T00:00:00+00:00"));
}

// Each refused input names its row or file and prints no manifest line.
TEST_F(ArchiveToolTest, RefusesRowsAndFilesNamed) {
  fs::create_symlink(dir_ / "elsewhere", dir_ / ".relay/stored/link");
  fs::create_symlink(dir_.path(), dir_ / "up");
  const std::string d = dir_.path().string();
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::string in;
    int status;
    std::string err;
  } cases[] = {
      {"no arguments", {}, "", 2, "Usage: tolvarent-archive"},
      {"unknown command", {"list", d}, "", 2, "Usage: tolvarent-archive"},
      {"three fields", {"manifest", d}, "f\tr\tt\n", 1, "row 1: expected FILE, REQUEST"},
      {"five fields", {"manifest", d}, "f\tr\tt\t.relay/stored/a\tx\n", 1, "row 1: expected"},
      {"missing source",
       {"manifest", d},
       "f\tr\tt\t.relay/stored/none\n",
       1,
       "row 1: cannot read " + d + "/.relay/stored/none"},
      {"a link",
       {"manifest", d},
       "f\tr\tt\t.relay/stored/a\nf\tr\tt\t.relay/stored/link\n",
       1,
       "row 2: " + d + "/.relay/stored/link is a symbolic link"},
      {"through a linked directory",
       {"whole", d},
       "up/elsewhere\n",
       1,
       d + "/up is a symbolic link"},
      {"climbing out", {"whole", d}, "../x\n", 1, "is outside"},
      {"a directory", {"whole", d}, ".relay\n", 1, "is not a regular file"},
  };
  for (const auto& c : cases) {
    const Ran r = run(c.args, c.in);
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << c.name << ": " << r.err;
    if (c.args.empty() || c.args[0] == "manifest") {
      EXPECT_EQ(r.out, "") << c.name;
    }
  }
}

// Moves into place through the folders' descriptors, making folders; a
// link or special file on the way or at a target refuses the whole batch,
// named, before anything moves; removal leaves a link.
TEST_F(ArchiveToolTest, PlaceAndRemoveNeverThroughALink) {
  const std::string d = dir_.path().string();
  Ran r = run({"place", d}, ".relay/stored/a\tcandles/X-USDT-SWAP/1H.json\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(testing::slurp(dir_ / "candles/X-USDT-SWAP/1H.json"), "{\"code\":\"0\"}");
  EXPECT_FALSE(fs::exists(dir_ / ".relay/stored/a"));

  testing::TempDir outside("archive-tool-outside");
  fs::create_symlink(outside.path(), dir_ / "candles/LINK-USDT-SWAP");
  fs::create_symlink(dir_ / "elsewhere", dir_ / "candles/X-USDT-SWAP/2H.json");
  ASSERT_EQ(::mkfifo((dir_ / "candles/X-USDT-SWAP/5m.json").c_str(), 0600), 0);
  const struct {
    const char* name;
    std::string row;
    std::string err;
  } refused[] = {
      {"a linked folder", "candles/LINK-USDT-SWAP/1H.json",
       d + "/candles/LINK-USDT-SWAP is a symbolic link"},
      {"a link as the target", "candles/X-USDT-SWAP/2H.json",
       d + "/candles/X-USDT-SWAP/2H.json is a symbolic link"},
      {"a pipe as the target", "candles/X-USDT-SWAP/5m.json", "5m.json is not a regular file"},
      {"climbing out", "../x.json", "is outside"},
  };
  for (const auto& c : refused) {
    // A good row first: nothing of the batch moves.
    r = run({"place", d},
            ".relay/stored/b\tcandles/Y-USDT-SWAP/1H.json\n.relay/stored/b\t" + c.row + "\n");
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_TRUE(r.err.starts_with("tolvarent-archive: row 2: ")) << c.name << ": " << r.err;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << c.name << ": " << r.err;
    EXPECT_TRUE(fs::exists(dir_ / ".relay/stored/b")) << c.name;
    EXPECT_FALSE(fs::exists(dir_ / "candles/Y-USDT-SWAP")) << c.name;
  }
  EXPECT_TRUE(fs::is_empty(outside.path()));

  r = run({"remove", d}, ".relay/stored/b\n.relay/stored/none\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(fs::exists(dir_ / ".relay/stored/b"));
  r = run({"remove", d}, "candles/X-USDT-SWAP/2H.json\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("2H.json is a symbolic link"), std::string::npos) << r.err;
  EXPECT_TRUE(fs::is_symlink(dir_ / "candles/X-USDT-SWAP/2H.json"));
  EXPECT_EQ(testing::slurp(dir_ / "elsewhere"), "[]");
}

}  // namespace
}  // namespace tolvarent

#include "tolvarent/audit/out_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/files.h"

namespace tolvarent {
namespace {

namespace fs = std::filesystem;

// Only plain names inside the folder; a new name is made only where
// nothing is; a link is never removed, followed or renamed through.
TEST(OutFolder, PlainNamesNewFilesAndNoLinkFollowed) {
  testing::TempDir dir("out-folder");
  const std::string d = (dir / "out").string();
  Result<std::unique_ptr<OutFolder>> made = OutFolder::open(d);
  ASSERT_TRUE(made) << made.error().text;
  OutFolder& f = **made;
  for (const std::string& bad : {d + "/a/b", d + "/..", d + "/", dir.path().string() + "/x"}) {
    EXPECT_FALSE(f.create(bad)) << bad;
    EXPECT_FALSE(f.inspect(bad)) << bad;
  }
  EXPECT_EQ(f.inspect(d + "/new"), Target::kNew);
  auto s = f.create(d + "/f.part");
  ASSERT_TRUE(s && (*s)->write("x") && (*s)->close());
  EXPECT_EQ(f.inspect(d + "/f.part"), Target::kRegular);
  Result<std::unique_ptr<Sink>> again = f.create(d + "/f.part");
  ASSERT_FALSE(again);
  EXPECT_NE(again.error().text.find("not a device or pipe"), std::string::npos);
  ASSERT_TRUE(f.rename(d + "/f.part", d + "/f"));
  EXPECT_EQ(testing::slurp(fs::path(d) / "f"), "x");
  Result<void> missing = f.rename(d + "/none", d + "/g");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().text.find("No such file or directory"), std::string::npos);

  std::ofstream(dir / "target") << "kept";
  fs::create_symlink(dir / "target", fs::path(d) / "link");
  Result<Target> link = f.inspect(d + "/link");
  ASSERT_FALSE(link);
  EXPECT_EQ(link.error().text, d + "/link is a symbolic link: the audit writes through none; "
                                   "remove it first");
  EXPECT_FALSE(f.create(d + "/link"));
  f.remove(d + "/link");
  EXPECT_TRUE(fs::is_symlink(fs::path(d) / "link"));
  EXPECT_EQ(testing::slurp(dir / "target"), "kept");
  f.remove(d + "/f");
  EXPECT_FALSE(fs::exists(fs::path(d) / "f"));
}

TEST(OutFolder, RefusesAFolderItCannotMake) {
  testing::TempDir dir("out-folder");
  std::ofstream(dir / "file") << "x";
  Result<std::unique_ptr<OutFolder>> file = OutFolder::open((dir / "file").string());
  ASSERT_FALSE(file);
  EXPECT_NE(file.error().text.find("a file of that name is in the way"), std::string::npos);
  Result<std::unique_ptr<OutFolder>> deep = OutFolder::open((dir / "a" / "b").string());
  ASSERT_FALSE(deep);
  EXPECT_NE(deep.error().text.find("No such file or directory"), std::string::npos);
}

}  // namespace
}  // namespace tolvarent

#include "tolvarent/audit/staging.h"

#include <gtest/gtest.h>

#include <string>

#include "support/archive_files.h"
#include "support/files.h"
#include "support/memory_disk.h"

namespace tolvarent {
namespace {

using testing::MemoryDisk;
using testing::MemoryFileMover;

TEST(StagingDisk, FilesAppearUnderTheirNamesOnlyWhenPublished) {
  MemoryDisk disk;
  MemoryFileMover mover(disk);
  StagingDisk staging(disk, mover);
  auto a = staging.create("out/a.jsonl");
  auto b = staging.create("out/b.jsonl");
  ASSERT_TRUE(a && b);
  ASSERT_TRUE((*a)->write("one\n"));
  ASSERT_TRUE((*a)->write("two\n"));
  ASSERT_TRUE((*b)->write("three\n"));
  EXPECT_EQ(disk.files.count("out/a.jsonl"), 0u);
  // Buffered: nothing reaches the file before it is closed.
  EXPECT_EQ(disk.files["out/a.jsonl.part"].text(), "");
  EXPECT_FALSE(staging.publish()) << "published before the files were closed";
  ASSERT_TRUE((*a)->close());
  ASSERT_TRUE((*b)->close());
  EXPECT_EQ(disk.files["out/a.jsonl.part"].writes.size(), 1u);
  ASSERT_TRUE(staging.publish());
  EXPECT_EQ(disk.files["out/a.jsonl"].text(), "one\ntwo\n");
  EXPECT_EQ(disk.files["out/b.jsonl"].text(), "three\n");
  EXPECT_EQ(disk.files.count("out/a.jsonl.part"), 0u);
}

TEST(StagingDisk, AFailedWriteOrCloseIsKeptAndNothingIsPublished) {
  for (bool atClose : {false, true}) {
    MemoryDisk disk;
    MemoryFileMover mover(disk);
    disk.files["d/x.jsonl.part"].writesLeft = 0;
    disk.files["d/x.jsonl.part"].reason = atClose ? "" : "No space left on device";
    if (atClose) {
      disk.files["d/x.jsonl.part"].writesLeft = 1;
      disk.files["d/x.jsonl.part"].closeError = "Input/output error";
    }
    StagingDisk staging(disk, mover);
    auto ok = staging.create("d/ok.jsonl");
    auto x = staging.create("d/x.jsonl");
    ASSERT_TRUE(ok && x);
    // More than the buffer holds: written at once.
    ASSERT_TRUE((*ok)->write(std::string(2 << 20, 'a')));
    (void)(*x)->write("line\n");
    EXPECT_TRUE((*ok)->close());
    EXPECT_FALSE((*x)->close());
    const std::string want =
        atClose ? "d/x.jsonl: Input/output error" : "d/x.jsonl: No space left on device";
    EXPECT_EQ(staging.failure(), want);
    Result<void> published = staging.publish();
    ASSERT_FALSE(published);
    EXPECT_EQ(published.error().text, want);
    staging.discard();
    EXPECT_EQ(disk.files.count("d/ok.jsonl"), 0u);
    EXPECT_EQ(disk.files.count("d/ok.jsonl.part"), 0u);
    EXPECT_EQ(disk.files.count("d/x.jsonl.part"), 0u);
  }
}

TEST(StagingDisk, ARenameThatFailsStopsThePublishing) {
  MemoryDisk disk;
  MemoryFileMover mover(disk);
  mover.failFrom = "b.part";
  StagingDisk staging(disk, mover);
  for (const char* name : {"a", "b", "c"}) {
    auto s = staging.create(name);
    ASSERT_TRUE(s && (*s)->write("x\n") && (*s)->close());
  }
  Result<void> published = staging.publish();
  ASSERT_FALSE(published);
  EXPECT_EQ(published.error().text, "rename failed");
  staging.discard();
  EXPECT_EQ(disk.files.count("a"), 1u);
  EXPECT_EQ(disk.files.count("b"), 0u);
  EXPECT_EQ(disk.files.count("c"), 0u);
  EXPECT_EQ(disk.files.count("b.part") + disk.files.count("c.part"), 0u);
}

// prepare: a refusal changes nothing; a device is written to directly and
// never renamed over; a stale staged file goes.
TEST(StagingDisk, PrepareRefusesBeforeAnythingAndWritesDevicesDirectly) {
  {
    MemoryDisk disk;
    MemoryFileMover mover(disk);
    mover.kinds["d/b.part"] = Target::kSpecial;
    disk.files["d/a.part"];
    mover.kinds["d/a.part"] = Target::kRegular;
    StagingDisk staging(disk, mover);
    Result<void> r = staging.prepare({"d/a", "d/b"});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text,
              "d/b.part is a device, pipe or socket, where the audit stages d/b; "
              "remove it first");
    EXPECT_EQ(disk.files.count("d/a.part"), 1u) << "removed before every name was looked at";
  }
  MemoryDisk disk;
  MemoryFileMover mover(disk);
  mover.kinds["d/dev"] = Target::kSpecial;
  mover.kinds["d/a.part"] = Target::kRegular;
  disk.files["d/a.part"];
  StagingDisk staging(disk, mover);
  ASSERT_TRUE(staging.prepare({"d/a", "d/dev"}));
  EXPECT_EQ(disk.files.count("d/a.part"), 0u);
  auto a = staging.create("d/a");
  auto dev = staging.create("d/dev");
  ASSERT_TRUE(a && dev && (*a)->write("a\n") && (*dev)->write("dev\n"));
  ASSERT_TRUE((*a)->close() && (*dev)->close());
  EXPECT_EQ(disk.files["d/dev"].text(), "dev\n");
  EXPECT_EQ(disk.files.count("d/dev.part"), 0u);
  mover.failFrom = "d/dev.part";
  ASSERT_TRUE(staging.publish());
  EXPECT_EQ(disk.files["d/a"].text(), "a\n");
}

}  // namespace
}  // namespace tolvarent

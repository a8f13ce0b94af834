#include "cmd/zorvfs/mountpoint.h"

#include <gtest/gtest.h>

namespace zorv {
namespace {

TEST(AbsolutePath, CleansAndResolvesAgainstCwd) {
  struct Case {
    const char* path;
    const char* want;
  } cases[] = {
      {"mnt", "/home/u/mnt"}, {"./mnt/", "/home/u/mnt"}, {"../x//y/.", "/home/x/y"}, {"/abs/../m", "/m"}, {"/", "/"},
      {"../../../..", "/"},   {".", "/home/u"}};
  for (const Case& c : cases) EXPECT_EQ(AbsolutePath(c.path, "/home/u"), c.want) << c.path;
}

TEST(FindFuseMount, PicksTheNewestFuseMountAtThePath) {
  std::string info =
      "22 1 0:21 / /proc rw - proc proc rw\n"
      "90 22 0:50 / /tmp/m\\040x rw,nosuid,nodev - fuse.zorvfs zorvfs rw,user_id=0\n"
      "91 22 0:51 / /tmp/m\\040x rw,nosuid,nodev shared:7 - fuse.zorvfs zorvfs rw\n"
      "92 22 0:52 / /tmp/other rw - fuse.zorvfs zorvfs rw\n";
  auto found = FindFuseMount(info, "/tmp/m x");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->id, 91);
  EXPECT_FALSE(FindFuseMount(info, "/proc"));
  EXPECT_TRUE(HasMount(info, 92));
  EXPECT_FALSE(HasMount(info, 9));
}

}  // namespace
}  // namespace zorv

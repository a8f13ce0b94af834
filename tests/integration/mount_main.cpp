#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

// Without a FUSE device or the mount helper nothing can be mounted: skip.
int main(int argc, char** argv) {
  if (access("/dev/fuse", R_OK | W_OK) != 0 || std::system("command -v fusermount3 >/dev/null 2>&1") != 0) {
    std::puts("skipped: no usable /dev/fuse or no fusermount3");
    return 77;
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

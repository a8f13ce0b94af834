// What the kernel shows of a mounted tree, and how the program starts and ends.
#include <dirent.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/statvfs.h>
#include <sys/time.h>
#include <sys/un.h>
#include <sys/xattr.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>

#include "tests/integration/answers.h"
#include "tests/integration/fake_jira.h"
#include "tests/integration/mount_fixture.h"
#include "tests/integration/mount_util.h"

namespace zorv::testing {
namespace {

using namespace std::chrono_literals;

// The sprint of the tree tests: DO-7 alone, with this description.
std::string Sprint(const std::string& description) { return Answer({IssueJson("DO-7", description)}); }

// Each test gets its own fake server and its own mount. server_ is declared first because mount_
// takes its address at construction, and so it also outlives the mount. Serve changes only what
// the server answers; zorvfs takes it over at the next listing of current_sprint, which is why
// tests follow Serve with List or ListWithoutReading.
class MountTest : public ::testing::Test {
 protected:
  void Serve(std::string body) { server_.Serve(std::move(body)); }
  std::string P(std::string_view rel = "") { return mount_.Path(rel); }

  // The doubled backslash leaves a JSON escape that becomes one newline, so the description has h
  // (1) + é (2) + llo (3) + newline (1) = 7 bytes, the size that later tests expect.
  ChangingJira server_{Json(Sprint("h\xC3\xA9llo\\n"))};
  MountedZorvfs mount_{{{"JIRA_ROOT", server_.Root()}}};
};

// The order of the steps matters: listing current_sprint makes DO-7 known, so the first stat of it
// has to come before.
TEST_F(MountTest, Namespace) {
  ASSERT_TRUE(mount_.Ok());
  EXPECT_EQ(List(P()), (std::vector<std::string>{"current_sprint", ".", ".."}));
  EXPECT_EQ(StatErrno(P("current_sprint/DO-7")), ENOENT) << "nothing is known before a listing";
  EXPECT_EQ(List(P("current_sprint")), (std::vector<std::string>{"DO-7", ".", ".."}));
  EXPECT_EQ(List(P("current_sprint/DO-7")), (std::vector<std::string>{"description", ".", ".."}));
  EXPECT_EQ(Contents(P("current_sprint/DO-7/description")), "h\xC3\xA9llo\n");
  for (const char* missing : {".Trash", ".Trash-0", "x", "current_sprint/DO-8", "current_sprint/DO-7/notes",
                              "current_sprint/DO-7/x/description"}) {
    EXPECT_EQ(StatErrno(P(missing)), ENOENT) << missing;
  }
  // Below a file the kernel answers by itself.
  EXPECT_EQ(StatErrno(P("current_sprint/DO-7/description/x")), ENOTDIR);
  int error = 0;
  List(P("current_sprint/DO-8"), &error);
  EXPECT_EQ(error, ENOENT);
  // Read while zorvfs still runs: the lookups that failed above leave no line in its output
  // either.
  EXPECT_EQ(mount_.Err(), "");
  EXPECT_EQ(mount_.Out(), "");
}

TEST_F(MountTest, WhatStatShows) {
  ASSERT_TRUE(mount_.Ok());
  // Without this listing the two DO-7 paths would answer ENOENT.
  List(P("current_sprint"));
  // The modes are octal with the file type in front: 040755 is a directory with rights 0755,
  // 0100644 a regular file with 0644. Directories show no links and no size.
  struct Case {
    const char* path;
    mode_t mode;
    nlink_t links;
    off_t size;
  } cases[] = {{"", 040755, 0, 0},
               {"current_sprint", 040755, 0, 0},
               {"current_sprint/DO-7", 040755, 0, 0},
               {"current_sprint/DO-7/description", 0100644, 1, 7}};
  for (const Case& c : cases) {
    struct stat st;
    ASSERT_EQ(stat(P(c.path).c_str(), &st), 0) << c.path;
    EXPECT_EQ(st.st_mode, c.mode) << c.path;
    EXPECT_EQ(st.st_nlink, c.links) << c.path;
    EXPECT_EQ(st.st_size, c.size) << c.path;
    EXPECT_EQ(st.st_uid, getuid()) << c.path;
    EXPECT_EQ(st.st_gid, getgid()) << c.path;
    EXPECT_EQ(st.st_mtime, 0) << c.path;
    EXPECT_EQ(st.st_atime, 0) << c.path;
    EXPECT_EQ(st.st_ctime, 0) << c.path;
    EXPECT_EQ(st.st_blocks, 0) << c.path;
  }
  struct stat root;
  ASSERT_EQ(stat(P().c_str(), &root), 0);
  EXPECT_EQ(root.st_ino, 1u);
}

// Opens and closes the sprint directory without reading it: zorvfs lists
// and stores, but the kernel learns nothing of the entries.
void ListWithoutReading(const std::string& dir) {
  DIR* d = opendir(dir.c_str());
  ASSERT_TRUE(d);
  closedir(d);
}

// Lists through ListWithoutReading, since entries read from the directory could reach the kernel's
// cache and hide a remembered failure or an old size.
TEST_F(MountTest, FailedLookupsAreNotKeptAndAChangedSizeIsSeenAtOnce) {
  ASSERT_TRUE(mount_.Ok());
  // A failed lookup is not remembered: the name appears with the listing.
  EXPECT_EQ(StatErrno(P("current_sprint/DO-7")), ENOENT);
  ListWithoutReading(P("current_sprint"));
  EXPECT_EQ(StatErrno(P("current_sprint/DO-7")), 0) << "a failed lookup was cached";

  struct stat st;
  ASSERT_EQ(stat(P("current_sprint/DO-7/description").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 7);
  // The kernel keeps attributes for a second, but a listing that changes a
  // description drops what it keeps of that file.
  Serve(Sprint("a longer text"));
  ListWithoutReading(P("current_sprint"));
  // This comes well within the second for which attributes are kept, so 13 rather than 7 shows
  // that the listing itself dropped them.
  ASSERT_EQ(stat(P("current_sprint/DO-7/description").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 13) << "the old size was kept past the listing";
}

TEST_F(MountTest, MountOptionsKeepOtherUsersOut) {
  ASSERT_TRUE(mount_.Ok());
  std::string line;
  std::istringstream info(ReadFile("/proc/self/mountinfo"));
  for (std::string l; std::getline(info, l);) {
    // The spaces on both sides match the whole mount point field, not a longer path that starts
    // the same.
    if (l.find(" " + P() + " ") != std::string::npos) line = l;
  }
  ASSERT_FALSE(line.empty());
  EXPECT_NE(line.find(" - fuse.zorvfs "), std::string::npos) << line;
  // Without either option the kernel lets in only the user who mounted, whom user_id names.
  EXPECT_EQ(line.find("allow_other"), std::string::npos) << line;
  EXPECT_EQ(line.find("allow_root"), std::string::npos) << line;
  EXPECT_NE(line.find("user_id=" + std::to_string(getuid())), std::string::npos) << line;
}

TEST_F(MountTest, ChangesAnswerNotImplemented) {
  ASSERT_TRUE(mount_.Ok());
  List(P("current_sprint"));
  std::string file = P("current_sprint/DO-7/description");
  std::string dir = P("current_sprint/DO-7");
  // Two cases name their own error: the kernel turns the not-implemented answer into EPERM for
  // link and EOPNOTSUPP for setxattr. Since no call changes anything, one file and one directory
  // serve the whole table.
  struct Case {
    const char* what;
    std::function<int()> call;
    int error = ENOSYS;  // what the kernel makes of our not-implemented answer
  } cases[] = {
      {"create", [&] { return open(P("current_sprint/new").c_str(), O_CREAT | O_WRONLY, 0644); }},
      {"mkdir", [&] { return mkdir(P("d").c_str(), 0755); }},
      {"unlink", [&] { return unlink(file.c_str()); }},
      {"rmdir", [&] { return rmdir(dir.c_str()); }},
      {"rename", [&] { return rename(file.c_str(), (dir + "/moved").c_str()); }},
      {"link", [&] { return link(file.c_str(), (dir + "/hard").c_str()); }, EPERM},
      {"symlink", [&] { return symlink("x", (dir + "/soft").c_str()); }},
      {"chmod", [&] { return chmod(file.c_str(), 0600); }},
      {"chown", [&] { return chown(file.c_str(), getuid(), getgid()); }},
      {"utime", [&] { return utimes(file.c_str(), nullptr); }},
      {"truncate", [&] { return truncate(file.c_str(), 0); }},
      {"setxattr", [&] { return setxattr(file.c_str(), "user.x", "1", 1, 0); }, EOPNOTSUPP},
  };
  for (const Case& c : cases) {
    // Cleared so that a call which wrongly succeeds is not judged by the error of the case before.
    errno = 0;
    EXPECT_EQ(c.call(), -1) << c.what;
    EXPECT_EQ(errno, c.error) << c.what;
  }
  // Opening for writing succeeds; the write itself does not.
  int fd = open(file.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  errno = 0;
  // With direct I/O the byte goes straight to zorvfs, so its error comes back from write and not
  // from a later flush.
  EXPECT_EQ(write(fd, "x", 1), -1);
  EXPECT_EQ(errno, ENOSYS);
  close(fd);
  EXPECT_EQ(Contents(file), "h\xC3\xA9llo\n");
}

TEST_F(MountTest, StatisticsAreZeroSoThatDfSucceeds) {
  ASSERT_TRUE(mount_.Ok());
  List(P("current_sprint"));
  for (std::string path : {P(), P("current_sprint/DO-7/description")}) {
    struct statvfs st;
    ASSERT_EQ(statvfs(path.c_str(), &st), 0) << path;
    EXPECT_EQ(st.f_bsize, 4096u) << path;
    EXPECT_EQ(st.f_namemax, 255u) << path;
    EXPECT_EQ(st.f_blocks, 0u) << path;
    EXPECT_EQ(st.f_bfree, 0u) << path;
    EXPECT_EQ(st.f_bavail, 0u) << path;
    EXPECT_EQ(st.f_files, 0u) << path;
    EXPECT_EQ(st.f_ffree, 0u) << path;
  }
  // df of the mount itself reports it; a plain df hides it as a pseudo file system.
  EXPECT_EQ(WaitFor(Spawn({"df", P()}), 10s), 0);
}

// Reads through a descriptor return the copy taken at its open, whatever
// later listings and readers of the same path do.
TEST_F(MountTest, AnOpenDescriptionKeepsItsBytes) {
  ASSERT_TRUE(mount_.Ok());
  // 4 MiB, of which the first pread takes 64 KiB. The other 4128768 bytes are fetched only after
  // the content has changed.
  const size_t size = 4 << 20;
  Serve(Sprint(std::string(size, 'a')));
  List(P("current_sprint"));
  std::string path = P("current_sprint/DO-7/description");
  int a = open(path.c_str(), O_RDONLY);
  ASSERT_GE(a, 0);
  std::string got(size, '\0');
  ASSERT_EQ(pread(a, got.data(), 65536, 0), 65536);

  // Another version of the same size, read whole by a second reader.
  Serve(Sprint(std::string(size, 'b')));
  List(P("current_sprint"));
  // Equal sizes mean that only the letters can tell the versions apart. Reading the new one whole
  // first gives a shared buffer the chance to be overwritten.
  EXPECT_EQ(Contents(path), std::string(size, 'b'));
  size_t have = 65536;
  // pread may return less than asked, so the loop goes on from have until the end, an empty read
  // or an error.
  for (ssize_t n; have < size && (n = pread(a, got.data() + have, size - have, static_cast<off_t>(have))) > 0;)
    have += n;
  EXPECT_EQ(have, size);
  EXPECT_EQ(got.find_first_not_of('a'), std::string::npos) << "the first reader got bytes of the second version";

  // A shorter version: the first reader still reads to its own end.
  Serve(Sprint(std::string(1000, 'c')));
  List(P("current_sprint"));
  EXPECT_EQ(Contents(path), std::string(1000, 'c'));
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 1000);
  char tail[100];
  // Offset 4194204 lies far beyond the new end at 1000, so a read limited by the path's current
  // size would return nothing.
  EXPECT_EQ(pread(a, tail, sizeof tail, static_cast<off_t>(size - 100)), 100) << "cut short by the shorter version";
  EXPECT_EQ(std::string(tail, 100), std::string(100, 'a'));
  close(a);
}

TEST_F(MountTest, APrivateMappingReadsTheDescription) {
  ASSERT_TRUE(mount_.Ok());
  List(P("current_sprint"));
  int fd = open(P("current_sprint/DO-7/description").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  // Private mapping of a direct I/O file needs no consent from the file system, so unlike the
  // shared one below it has no version condition.
  void* map = mmap(nullptr, 7, PROT_READ, MAP_PRIVATE, fd, 0);
  ASSERT_NE(map, MAP_FAILED) << strerror(errno);
  EXPECT_EQ(std::string(static_cast<const char*>(map), 7), "h\xC3\xA9llo\n");
  munmap(map, 7);
  close(fd);
}

// The kernel keeps one set of pages per path for every mapping, so a
// mapping shows the newest listing's bytes, while reads through the same
// descriptor keep the copy of its open.
TEST_F(MountTest, AMappingShowsTheNewestListing) {
  ASSERT_TRUE(mount_.Ok());
  // Two pages, so that the two-byte version later leaves one page wholly past its end.
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE)), size = 2 * page;
  Serve(Sprint(std::string(size, 'a')));
  List(P("current_sprint"));
  std::string path = P("current_sprint/DO-7/description");
  int a = open(path.c_str(), O_RDONLY);
  ASSERT_GE(a, 0);
  void* mapped = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, a, 0);
  ASSERT_NE(mapped, MAP_FAILED) << strerror(errno);
  const char* map = static_cast<const char*>(mapped);
  // Copies from the mapping at each call, so pages the kernel dropped are faulted in again.
  auto shown = [&](size_t n) { return std::string(map, n); };
  EXPECT_EQ(shown(size), std::string(size, 'a'));

  // A listing changes it: the pages already touched show the new bytes too.
  Serve(Sprint(std::string(size, 'b')));
  List(P("current_sprint"));
  EXPECT_EQ(shown(size), std::string(size, 'b'));
  char first;
  // The same descriptor now gives two versions: b through the mapping, a through pread.
  ASSERT_EQ(pread(a, &first, 1, 0), 1);
  EXPECT_EQ(first, 'a') << "a read keeps its open's copy";
  int b = open(path.c_str(), O_RDONLY);
  ASSERT_GE(b, 0);
  void* other = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, b, 0);
  ASSERT_NE(other, MAP_FAILED) << strerror(errno);
  EXPECT_EQ(std::string(static_cast<const char*>(other), size), std::string(size, 'b'));
  EXPECT_EQ(shown(size), std::string(size, 'b')) << "the older open's mapping";

  // A shorter version: the rest of its last page reads as zeros, and once
  // the kernel knows the new size, a page past it raises SIGBUS.
  Serve(Sprint("cc"));
  List(P("current_sprint"));
  EXPECT_EQ(shown(page), std::string("cc") + std::string(page - 2, '\0'));
  struct stat st;
  // More than a check: this stat makes the kernel learn the size 2, which the SIGBUS below depends
  // on.
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 2);
  // The touch happens in a child that inherits the mapping, because the signal would end the whole
  // test run. Exit 0 would mean the old byte was still there, 1 another byte, and 128 + SIGBUS,
  // the expected answer, is WaitFor's form for death by that signal.
  pid_t toucher = fork();
  if (toucher == 0) {
    signal(SIGBUS, SIG_DFL);  // a sanitizer's handler would report it and exit
    _exit(map[page] == 'b' ? 0 : 1);
  }
  EXPECT_EQ(WaitFor(toucher, 10s), 128 + SIGBUS);
  // Where the mapping faults, a read at the same offset still finds the copy of the open.
  ASSERT_EQ(pread(a, &first, 1, page), 1);
  EXPECT_EQ(first, 'a');
  munmap(other, size);
  munmap(mapped, size);
  close(b);
  close(a);
}

// Description files use direct I/O, which the kernel maps only where the
// file system allows it: libfuse 3.17 and later let it.
TEST_F(MountTest, ASharedMappingWorksWhereLibfuseLetsIt) {
  ASSERT_TRUE(mount_.Ok());
  List(P("current_sprint"));
  std::string path = P("current_sprint/DO-7/description");
  int fd = open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  void* map = mmap(nullptr, 7, PROT_READ, MAP_SHARED, fd, 0);
#if ZORV_LIBFUSE_VERSION >= 317
  ASSERT_NE(map, MAP_FAILED) << strerror(errno);
  EXPECT_EQ(std::string(static_cast<const char*>(map), 7), "h\xC3\xA9llo\n");
  munmap(map, 7);
#else
  // The kernel refuses to share a direct I/O file by default; no mapping exists, so nothing is
  // unmapped.
  EXPECT_EQ(map, MAP_FAILED);
  EXPECT_EQ(errno, ENODEV);
#endif
  close(fd);
}

TEST_F(MountTest, ReadsUnderLoadNeverMixVersions) {
  ASSERT_TRUE(mount_.Ok());
  const size_t size = 256 << 10;
  std::atomic<int> served{0};
  // Two versions of one size, alternating listing by listing.
  FakeJira server([&](const HttpRequest&) {
    // Request 0 answers y, request 1 x, request 2 y again. The counter is atomic in case requests
    // are handled on several threads.
    char c = served++ % 2 ? 'x' : 'y';
    return Json(Sprint(std::string(size, c)));
  });
  MountedZorvfs mount({{"JIRA_ROOT", server.Root()}});
  ASSERT_TRUE(mount.Ok());
  // DO-7 has to be known before the readers start, or their first opens would fail.
  List(mount.Path("current_sprint"));
  std::string path = mount.Path("current_sprint/DO-7/description");
  std::atomic<bool> stop{false};
  std::atomic<int> reads{0}, mixed{0}, cut{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      while (!stop) List(mount.Path("current_sprint"));
    });
    threads.emplace_back([&] {
      while (!stop) {
        std::string text = Contents(path);
        ++reads;
        // Either letter is right, so a text is compared with its own first byte; a wrong length
        // counts as cut and is not checked further.
        if (text.size() != size) {
          ++cut;
        } else if (text.find_first_not_of(text[0]) != std::string::npos) {
          ++mixed;
        }
      }
    });
  }
  std::this_thread::sleep_for(3s);
  stop = true;
  for (auto& t : threads) t.join();
  // Eight readers and more than eight reads: at least one of them read twice.
  EXPECT_GT(reads, 8);
  EXPECT_EQ(mixed, 0) << "of " << reads << " reads";
  EXPECT_EQ(cut, 0) << "of " << reads << " reads";
  // All readers are joined, so no open file keeps the plain unmount from succeeding.
  EXPECT_EQ(mount.Unmount(), 0);
}

TEST_F(MountTest, OpenFileKeepsItsBytesAndReadsPastTheEndAreEmpty) {
  ASSERT_TRUE(mount_.Ok());
  List(P("current_sprint"));
  int fd = open(P("current_sprint/DO-7/description").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  Serve(Sprint("a much longer new description"));
  List(P("current_sprint"));
  char buf[64];
  // Offset 7 is the end of the opened copy, but the new text has 29 bytes and would yield 22 here.
  EXPECT_EQ(pread(fd, buf, sizeof buf, 7), 0);
  EXPECT_EQ(pread(fd, buf, sizeof buf, 100), 0);
  ssize_t n = pread(fd, buf, sizeof buf, 0);
  // A failed read gives n = -1, which as a length would be huge; it is compared as an empty text
  // instead.
  EXPECT_EQ(std::string(buf, n > 0 ? n : 0), "h\xC3\xA9llo\n");
  // Once the cached attributes expired, the kernel asks the open file.
  std::this_thread::sleep_for(1100ms);
  EXPECT_EQ(lseek(fd, 0, SEEK_END), 7) << "an open file answers its own size";
  close(fd);
  EXPECT_EQ(Contents(P("current_sprint/DO-7/description")), "a much longer new description");
}

TEST(Command, UsageAndFatalMessages) {
  std::string dir = "/tmp";
  RunResult none = RunZorvfs({}, {}, dir);
  EXPECT_EQ(none.status, 1);
  EXPECT_TRUE(std::regex_match(none.err, std::regex(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d Usage:\n  zorvfs MOUNTPOINT\n)")))
      << none.err;
  const std::string usage = std::string("Usage of ") + ZORVFS_BINARY + ":\n  zorvfs MOUNTPOINT\n";
  for (std::string flag : {"-h", "-help", "--help", "--help=1"}) {
    RunResult help = RunZorvfs({flag, "/nonexistent"}, {}, dir);
    EXPECT_EQ(help.status, 2) << flag;
    EXPECT_TRUE(help.err.starts_with(usage)) << flag << ": " << help.err;
    EXPECT_TRUE(help.err.ends_with("See man zorvfs.\n")) << flag << ": " << help.err;
  }
  RunResult unknown = RunZorvfs({"-debug", "/nonexistent"}, {}, dir);
  EXPECT_EQ(unknown.status, 2);
  EXPECT_TRUE(unknown.err.starts_with("flag provided but not defined: -debug\n" + usage)) << unknown.err;
  RunResult bad = RunZorvfs({"---x"}, {}, dir);
  EXPECT_EQ(bad.status, 2);
  EXPECT_TRUE(bad.err.starts_with("bad flag syntax: ---x\n" + usage)) << bad.err;
  for (std::string flag : {"--version", "-version"}) {
    RunResult version = RunZorvfs({flag, "/nonexistent"}, {}, dir);
    EXPECT_EQ(version.status, 0) << flag;
    // With the path of the binary that ran, which tells two installs apart.
    EXPECT_EQ(version.out,
              "zorvfs " ZORV_PROJECT_VERSION " (" + std::filesystem::canonical(ZORVFS_BINARY).string() + ")\n")
        << flag;
    EXPECT_EQ(version.err, "") << flag;
  }
  RunResult missing = RunZorvfs({"/nonexistent/mountpoint"}, {}, dir);
  EXPECT_EQ(missing.status, 1);
  // Past the command line, an unset JIRA_ROOT gets its one warning line first.
  EXPECT_TRUE(std::regex_match(missing.err, std::regex("warning: JIRA_ROOT is not set: [^\n]+\n"
                                                       R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d Mount fail: [^\n]+\n)")))
      << missing.err;
  EXPECT_FALSE(IsMounted("/nonexistent/mountpoint"));
  EXPECT_EQ(missing.out + none.out, "");
}

// A second zorvfs on a mount point in use says so and how to clear it, where
// it once hid the first (as root) or echoed the helper's refusal: whether a
// zorvfs serves there, or a killed one left its dead mount.
TEST(Command, AMountPointInUseIsNamedWithItsRemedy) {
  MountedZorvfs first;
  ASSERT_TRUE(first.Ok());
  const std::string mnt = first.Path();
  struct Case {
    const char* name;
    std::string message;
  } cases[] = {
      {"a live mount", " Mount fail: " + mnt +
                           " is mounted already (zorvfs runs there?): unmount it with fusermount3 -u " + mnt +
                           " first\n"},
      {"a dead mount", " Mount fail: " + mnt +
                           " holds the dead mount of a zorvfs that ended: clear it with "
                           "fusermount3 -u -z " +
                           mnt + ", then start again\n"},
  };
  for (const Case& c : cases) {
    if (std::string(c.name) == "a dead mount") {
      kill(first.Pid(), SIGKILL);
      first.WaitExit();
    }
    RunResult second = RunZorvfs({mnt}, {{"JIRA_ROOT", "http://127.0.0.1:1/"}}, "/");
    EXPECT_EQ(second.status, 1) << c.name;
    EXPECT_TRUE(second.err.ends_with(c.message)) << c.name << ": " << second.err;
    EXPECT_EQ(std::count(second.err.begin(), second.err.end(), '\n'), 1) << c.name << ": " << second.err;
  }
}

// Arguments after the mount point are not parsed: -h would otherwise end the run with usage.
TEST(Command, RelativeMountPointAndIgnoredArguments) {
  MountedZorvfs mount({}, {.relative = true, .extra = {"-h", "--", "whatever"}});
  ASSERT_TRUE(mount.Ok()) << mount.Err();
  EXPECT_EQ(List(mount.Path()), (std::vector<std::string>{"current_sprint", ".", ".."}));
  // The mount is known by its absolute path: a change elsewhere in the
  // mount table (another mount coming and going) is not taken for its end.
  {
    MountedZorvfs other;
    ASSERT_TRUE(other.Ok());
    EXPECT_EQ(other.Unmount(), 0);
  }
  // Time for zorvfs to react to the change, if it wrongly took it for its own.
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(IsMounted(mount.Path())) << "an unrelated unmount ended the relative mount";
  EXPECT_EQ(List(mount.Path()), (std::vector<std::string>{"current_sprint", ".", ".."}));
  EXPECT_EQ(mount.Unmount(true), 0);
}

TEST(Lifecycle, UnmountEndsTheProcessWithStatusZero) {
  MountedZorvfs mount;
  ASSERT_TRUE(mount.Ok());
  EXPECT_EQ(mount.Unmount(), 0);
  EXPECT_FALSE(IsMounted(mount.Path()));
}

TEST(Lifecycle, StopSignalsUnmountAndExitZero) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    MountedZorvfs mount;
    ASSERT_TRUE(mount.Ok()) << sig;
    ASSERT_EQ(List(mount.Path()).size(), 3u);
    kill(mount.Pid(), sig);
    EXPECT_EQ(mount.WaitExit(10s), 0) << strsignal(sig);
    EXPECT_FALSE(IsMounted(mount.Path())) << strsignal(sig);
    // ENOENT comes from the empty directory underneath; a dead mount would answer ENOTCONN.
    EXPECT_EQ(StatErrno(mount.Path() + "/current_sprint"), ENOENT) << "no dead mount is left";
  }
}

// The systemd unit's commands, run as systemd runs them: after a SIGKILL
// has left a dead mount, they clear it and mount again.
// The unit as systemd runs it: it clears a dead mount before it starts, and
// zorvfs tells the manager READY=1 once the tree answers, STOPPING=1 as it
// unmounts.
TEST(Lifecycle, TheUnitMountsAgainAfterAKill) {
  FakeJira server([](const HttpRequest&) { return Json(Answer({IssueJson("DO-3", "back")})); });
  std::ifstream unit(TESTS_DIR "/../contrib/zorvfs.service");
  std::vector<std::string> pre;
  std::string start;
  for (std::string line; std::getline(unit, line);) {
    if (line.starts_with("ExecStartPre=")) pre.push_back(line.substr(13));
    if (line.starts_with("ExecStart=")) start = line.substr(10);
  }
  ASSERT_FALSE(start.empty());
  char pattern[] = "/tmp/zorvfs-unit-XXXXXX";
  const std::string home = mkdtemp(pattern), mnt = home + "/sprint";
  auto expand = [&](std::string command) {
    for (size_t at; (at = command.find("%h")) != std::string::npos;) command.replace(at, 2, home);
    if (command.starts_with("zorvfs ")) command.replace(0, 6, ZORVFS_BINARY);
    return command;
  };
  // The service manager's side of Type=notify: a datagram socket of our own.
  const std::string notifyPath = home + "/notify";
  int notify = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(notify, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, notifyPath.c_str());
  ASSERT_EQ(bind(notify, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << strerror(errno);
  // The next message within a bounded while, or "" for none.
  auto nextNotice = [&] {
    pollfd p{notify, POLLIN, 0};
    if (poll(&p, 1, 10000) != 1) return std::string();
    char buf[256];
    ssize_t n = recv(notify, buf, sizeof buf, 0);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
  };
  pid_t zorvfs = -1;
  auto startUnit = [&](const char* when) {
    for (const std::string& line : pre) {
      bool mayFail = line.starts_with("-");
      int status = std::system((expand(mayFail ? line.substr(1) : line) + " 2>/dev/null").c_str());
      if (!mayFail) {
        ASSERT_EQ(status, 0) << when << ": " << line;
      }
    }
    zorvfs = Spawn({"/usr/bin/env", "-i", "PATH=/usr/sbin:/usr/bin:/sbin:/bin", "JIRA_ROOT=" + server.Root(),
                    "NOTIFY_SOCKET=" + notifyPath, "sh", "-c", "exec " + expand(start) + " 2>/dev/null"});
    // Ready means the tree answers: the mount point shows it right then.
    ASSERT_EQ(nextNotice(), "READY=1") << when;
    EXPECT_EQ(List(mnt), (std::vector<std::string>{"current_sprint", ".", ".."})) << when << ": ready, yet not mounted";
    ASSERT_TRUE(IsMounted(mnt)) << when;
  };
  struct CleanUp {
    std::function<void()> run;
    ~CleanUp() { run(); }
  } cleanUp{[&] {
    std::system(("fusermount3 -u -q -z " + mnt + " 2>/dev/null").c_str());
    if (zorvfs > 0 && WaitFor(zorvfs, 0ms) == -1) {
      kill(zorvfs, SIGKILL);
      WaitFor(zorvfs, 5s);
    }
    close(notify);
    unlink(notifyPath.c_str());
    rmdir(mnt.c_str());
    rmdir(home.c_str());
  }};
  startUnit("first start");
  EXPECT_EQ(List(mnt + "/current_sprint"), (std::vector<std::string>{"DO-3", ".", ".."}));
  kill(zorvfs, SIGKILL);
  WaitFor(zorvfs, 5s);
  ASSERT_EQ(StatErrno(mnt + "/current_sprint"), ENOTCONN) << "a killed zorvfs leaves a dead mount";
  startUnit("start after the kill");
  EXPECT_EQ(List(mnt + "/current_sprint"), (std::vector<std::string>{"DO-3", ".", ".."}));
  EXPECT_EQ(Contents(mnt + "/current_sprint/DO-3/description"), "back");
  kill(zorvfs, SIGTERM);
  EXPECT_EQ(nextNotice(), "STOPPING=1");
  EXPECT_EQ(WaitFor(zorvfs, 10s), 0);
  EXPECT_FALSE(IsMounted(mnt));
}

TEST(Lifecycle, SignalWhileAFileIsOpenStillEnds) {
  MountedZorvfs mount;
  ASSERT_TRUE(mount.Ok());
  // An open directory makes a plain unmount fail as busy; the signal has to end zorvfs all the
  // same.
  int fd = open(mount.Path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  kill(mount.Pid(), SIGTERM);
  EXPECT_EQ(mount.WaitExit(10s), 0);
  EXPECT_FALSE(IsMounted(mount.Path()));
  close(fd);
}

}  // namespace
}  // namespace zorv::testing

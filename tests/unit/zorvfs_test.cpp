#include "cmd/zorvfs/zorvfs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "tests/common/captured.h"
#include "util.h"

namespace zorv {
namespace {

IssueRef MakeIssue(const std::string& key, const std::string& description) {
  Issue draft;
  draft.Key = key;
  draft.Fields.Description = description;
  return zorv::MakeIssue(draft);
}

// A searcher that answers what the test put in `next` and counts calls.
struct ScriptedSearch {
  Result<std::vector<IssueRef>> next = std::vector<IssueRef>{};
  std::string lastQuery;
  int calls = 0;
  Searcher Bind() {
    return [this](std::string_view jql, const AbortCheck&) -> Result<Listed> {
      ++calls;
      lastQuery = jql;
      if (!next) return std::unexpected(next.error());
      return Listed{*next, nullptr};
    };
  }
};

class TreeTest : public ::testing::Test {
 protected:
  TreeTest() : fs_(search_.Bind(), diagnostics_.get()) {}

  std::string Diagnostics() { return diagnostics_.Text(); }

  std::vector<std::string> Names(std::string_view dir, int expect = 0) {
    std::vector<DirEntry> entries;
    EXPECT_EQ(fs_.OpenDir(dir, entries), expect);
    std::vector<std::string> names;
    for (auto& e : entries) names.push_back(e.Name);
    return names;
  }

  std::string ReadAll(std::string_view path) {
    std::unique_ptr<OpenFile> file;
    EXPECT_EQ(fs_.Open(path, 0, file), 0);
    if (!file) return {};
    return std::string(file->Read(file->GetAttr().Size, 0));
  }

  ScriptedSearch search_;
  testing::Captured diagnostics_;
  zorvfs fs_;
};

TEST_F(TreeTest, NamespaceBeforeAnyListing) {
  struct Case {
    const char* path;
    int status;
    uint32_t mode;
  } cases[] = {
      {"", 0, kDirMode},
      {"current_sprint", 0, kDirMode},
      {"current_sprint/DO-7", -ENOENT, 0},
      {"current_sprint/DO-7/description", -ENOENT, 0},
      {".Trash", -ENOENT, 0},
      {"description", -ENOENT, 0},
      {"current_sprint/", -ENOENT, 0},
  };
  for (const Case& c : cases) {
    Attr attr;
    EXPECT_EQ(fs_.GetAttr(c.path, attr), c.status) << c.path;
    if (c.status == 0) {
      EXPECT_EQ(attr.Mode, c.mode) << c.path;
    }
  }
  EXPECT_EQ(Names(""), std::vector<std::string>{"current_sprint"});
  Names("current_sprint/DO-7", -ENOENT);
  std::unique_ptr<OpenFile> file;
  EXPECT_EQ(fs_.Open("current_sprint/DO-7/description", 0, file), -ENOENT);
}

TEST_F(TreeTest, StoredIssuesAnswerDirectoriesAndFiles) {
  fs_.Store({MakeIssue("DO-7", "größer\n"), MakeIssue("DO-8", "")});
  Attr attr;
  ASSERT_EQ(fs_.GetAttr("current_sprint/DO-7", attr), 0);
  EXPECT_EQ(attr.Mode, kDirMode);
  ASSERT_EQ(fs_.GetAttr("current_sprint/DO-7/description", attr), 0);
  EXPECT_EQ(attr.Mode, kFileMode);
  EXPECT_EQ(attr.Size, 9u) << "bytes, not characters";
  ASSERT_EQ(fs_.GetAttr("current_sprint/DO-8/description", attr), 0);
  EXPECT_EQ(attr.Size, 0u);
  EXPECT_EQ(ReadAll("current_sprint/DO-7/description"), "größer\n");
  EXPECT_EQ(ReadAll("current_sprint/DO-8/description"), "");

  std::vector<DirEntry> entries;
  ASSERT_EQ(fs_.OpenDir("current_sprint/DO-7", entries), 0);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].Name, "description");
  EXPECT_EQ(entries[0].Mode, kFileType);

  for (const char* path : {"current_sprint/DO-7/description/x", "current_sprint/DO-7/notes", "current_sprint/DO-7/",
                           "current_sprint/DO-9/description", "other/DO-7/description", "current_sprint/DO-7x",
                           "current_sprint/DO-7/descriptionX", "current_sprint/DO-7/descriptio",
                           "current_sprint/DO-7/description/", "current_sprint/DO-7//description",
                           "current_sprint/DO-7/Description", "current_sprint/DO-7/description/description"}) {
    EXPECT_EQ(fs_.GetAttr(path, attr), -ENOENT) << path;
    std::unique_ptr<OpenFile> file;
    EXPECT_EQ(fs_.Open(path, 0, file), -ENOENT) << path;
  }
}

TEST_F(TreeTest, OpenFileReadsAtOffsetsAndKeepsItsCopy) {
  fs_.Store({MakeIssue("DO-1", "abcdef")});
  std::unique_ptr<OpenFile> file;
  ASSERT_EQ(fs_.Open("current_sprint/DO-1/description", 0, file), 0);
  fs_.Store({MakeIssue("DO-1", "changed and longer")});
  struct Case {
    uint64_t offset;
    size_t count;
    std::string want;
  } cases[] = {{0, 16, "abcdef"}, {2, 3, "cde"}, {4, 16, "ef"}, {6, 16, ""}, {100, 16, ""}};
  for (const Case& c : cases) {
    EXPECT_EQ(file->Read(c.count, c.offset), c.want) << c.offset;
  }
  EXPECT_EQ(file->GetAttr().Size, 6u);
  EXPECT_EQ(ReadAll("current_sprint/DO-1/description"), "changed and longer");
}

TEST_F(TreeTest, ListingRecordsIssuesInServerOrder) {
  search_.next = std::vector<IssueRef>{MakeIssue("DO-3", "c"), nullptr, MakeIssue("DO-1", "a"), MakeIssue("DO-2", "b")};
  EXPECT_EQ(Names("current_sprint"), (std::vector<std::string>{"DO-3", "DO-1", "DO-2"}));
  EXPECT_EQ(search_.lastQuery, "sprint in openSprints() and project = 'DO'");
  EXPECT_EQ(ReadAll("current_sprint/DO-1/description"), "a");
  EXPECT_EQ(Diagnostics(), "");
}

TEST_F(TreeTest, LaterListingsReplaceButNeverRemove) {
  search_.next = std::vector<IssueRef>{MakeIssue("DO-1", "old"), MakeIssue("DO-2", "gone later")};
  Names("current_sprint");
  // A name is listed once, at its first place, with the record that came last.
  search_.next = std::vector<IssueRef>{MakeIssue("DO-1", "new"), MakeIssue("DO-3", "c"), MakeIssue("DO-1", "newest")};
  EXPECT_EQ(Names("current_sprint"), (std::vector<std::string>{"DO-1", "DO-3"}));
  EXPECT_EQ(ReadAll("current_sprint/DO-1/description"), "newest");
  EXPECT_EQ(ReadAll("current_sprint/DO-2/description"), "gone later");
  EXPECT_EQ(search_.calls, 2);
}

// A long-lived mount stays within its bound: a listing that would take the
// records past it lets go of the issues it did not show, those listed
// longest ago first, and says so; an open file keeps its bytes.
TEST(TreeBound, ListedLongestAgoGoFirst) {
  auto issue = [](const std::string& key) { return MakeIssue(key, std::string(1000, 'd') + key); };
  ScriptedSearch search;
  testing::Captured diagnostics;
  size_t entry;
  {
    zorvfs probe(search.Bind(), diagnostics.get());
    probe.Store({issue("DO-1")});
    entry = probe.RecordsSize();
  }
  // Room for three and a half entries of keys this long.
  zorvfs fs(search.Bind(), diagnostics.get(), std::string(kSprintQuery), 3 * entry + entry / 2);
  auto list = [&](std::vector<IssueRef> issues) {
    search.next = std::move(issues);
    std::vector<DirEntry> entries;
    EXPECT_EQ(fs.OpenDir("current_sprint", entries), 0);
  };
  auto present = [&](std::string_view key) {
    Attr attr;
    return fs.GetAttr("current_sprint/" + std::string(key), attr) == 0;
  };
  list({issue("DO-1"), issue("DO-2")});
  list({issue("DO-3")});
  std::unique_ptr<OpenFile> open;
  ASSERT_EQ(fs.Open("current_sprint/DO-1/description", 0, open), 0);
  EXPECT_EQ(diagnostics.Text(), "") << "within the bound, nothing goes";
  list({issue("DO-3"), issue("DO-4")});
  // Four entries: one of the first listing goes, DO-3 (listed since) stays.
  EXPECT_EQ(present("DO-1") + present("DO-2"), 1);
  EXPECT_TRUE(present("DO-3") && present("DO-4"));
  EXPECT_LE(fs.RecordsSize(), 3 * entry + entry / 2);
  EXPECT_EQ(diagnostics.Text(),
            "letting go of 1 issue that this listing did not show, those listed longest ago first: the records zorvfs "
            "keeps may take at most " +
                SizeText(3 * entry + entry / 2) + "\n");
  EXPECT_EQ(open->Read(5000, 0), std::string(1000, 'd') + "DO-1") << "an open file keeps its bytes";
  // A listing larger than the bound alone keeps all of its own.
  list({issue("DO-5"), issue("DO-6"), issue("DO-7"), issue("DO-8")});
  for (const char* key : {"DO-1", "DO-2", "DO-3", "DO-4"}) EXPECT_FALSE(present(key)) << key;
  for (const char* key : {"DO-5", "DO-6", "DO-7", "DO-8"}) EXPECT_TRUE(present(key)) << key;
  EXPECT_NE(diagnostics.Text().find("letting go of 3 issues that"), std::string::npos) << diagnostics.Text();
}

// The listing's charge is held until its records are in the tree and the
// records they replaced are freed: only then may another listing use it.
TEST(TreeBound, TheChargeOfAListingIsHeldUntilItsRecordsAreStored) {
  std::weak_ptr<const Issue> old;
  bool storedAtRelease = false, oldFreedAtRelease = false;
  zorvfs* tree = nullptr;
  auto search = [&](std::string_view, const AbortCheck&) -> Result<Listed> {
    IssueRef replaced = MakeIssue("DO-1", "old");
    if (old.expired() && !tree->RecordsSize()) {
      old = replaced;
      return Listed{{replaced}, nullptr};
    }
    auto charge = std::shared_ptr<const void>(new int(0), [&](const void* p) {
      Attr attr;
      storedAtRelease = tree->GetAttr("current_sprint/DO-1/description", attr) == 0 && attr.Size == 3;
      oldFreedAtRelease = old.expired();
      delete static_cast<const int*>(p);
    });
    return Listed{{MakeIssue("DO-1", "new")}, charge};
  };
  testing::Captured diagnostics;
  zorvfs fs(search, diagnostics.get());
  tree = &fs;
  std::vector<DirEntry> entries;
  ASSERT_EQ(fs.OpenDir("current_sprint", entries), 0);
  ASSERT_EQ(fs.OpenDir("current_sprint", entries), 0);
  EXPECT_TRUE(storedAtRelease) << "the charge went before the records were stored";
  EXPECT_TRUE(oldFreedAtRelease) << "the charge went before the replaced record was freed";
}

// The kernel's cached pages of a description are dropped by path: a
// listing names exactly the descriptions whose bytes it changed.
TEST_F(TreeTest, AListingNamesTheDescriptionsItChanged) {
  std::vector<std::string> changed;
  fs_.OnFileChange([&](std::string_view path) { changed.emplace_back(path); });
  search_.next = std::vector<IssueRef>{MakeIssue("DO-1", "a"), MakeIssue("DO-2", "b")};
  Names("current_sprint");
  EXPECT_TRUE(changed.empty()) << "nothing was there to change";
  search_.next = std::vector<IssueRef>{MakeIssue("DO-1", "a"), MakeIssue("DO-2", "B"), MakeIssue("DO-3", "c"),
                                       MakeIssue("DO-2", "B")};
  Names("current_sprint");
  EXPECT_EQ(changed, (std::vector<std::string>{"current_sprint/DO-2/description"}));
}

TEST_F(TreeTest, FailedListingReportsAndKeepsRecords) {
  search_.next = std::vector<IssueRef>{MakeIssue("DO-1", "kept")};
  Names("current_sprint");
  search_.next = std::unexpected(Error{"Get http://jira/rest/api/2/search: connection refused"});
  EXPECT_TRUE(Names("current_sprint", -ENOENT).empty());
  EXPECT_EQ(Diagnostics(), "Get http://jira/rest/api/2/search: connection refused\n");
  EXPECT_EQ(ReadAll("current_sprint/DO-1/description"), "kept");
}

TEST_F(TreeTest, KeysThatCannotBeNamesAreSkipped) {
  search_.next = std::vector<IssueRef>{MakeIssue("", "x"),
                                       MakeIssue(".", "x"),
                                       MakeIssue("..", "x"),
                                       MakeIssue("a/b", "x"),
                                       MakeIssue(std::string("n\0ul", 4), "x"),
                                       MakeIssue(std::string(256, 'k'), "x"),
                                       MakeIssue("DO-5", "ok")};
  EXPECT_EQ(Names("current_sprint"), std::vector<std::string>{"DO-5"});
  EXPECT_EQ(Diagnostics(),
            "skipping issue \"\": its key cannot be a file name\n"
            "skipping issue \".\": its key cannot be a file name\n"
            "skipping issue \"..\": its key cannot be a file name\n"
            "skipping issue \"a/b\": its key cannot be a file name\n"
            "skipping issue \"n\\x00ul\": its key cannot be a file name\n"
            "skipping issue \"" +
                std::string(256, 'k') + "\": its key cannot be a file name\n");
  Attr attr;
  EXPECT_EQ(fs_.GetAttr("current_sprint/..", attr), -ENOENT);
  EXPECT_EQ(fs_.GetAttr("current_sprint/a/b", attr), -ENOENT);
}

// A skipped key is quoted cut; the password or token in it is masked first,
// so that no part of it shows wherever the cut falls.
TEST_F(TreeTest, NoPartOfASecretShowsInASkippedKey) {
  const std::string secret = "QXZJVKWQXZJVKWQXZJVKWQX";
  for (const char* variable : {"JIRA_PASSWORD", "JIRA_TOKEN"}) {
    setenv(variable, secret.c_str(), 1);
    for (size_t start = kQuotedTextLimit - secret.size() - 2; start <= kQuotedTextLimit + 2; ++start) {
      std::string key = std::string(start, 'k') + secret + std::string(40, 'k');
      search_.next = std::vector<IssueRef>{MakeIssue(key, "x")};
      size_t before = Diagnostics().size();
      Names("current_sprint");
      std::string line = Diagnostics().substr(before);
      EXPECT_NE(line.find("(cut, "), std::string::npos) << line;
      for (size_t at = 0; at + 3 <= secret.size(); ++at) {
        ASSERT_EQ(line.find(secret.substr(at, 3)), std::string::npos) << variable << " at " << start << ": " << line;
      }
    }
    unsetenv(variable);
  }
}

TEST(IsEntryName, AcceptsOrdinaryKeys) {
  for (std::string key : {std::string("DO-7"), std::string("x"), std::string("..."), std::string("a b"),
                          std::string("ÄÖ-1"), std::string(255, 'k')}) {
    EXPECT_TRUE(IsEntryName(key)) << key.size() << " bytes: " << key;
  }
  for (std::string key : {std::string(), std::string("."), std::string(".."), std::string(256, 'k'), std::string("a/b"),
                          std::string("a\0b", 3)}) {
    EXPECT_FALSE(IsEntryName(key)) << key.size() << " bytes: " << key;
  }
}

// Lookups race stores of new listings; a ThreadSanitizer build reports any
// access to issuePerDirs made without its lock.
TEST_F(TreeTest, LookupsRaceStores) {
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int round = 0; !stop; ++round) {
      fs_.Store({MakeIssue("DO-1", std::string(round % 7, 'a')), MakeIssue("DO-" + std::to_string(round % 50), "x")});
    }
  });
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&] {
      for (int i = 0; i < 3000; ++i) {
        Attr attr;
        fs_.GetAttr("current_sprint/DO-1/description", attr);
        fs_.GetAttr("current_sprint/DO-" + std::to_string(i % 50), attr);
        std::unique_ptr<OpenFile> file;
        if (fs_.Open("current_sprint/DO-1/description", 0, file) == 0) {
          EXPECT_LT(file->GetAttr().Size, 7u);
        }
        std::vector<DirEntry> entries;
        fs_.OpenDir("current_sprint/DO-1", entries);
      }
    });
  }
  for (auto& t : readers) t.join();
  stop = true;
  writer.join();
  Attr attr;
  EXPECT_EQ(fs_.GetAttr("current_sprint/DO-1/description", attr), 0);
}

}  // namespace
}  // namespace zorv

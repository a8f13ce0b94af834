// The global allocator of the program: large blocks in mappings of their
// own that go back to the system when freed, small ones from malloc.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <memory>
#include <new>
#include <optional>
#include <sstream>
#include <string>

namespace {

// The VmFlags of the mapping that holds addr in /proc/self/smaps, or
// nothing when no mapping holds it.
std::optional<std::string> FlagsOfMapping(const void* addr) {
  std::ifstream smaps("/proc/self/smaps");
  auto a = reinterpret_cast<uintptr_t>(addr);
  bool inside = false;
  for (std::string line; std::getline(smaps, line);) {
    uintptr_t start = 0, end = 0;
    char dash = 0;
    if (std::istringstream(line) >> std::hex >> start >> dash >> end && dash == '-') {
      inside = a >= start && a < end;
    } else if (inside && line.starts_with("VmFlags:")) {
      return line;
    }
  }
  return std::nullopt;
}

bool Mapped(const void* addr) {
  std::ifstream maps("/proc/self/maps");
  auto a = reinterpret_cast<uintptr_t>(addr);
  for (std::string line; std::getline(maps, line);) {
    uintptr_t start = 0, end = 0;
    char dash;
    std::istringstream(line) >> std::hex >> start >> dash >> end;
    if (a >= start && a < end) return true;
  }
  return false;
}

TEST(LargeBlocks, AreMappedApartAndReturnedWhenFreed) {
  const size_t size = size_t{9} << 20;
  struct Case {
    const char* what;
    char* (*make)(size_t);
    void (*drop)(char*);
  } cases[] = {
      {"new[]", [](size_t n) { return new char[n]; }, [](char* p) { delete[] p; }},
      {"nothrow new[]", [](size_t n) { return new (std::nothrow) char[n]; }, [](char* p) { delete[] p; }},
      {"new", [](size_t n) { return static_cast<char*>(::operator new(n)); }, [](char* p) { ::operator delete(p); }},
  };
  for (const Case& c : cases) {
    char* block = c.make(size);
    ASSERT_NE(block, nullptr) << c.what;
    block[0] = 1;
    block[size - 1] = 2;  // the whole size is usable
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 16, 0u) << c.what;
    // Asked for huge pages, which malloc's own mappings are not.
    auto flags = FlagsOfMapping(block);
    ASSERT_TRUE(flags) << c.what;
    EXPECT_NE(flags->find(" hg"), std::string::npos) << c.what << ": " << *flags;
    c.drop(block);
    EXPECT_FALSE(Mapped(block)) << c.what << ": the mapping outlived the block";
  }
}

TEST(LargeBlocks, SmallBlocksKeepNewsAlignmentAndWork) {
  std::vector<std::unique_ptr<std::string>> strings;
  for (size_t n : {1u, 15u, 16u, 17u, 1000u, 100000u}) {
    auto s = std::make_unique<std::string>(n, 'x');
    EXPECT_EQ(reinterpret_cast<uintptr_t>(s->data()) % 16, 0u) << n;
    EXPECT_EQ(s->size(), n);
    strings.push_back(std::move(s));
  }
  std::string grown;
  for (int i = 0; i < 22; ++i) grown += std::string(size_t{1} << i, 'y');  // crosses the large size
  EXPECT_EQ(grown.size(), (size_t{1} << 22) - 1);
  EXPECT_EQ(grown.back(), 'y');
}

}  // namespace

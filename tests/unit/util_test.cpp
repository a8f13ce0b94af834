#include "util.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

namespace zorv {
namespace {

TEST(EscapeControls, KeepsEveryLineOneLine) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain text, \xC3\xA9 and \xE2\x82\xAC", "plain text, \xC3\xA9 and \xE2\x82\xAC"},
      {"a\nb\rc\td", R"(a\nb\rc\td)"},
      {"\x1b]0;title\x07", R"(\x1b]0;title\x07)"},
      {std::string("\0\x1f\x7f", 3), R"(\x00\x1f\x7f)"},
      {"C1: \xC2\x85 \xC2\x9B, not \xC2\xA0", "C1: \\u0085 \\u009b, not \xC2\xA0"},
      {"a lone \xC2", "a lone \xC2"},
      {R"(backslash \ and "quotes" stay)", R"(backslash \ and "quotes" stay)"},
  };
  for (const Case& c : cases) EXPECT_EQ(EscapeControls(c.in), c.out) << c.out;
}

TEST(Quote, QuotesAndEscapes) {
  EXPECT_EQ(Quote(R"(a "b" \c)"), R"("a \"b\" \\c")");
  EXPECT_EQ(Quote("line\nbreak"), R"("line\nbreak")");
  EXPECT_EQ(Quote(""), R"("")");
}

TEST(Cut, AtACharacterBoundaryAndMarked) {
  EXPECT_EQ(Cut("short", 10), "short");
  EXPECT_EQ(Cut("exactly10!", 10), "exactly10!");
  EXPECT_EQ(Cut("0123456789abc", 10), "0123456789... (cut, 13 bytes in all)");
  // "é" is two bytes: a cut inside it backs up to its start.
  EXPECT_EQ(Cut("123456789\xC3\xA9xyz", 10), "123456789... (cut, 14 bytes in all)");
}

TEST(EqualFold, AsciiOnly) {
  EXPECT_TRUE(EqualFold("Issues", "iSSUES"));
  EXPECT_FALSE(EqualFold("issues", "issue"));
  EXPECT_FALSE(EqualFold("\xC3\x89", "\xC3\xA9")) << "no case folding beyond ASCII";
}

// Lines of listings that fail at once must not mix: each line goes to the
// stream's file in one write with its newline, as stderr writes at once.
TEST(WriteLine, OneLineIsOneWrite) {
  std::vector<std::string> writes;
  cookie_io_functions_t io{};
  io.write = [](void* cookie, const char* data, size_t size) -> ssize_t {
    static_cast<std::vector<std::string>*>(cookie)->emplace_back(data, size);
    return static_cast<ssize_t>(size);
  };
  for (size_t size : {size_t{10}, size_t{5000}, size_t{100000}}) {
    writes.clear();
    std::FILE* out = fopencookie(&writes, "w", io);
    ASSERT_NE(out, nullptr);
    setvbuf(out, nullptr, _IONBF, 0);
    std::string line(size, 'x');
    WriteLine(out, line);
    std::fclose(out);
    ASSERT_EQ(writes.size(), 1u) << size;
    EXPECT_EQ(writes[0], line + "\n") << size;
  }
}

}  // namespace
}  // namespace zorv

/*
 * Tests the choice of cookies to drop and the bound that applies it to a jar of cookie lines. A
 * table checks CookiesToDrop on plain domain and number pairs; the second test feeds lines to one
 * CookieBound twice, which has to remember from call to call what it saw.
 */
#include "internal/cookie_bound.h"

#include <gtest/gtest.h>

namespace zorv {
namespace {

TEST(CookiesToDrop, LeastRecentlySetFirst) {
  struct Case {
    const char* name;
    std::vector<JarCookie> jar;
    size_t perDomain, inAll;
    std::vector<size_t> drop;
  } cases[] = {
      {"within the bound", {{"a", 1}, {"a", 2}, {"b", 3}}, 2, 3, {}},
      {"one domain over", {{"a", 3}, {"a", 1}, {"a", 2}, {"b", 0}}, 2, 10, {1}},
      {"too many in all", {{"a", 5}, {"b", 1}, {"c", 4}, {"d", 2}}, 5, 2, {1, 3}},
      {"both", {{"a", 1}, {"a", 2}, {"a", 3}, {"b", 4}, {"c", 5}}, 2, 3, {0, 1}},
  };
  // The answer is places in the jar in rising order, and the lowest number goes first. In "both",
  // domain a holds three with two allowed and loses place 0; four are left with three allowed, so
  // place 1, numbered 2, goes too.
  for (const Case& c : cases) EXPECT_EQ(CookiesToDrop(c.jar, c.perDomain, c.inAll), c.drop) << c.name;
}

std::string Line(const std::string& domain, const std::string& name, const std::string& value) {
  return domain + "\tFALSE\t/\tFALSE\t0\t" + name + "\t" + value;
}

TEST(CookieBound, KeepsTheNewestFiftyOfADomain) {
  CookieBound bound;
  std::vector<std::string> jar;
  for (int i = 0; i < 50; ++i) jar.push_back(Line("jira.example", "old" + std::to_string(i), "v"));
  EXPECT_FALSE(bound.Keep(jar)) << "fifty may stay";
  // The prefix is not part of the domain: this is the fifty-first cookie of jira.example, so one
  // old one goes and 50 + 1 lines stay.
  jar.push_back(Line("#HttpOnly_jira.example", "new", "v"));
  jar.push_back(Line(".other.example", "elsewhere", "v"));
  auto keep = bound.Keep(jar);
  ASSERT_TRUE(keep);
  EXPECT_EQ(keep->size(), 51u);
  EXPECT_EQ(std::count(keep->begin(), keep->end(), Line("#HttpOnly_jira.example", "new", "v")), 1);
  EXPECT_EQ(std::count(keep->begin(), keep->end(), Line(".other.example", "elsewhere", "v")), 1);
  // A cookie set again with a new value counts as set now.
  std::vector<std::string> next = *keep;
  std::string renewed = Line("jira.example", "old1", "v");
  auto at = std::find(next.begin(), next.end(), renewed);
  ASSERT_NE(at, next.end());
  *at = Line("jira.example", "old1", "renewed");
  next.push_back(Line("jira.example", "newer", "v"));
  auto second = bound.Keep(next);
  ASSERT_TRUE(second);
  EXPECT_EQ(std::count(second->begin(), second->end(), Line("jira.example", "old1", "renewed")), 1);
  EXPECT_EQ(std::count(second->begin(), second->end(), Line("jira.example", "newer", "v")), 1);
  EXPECT_EQ(second->size(), 51u);
}

}  // namespace
}  // namespace zorv

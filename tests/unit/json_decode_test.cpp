/*
 * Tests the decoding of search answers by three ways: DecodeFast, which gives up on what it can't
 * take, DecodeExact, and SearchStream, which reads a body in pieces. Decode and Stream wrap
 * DecodeSearch and SearchStream for the tables; the tables pin down records, exact error texts and
 * the unread rest after a failure. ExpectMatchesPlainReading checks records against a separate
 * reading by simdjson, and Fields and Keys flatten a Search to a string so that two results can be
 * compared at once. The tests hold the decoders to the same answers, so a change to one concerns
 * the others.
 */
#include "internal/json_decode.h"

#include <gtest/gtest.h>
#include <simdjson.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "internal/json_exact.h"
#include "internal/json_scan.h"
#include "internal/utf8.h"
#include "zorv.h"

namespace zorv {
namespace {

struct Decoded {
  Result<Search> search;
  std::string rest;  // what a failed decoding leaves unread
};

// bodyError is the error the transfer ended with, or nullopt when the body came whole. body is
// taken by value, so a decoder that writes into its input can't touch the caller's string.
Decoded Decode(std::string body, std::optional<std::string> bodyError = std::nullopt) {
  size_t consumed = 0;
  auto search = DecodeSearch(body, bodyError, consumed);
  // consumed counts the bytes the decoder has read, which goes by blocks and not up to the fault,
  // so the rest starts at a block's end. It may not exceed the body's size, or substr throws.
  return {std::move(search), search ? "" : body.substr(consumed)};
}

std::string Keys(const Search& s) {
  std::string out;
  // A comma follows each key, so count and order show too: A-1, null, A-2 gives "A-1,<null>,A-2,",
  // and a record with an empty key still leaves its comma.
  for (auto& i : s.Issues) out.append(i ? i->Key : "<null>").append(",");
  return out;
}

// Names match in any letter case and the last such member decides: with Key, key and KEY in one
// issue the key is "late", the third. Reading ends with the first value, so neither "<html>" nor a
// second object after it matters. Missing and null issues both give an empty list.
TEST(DecodeSearch, BodiesThatDecode) {
  struct Case {
    const char* name;
    std::string body;
    std::string keys;
  } cases[] = {
      {"empty issues", R"({"issues":[]})", ""},
      {"null issues", R"({"issues":null})", ""},
      {"absent issues", R"({"total":0})", ""},
      {"top-level null", "null", ""},
      {"null element", R"({"issues":[{"key":"A-1"},null,{"key":"A-2"}]})", "A-1,<null>,A-2,"},
      {"other letter case", R"({"ISSUES":[{"KEY":"A-1","Fields":{}}]})", "A-1,"},
      {"exact key wins over folded", R"({"issues":[{"Key":"folded","key":"exact","KEY":"late"}]})", "late,"},
      {"trailing garbage", R"({"issues":[{"key":"A-1"}]} <html> "unclosed)", "A-1,"},
      {"trailing second value", R"({"issues":[{"key":"A-1"}]}{"issues":[{"key":"B"}]})", "A-1,"},
      {"unknown members skipped", R"({"x":{"issues":[{"key":"no"}]},"issues":[{"key":"A-1","k":[1,{"key":2}]}]})",
       "A-1,"},
      {"escapes in keys", R"({"issues":[{"\u006bey":"A\u002d1"}]})", "A-1,"},
      {"DEL is no control character in JSON",
       "{\"issues\":[{\"key\":\"A\x7f"
       "1\"}]}",
       "A\x7f"
       "1,"},
  };
  for (const Case& c : cases) {
    Decoded d = Decode(c.body);
    ASSERT_TRUE(d.search) << c.name << ": " << d.search.error().Text;
    EXPECT_EQ(Keys(*d.search), c.keys) << c.name;
  }
}

TEST(DecodeSearch, PagesOfTheEnhancedSearch) {
  struct Case {
    const char* name;
    std::string body;
    std::string keys, token;
    bool last;
    // Left at true in the last row too: an array followed by null has had its issues, while null
    // alone, in the "nulls" row, counts as none.
    bool hasIssues = true;
  } cases[] = {
      {"a middle page", R"({"issues":[{"key":"C-1"}],"nextPageToken":"Eg8/x+==","isLast":false})", "C-1,",
       "Eg8/x+==", false},
      {"the last page", R"({"issues":[{"key":"C-2"}],"isLast":true})", "C-2,", "", true},
      {"nulls", R"({"issues":null,"nextPageToken":null,"isLast":null})", "", "", false, false},
      {"other letter case", R"({"NextPageToken":"t","ISLAST":true,"Issues":[]})", "", "t", true},
      {"escapes in the token", R"({"nextPageToken":"a\/b\u003d"})", "", "a/b=", false, false},
      {"an array, then null", R"({"issues":[],"issues":null})", "", "", false},
  };
  for (const Case& c : cases) {
    // A copy goes to the decoder, so that the exact decoder below reads the text as written.
    std::string body = c.body;
    size_t consumed = 0;
    auto page = DecodeSearch(body, std::nullopt, consumed, SearchShape::kPage);
    ASSERT_TRUE(page) << c.name << ": " << page.error().Text;
    EXPECT_EQ(Keys(*page), c.keys) << c.name;
    EXPECT_EQ(page->NextPageToken, c.token) << c.name;
    EXPECT_EQ(page->IsLast, c.last) << c.name;
    EXPECT_EQ(page->HasIssues, c.hasIssues) << c.name;
    auto exact = DecodeExact(c.body, SearchShape::kPage);
    ASSERT_TRUE(exact) << c.name;
    EXPECT_EQ(exact->HasIssues, c.hasIssues) << c.name << ": the exact decoder";
  }
}

TEST(DecodeSearch, KeepsTheSixFieldsOnly) {
  // The descriptions inside issuetype, status and customfield_10020 stand at other depths; a
  // decoder that matched the name alone would put one of them into the issue's own field. A null
  // field reads as the empty text, as DO-8 shows.
  Decoded d = Decode(R"({"issues":[{"key":"DO-7","fields":{
      "issuetype":{"name":"Bug","description":"a type's description"},
      "status":{"description":"a status description","name":"Open"},
      "project":{"id":"10000","key":"DO","name":"Dev Ops"},
      "summary":"Fix \"it\"\n","description":"line 1\r\nline 2 \u00e9\ud83d\ude00 tab\t",
      "customfield_10020":[{"id":1,"description":"sprint"}],"comment":{"comments":[]}}},
      {"key":"DO-8","fields":{"description":null,"summary":null}}]})");
  ASSERT_TRUE(d.search) << d.search.error().Text;
  ASSERT_EQ(d.search->Issues.size(), 2u);
  const Issue& a = *d.search->Issues[0];
  EXPECT_EQ(a.Fields.IssueType.Name, "Bug");
  EXPECT_EQ(a.Fields.Project.ID, "10000");
  EXPECT_EQ(a.Fields.Project.Key, "DO");
  EXPECT_EQ(a.Fields.Summary, "Fix \"it\"\n");
  // CR LF stays as two bytes. The escape for U+00E9 becomes C3 A9, and the surrogate pair joins
  // into one character of four bytes, not two of three.
  EXPECT_EQ(a.Fields.Description, "line 1\r\nline 2 \xC3\xA9\xF0\x9F\x98\x80 tab\t");
  const Issue& b = *d.search->Issues[1];
  EXPECT_EQ(b.Fields.Description, "");
  EXPECT_EQ(b.Fields.Summary, "");
}

TEST(DecodeSearch, MalformedUtf8BecomesReplacementCharacters) {
  Decoded d = Decode(
      "{\"issues\":[{\"key\":\"A-1\",\"fields\":{\"description\":\"a\xFF"
      "b\xE2\x82"
      "c\xED\xA0\x80\"}}]}");
  ASSERT_TRUE(d.search) << d.search.error().Text;
  // One replacement character, EF BF BD, for each bad byte here and not for each broken sequence:
  // the cut E2 82 gives two, the encoded surrogate ED A0 80 three.
  EXPECT_EQ(d.search->Issues[0]->Fields.Description,
            "a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD\xEF\xBF\xBD"
            "c\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(DecodeSearch, Failures) {
  // 2013 bytes, wrong from the first one. The decoder has by then read its first block of 512, so
  // 1501 bytes are left as the rest.
  std::string bigHtml = "<html>" + std::string(2000, 'x') + "</html>";
  // Syntax errors past the first block: the decoder has read 512 bytes, then
  // blocks that double the buffer and add 512 (1536, 3584, ...).
  std::string errorAt600 = R"({"issues":[{"key":")" + std::string(600, 'k') + R"(" x)" + std::string(4000, ' ');
  // The opening takes 19 bytes, so x stands at offset 2021: past 1536, the end of the second
  // block, and before 3584, the end of the third. With 600 letters it stands at 621, between 512
  // and 1536. The blanks make the body longer than the last block read, so that a rest is left.
  std::string errorAt2000 = R"({"issues":[{"key":")" + std::string(2000, 'k') + R"(" x)" + std::string(4000, ' ');
  struct Case {
    const char* name;
    std::string body;
    std::string error;
    std::string rest;
  } cases[] = {
      {"empty body", "", "EOF", ""},
      {"only blanks", " \n\t", "EOF", ""},
      {"cut inside value", R"({"issues":[{"key":"A)", "unexpected EOF", ""},
      {"cut after colon", R"({"issues":)", "unexpected EOF", ""},
      {"html page", "<html><body>401 Unauthorized</body></html>",
       "invalid character '<' looking for beginning of value", ""},
      {"long html page", bigHtml, "invalid character '<' looking for beginning of value", bigHtml.substr(512)},
      {"error in the second block", errorAt600, "invalid character 'x' after object key:value pair",
       errorAt600.substr(1536)},
      {"error in the third block", errorAt2000, "invalid character 'x' after object key:value pair",
       errorAt2000.substr(3584)},
      {"missing colon", R"({"issues" [])", "invalid character '[' after object key", ""},
      {"bad separator", R"({"issues":[] "x":1})", "invalid character '\"' after object key:value pair", ""},
      {"bad array", R"({"issues":[{} {}]})", "invalid character '{' after array element", ""},
      {"bad key", R"({issues:[]})", "invalid character 'i' looking for beginning of object key string", ""},
      {"bad literal", R"({"issues":nul})", "invalid character '}' in literal null (expecting 'l')", ""},
      {"bad escape", R"({"issues":"\x"})", "invalid character 'x' in string escape code", ""},
      // The same where the fast path reads it: in a kept field, and in a skipped one.
      {"bad escape in a field", R"({"issues":[{"key":"A\q"}]})", "invalid character 'q' in string escape code", ""},
      {"bad escape in a skipped member", R"({"issues":[{"x":"\q"}]})", "invalid character 'q' in string escape code",
       ""},
      // And deeper, where the skip reads it: in an object or an array of a skipped member.
      {"bad escape in a skipped object", R"({"issues":[{"x":{"a":"\q"}}]})",
       "invalid character 'q' in string escape code", ""},
      {"bad escape in a skipped array", R"({"issues":[{"x":[1,"\q"]}]})", "invalid character 'q' in string escape code",
       ""},
      {"bad escape in a key of a skipped object", R"({"issues":[{"x":{"\q":1}}]})",
       "invalid character 'q' in string escape code", ""},
      {"a key without its colon in a skipped object", R"({"issues":[{"x":{"a","b"}}]})",
       "invalid character ',' after object key", ""},
      {"a skipped array closed by a brace", R"({"issues":[{"x":[1}]})", "invalid character '}' after array element",
       ""},
      {"a skipped object closed by a bracket", R"({"issues":[{"x":{"a":[]]}]})",
       "invalid character ']' after object key:value pair", ""},
      {"control in string", "{\"issues\":\"a\nb\"}", "invalid character '\\n' in string literal", ""},
      {"tab in string", "{\"issues\":[{\"key\":\"a\tb\"}]}", "invalid character '\\t' in string literal", ""},
      {"low control in string", std::string("{\"issues\":\"a\x01") + "b\"}",
       "invalid character '\\x01' in string literal", ""},
      {"last control in string", "{\"issues\":\"a\x1f\"}", "invalid character '\\x1f' in string literal", ""},
      {"number kind", R"({"issues":[{"key":7}]})", "json: cannot unmarshal number into field Issue.key of type string",
       ""},
      {"bool summary", R"({"issues":[{"fields":{"summary":true}}]})",
       "json: cannot unmarshal bool into field Fields.summary of type string", ""},
      {"object issues", R"({"issues":{}})", "json: cannot unmarshal object into field Search.issues of type array", ""},
      {"string element", R"({"issues":["A-1"]})",
       "json: cannot unmarshal string into field Search.issues of type Issue", ""},
      {"array project", R"({"issues":[{"fields":{"project":[]}}]})",
       "json: cannot unmarshal array into field Fields.project of type Project", ""},
      {"array root", "[]", "json: cannot unmarshal array into value of type Search", ""},
      {"wrong kind before many blanks", R"({"issues":5})" + std::string(1000, ' '),
       "json: cannot unmarshal number into field Search.issues of type array", std::string(500, ' ')},
  };
  for (const Case& c : cases) {
    Decoded d = Decode(c.body);
    ASSERT_FALSE(d.search) << c.name;
    EXPECT_EQ(d.search.error().Text, c.error) << c.name;
    // Bodies of up to 512 bytes leave no rest. The last row has 12 bytes and 1000 blanks, so 1012
    // - 512 = 500 blanks remain: an error of kind stops the reading by blocks just as a syntax
    // error does.
    EXPECT_EQ(d.rest, c.rest) << c.name;
  }
}

// Bodies that simdjson refuses and a decoder reading bytes accepts, named
// after the JSONTestSuite cases they hold where there is one. Each decodes
// to the description shown, or fails with the error shown.
TEST(DecodeSearch, WhatAByteReadingDecoderAccepts) {
  // description and extra go in as raw JSON, quotes included; extra starts with its own comma and
  // adds members beside the description. So issue("18446744073709551616") puts a bare number where
  // the string belongs.
  auto issue = [](const std::string& description, const std::string& extra = "") {
    return R"({"issues":[{"key":"A-1","fields":{"description":)" + description + extra + "}}]}";
  };
  // Ten thousand levels pass simdjson's default depth of 1024, and code that calls itself for each
  // level would use stack in proportion.
  std::string deep = std::string(10000, '[') + std::string(10000, ']');
  struct Case {
    const char* name;
    std::string body;
    std::string description;  // when it decodes
    std::string error;        // when it fails
  } cases[] = {
      {"integer beyond 64 bits, skipped", issue(R"("d")", R"(,"x":18446744073709551616)"), "d", ""},
      {"integer below -2^63, skipped", issue(R"("d")", R"(,"x":-9223372036854775809)"), "d", ""},
      {"i_number_huge_exp, skipped",
       issue(
           R"("d")",
           R"(,"x":[0.4e00669999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999969999999006])"),
       "d", ""},
      {"beyond double range, skipped", issue(R"("d")", R"(,"x":1e309)"), "d", ""},
      {"i_number_double_huge_neg_exp, skipped", issue(R"("d")", R"(,"x":[123.456e-789])"), "d", ""},
      {"10000 levels of nesting, skipped", issue(R"("d")", R"(,"x":)" + deep), "d", ""},
      {"i_string_invalid_lonely_surrogate", issue(R"("\ud800")"), "\xEF\xBF\xBD", ""},
      {"i_string_1st_surrogate_but_2nd_missing", issue(R"("\uDADA")"), "\xEF\xBF\xBD", ""},
      {"i_string_incomplete_surrogate_and_escape_valid", issue(R"("\uD800\n")"), "\xEF\xBF\xBD\n", ""},
      {"lone surrogate before text", issue(R"("\ud800abc")"),
       "\xEF\xBF\xBD"
       "abc",
       ""},
      {"i_string_inverted_surrogates_U+1D11E", issue(R"("\uDd1e\uD834")"), "\xEF\xBF\xBD\xEF\xBF\xBD", ""},
      {"high surrogate before another escape", issue(R"("\uD888\u1234")"), "\xEF\xBF\xBD\xE1\x88\xB4", ""},
      {"two high surrogates, then a low one", issue(R"("\ud800\ud800\udc00")"), "\xEF\xBF\xBD\xF0\x90\x80\x80", ""},
      {"lone surrogate in a skipped member", issue(R"("d")", R"(,"x":"\udc00")"), "d", ""},
      {"malformed UTF-8 and a lone surrogate", issue("\"a\xFF\\ud800\""), "a\xEF\xBF\xBD\xEF\xBF\xBD", ""},
      {"a huge number where a string belongs", issue("18446744073709551616"), "",
       "json: cannot unmarshal number into field Fields.description of type string"},
      {"a deep array where a string belongs", issue(deep), "",
       "json: cannot unmarshal array into field Fields.description of type string"},
      {"n_structure_100000_opening_arrays", std::string(100000, '['), "", "unexpected EOF"},
  };
  for (const Case& c : cases) {
    Decoded d = Decode(c.body);
    if (c.error.empty()) {
      ASSERT_TRUE(d.search) << c.name << ": " << d.search.error().Text;
      ASSERT_EQ(d.search->Issues.size(), 1u) << c.name;
      // A surrogate without its partner becomes one EF BF BD, and what follows is read on its own:
      // two high surrogates and a low one give a replacement for the first and U+10000, F0 90 80
      // 80, for the pair after it.
      EXPECT_EQ(d.search->Issues[0]->Fields.Description, c.description) << c.name;
    } else {
      ASSERT_FALSE(d.search) << c.name;
      EXPECT_EQ(d.search.error().Text, c.error) << c.name;
    }
  }
}

// A failed decoding names the offending byte as the body has it, and what
// it prints is the body's own rest.
TEST(DecodeSearch, ErrorsAndRestsAreOfTheBodyAsItCame) {
  // 701 bytes, of which the last 189 are the rest. An E9 would grow to three bytes as a
  // replacement character, so a block counted in repaired text would end after some 170 of them,
  // among the 300, and not at byte 512 of the body.
  std::string latin = "<" + std::string(300, '\xe9') + std::string(400, 'a');
  // The bad bytes lie at offsets 601 and 602, beyond the block of 512, so the rest holds them: 89
  // letters, E9 FF and ten more letters, 101 bytes.
  std::string restWithBadBytes = "<" + std::string(600, 'x') + "\xe9\xff" + std::string(10, 'z');
  struct Case {
    const char* name;
    std::string body, error, rest;
  } cases[] = {
      {"a Latin-1 byte first", "\xe9t\xe9", "invalid character '\xC3\xA9' looking for beginning of value", ""},
      {"0xff first", "\xff", "invalid character '\xC3\xBF' looking for beginning of value", ""},
      {"a byte of a broken sequence after the value's start", "{\xC3}",
       "invalid character '\xC3\x83' looking for beginning of object key string", ""},
      {"the rest beyond the first block, untouched", latin, "invalid character '<' looking for beginning of value",
       latin.substr(512)},
      {"bad bytes in the rest stay as they came", restWithBadBytes,
       "invalid character '<' looking for beginning of value", restWithBadBytes.substr(512)},
  };
  for (const Case& c : cases) {
    Decoded d = Decode(c.body);
    ASSERT_FALSE(d.search) << c.name;
    // The offending byte is named as the character of that number, in UTF-8: E9 prints as C3 A9,
    // and C3 from a broken sequence as C3 83.
    EXPECT_EQ(d.search.error().Text, c.error) << c.name;
    EXPECT_EQ(d.rest, c.rest) << c.name;
  }
}

TEST(DecodeSearch, BodyCutShortDecodesWhatArrived) {
  // The value is whole before the cut, so the transfer's error doesn't count. Once the value
  // itself is cut, that error becomes the answer's: the gzip text below stands in place of the
  // decoder's own "unexpected EOF".
  Decoded whole = Decode(R"({"issues":[{"key":"A-1"}]}  )", "unexpected EOF");
  ASSERT_TRUE(whole.search);
  EXPECT_EQ(Keys(*whole.search), "A-1,");
  Decoded cut = Decode(R"({"issues":[{"key":"A-)", "unexpected EOF");
  ASSERT_FALSE(cut.search);
  EXPECT_EQ(cut.search.error().Text, "unexpected EOF");
  Decoded gzip = Decode(R"({"iss)", "gzip: invalid block type");
  ASSERT_FALSE(gzip.search);
  EXPECT_EQ(gzip.search.error().Text, "gzip: invalid block type");
}

// A file that can't be opened gives an empty string and no error, which is why callers assert that
// the body isn't empty. Binary mode leaves line ends untouched.
std::string Slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Checks every kept field of every issue that search holds against a plain
// reading of body. Answers how many issues had no description (null or
// absent), so callers can tell that case was met.
size_t ExpectMatchesPlainReading(const Search& search, const std::string& body, const std::string& name) {
  // The elements below point into the parser, so it has to outlive them. A body that doesn't
  // parse, or has no issues array, throws here: the check is meant for bodies that simdjson takes.
  simdjson::dom::parser parser;
  simdjson::dom::element root = parser.parse(body);
  simdjson::dom::array issues = root["issues"];
  EXPECT_EQ(search.Issues.size(), issues.size()) << name;
  // The loop below indexes Issues by the plain reading's count, so a shorter list would be read
  // past its end.
  if (search.Issues.size() != issues.size()) return 0;
  // Follows the path one key at a time. A missing key, a null on the way or a last value that is
  // no string gives "", which is what the decoders make of null and missing fields, so the two
  // readings compare equal.
  auto text = [](simdjson::dom::element e, std::initializer_list<const char*> path) {
    for (const char* key : path) {
      if (e[key].get(e) != simdjson::SUCCESS) return std::string();
    }
    std::string_view value;
    return e.get(value) == simdjson::SUCCESS ? std::string(value) : std::string();
  };
  size_t i = 0, withoutDescription = 0;
  for (simdjson::dom::element want : issues) {
    // Dereferenced without a look for null: bodies checked this way may hold no null element.
    const Issue& got = *search.Issues[i++];
    EXPECT_EQ(got.Key, text(want, {"key"})) << name;
    EXPECT_EQ(got.Fields.IssueType.Name, text(want, {"fields", "issuetype", "name"})) << got.Key;
    EXPECT_EQ(got.Fields.Project.ID, text(want, {"fields", "project", "id"})) << got.Key;
    EXPECT_EQ(got.Fields.Project.Key, text(want, {"fields", "project", "key"})) << got.Key;
    EXPECT_EQ(got.Fields.Summary, text(want, {"fields", "summary"})) << got.Key;
    std::string description = text(want, {"fields", "description"});
    EXPECT_EQ(got.Fields.Description, description) << got.Key;
    if (description.empty()) ++withoutDescription;
  }
  return withoutDescription;
}

// What a stream makes of body fed in pieces of chunk bytes, and the most
// it held at once.
struct Streamed {
  // kRefused, kCut or kWhole; search is set for kWhole alone.
  SearchStream::End end;
  std::optional<Search> search;
  size_t held = 0;
};
Streamed Stream(std::string_view body, size_t chunk, SearchShape shape = SearchShape::kSearch) {
  SearchStream stream(shape);
  // Starts as refused, so that the early return when Take gives up reports just that.
  Streamed out{SearchStream::End::kRefused, std::nullopt};
  for (size_t at = 0; at < body.size(); at += chunk) {
    // Take runs before a piece is added, to work through the one before it. The last piece is
    // still in the buffer when Finish is called, so Finish has to read it too.
    if (!stream.Take()) return out;
    stream.Buffer().append(body.substr(at, chunk));
    // Measured right after adding, when the buffer is fullest: what Take left of an unfinished
    // unit plus the new piece.
    out.held = std::max(out.held, stream.Buffer().size());
  }
  out.end = stream.Finish();
  if (out.end == SearchStream::End::kWhole) out.search = stream.TakeSearch();
  return out;
}

// Decodes a whole search answer and checks it against a plain reading, as
// the listing decodes it, by the fast path alone and as a stream: answers as
// servers send them must not need the slower path.
size_t ExpectMatchesPlainReading(const std::string& body, const std::string& name) {
  // DecodeFast gets a copy, as body is read again by the stream and the plain reading.
  std::string copy = body;
  std::optional<Search> fast = DecodeFast(copy, SearchShape::kSearch);
  EXPECT_TRUE(fast) << name << ": the fast path gave up on it";
  if (fast) ExpectMatchesPlainReading(*fast, body, name);
  Streamed streamed = Stream(body, 4096);
  EXPECT_TRUE(streamed.search) << name << ": the stream gave up on it";
  if (streamed.search) ExpectMatchesPlainReading(*streamed.search, body, name);
  Decoded d = Decode(body);
  EXPECT_TRUE(d.search) << name << ": " << (d.search ? "" : d.search.error().Text);
  if (!d.search) return 0;
  return ExpectMatchesPlainReading(*d.search, body, name);
}

// Answers shaped like those of Data Center, Server and Cloud, kept in the
// repository, and the demo sprint.
TEST(DecodeSearch, AnswersOfEveryKindOfJira) {
  const std::filesystem::path fixtures = TESTS_DIR "/fixtures/jira";
  struct Case {
    std::filesystem::path file;
    size_t issues;
  } cases[] = {
      {fixtures / "datacenter-search.json", 3},
      {fixtures / "server-capped-page.json", 3},
      {fixtures / "cloud-search.json", 2},
      {DEMO_DIR "/sprint.json", 12},
  };
  for (const Case& c : cases) {
    std::string body = Slurp(c.file);
    ASSERT_FALSE(body.empty()) << c.file;
    // At least one issue in each file must lack a description, or the null and missing cases would
    // go unchecked.
    EXPECT_GT(ExpectMatchesPlainReading(body, c.file.filename()), 0u) << c.file << " has no issue without description";
    Decoded d = Decode(body);
    ASSERT_TRUE(d.search) << c.file;
    EXPECT_EQ(d.search->Issues.size(), c.issues) << c.file;
  }
  // Escapes, surrogate pairs and CR LF arrive as the bytes they stand for.
  Decoded dc = Decode(Slurp(fixtures / "datacenter-search.json"));
  ASSERT_TRUE(dc.search);
  EXPECT_EQ(
      dc.search->Issues[0]->Fields.Description,
      "The backup job stops at 02:14 with:\r\n\r\n{noformat}\r\nERROR tar: vol-3/\xC3\xA9t\xC3\xA9.tgz: Cannot stat"
      "\r\n{noformat}\r\n\tIndented line, a backslash \\ and a quote \".\r\nGr\xC3\xBC\xC3\x9F"
      "e, "
      "Bart\xC5\x82omiej \xF0\x9F\x99\x82");
  EXPECT_EQ(dc.search->Issues[0]->Fields.Summary, "Night backup fails on \"vol-3\"");
}

// The answers recorded from real servers, where the developers keep them
// beside the repository; a fresh clone has none and skips.
TEST(DecodeSearch, RecordedJiraAnswers) {
  const std::filesystem::path recorded = SHARED_FIXTURES_DIR;
  if (!std::filesystem::is_directory(recorded)) GTEST_SKIP() << "no recorded answers at " << recorded;
  for (const char* file : {"issue-search-v2.json", "many-issues.json", "issues1.json", "issue.json"}) {
    std::string body = Slurp(recorded / file);
    ASSERT_FALSE(body.empty()) << file;
    EXPECT_GT(ExpectMatchesPlainReading(body, file), 0u) << file;
  }
}

// Puts the issues' texts, the page token, the total and both flags into one string, so that a
// single comparison covers them. A null element gives "<null>;" and a record of empty texts
// "||||||;", which keeps the two apart.
std::string Fields(const Search& s) {
  std::string out;
  for (auto& i : s.Issues) {
    if (!i) {
      out += "<null>;";
      continue;
    }
    const IssueFields& f = i->Fields;
    for (std::string_view text : {i->Key, f.IssueType.Name, f.Project.ID, f.Project.Key, f.Summary, f.Description}) {
      out.append(text).append("|");
    }
    out += ";";
  }
  return out + s.NextPageToken + (s.IsLast ? "|last" : "") + "|total " + std::to_string(s.Total) +
         (s.HasIssues ? "|issues" : "");
}

// A stream must accept what the fast path accepts, with the same records,
// however the body is cut into pieces, and refuse the rest.
TEST(SearchStream, AgreesWithTheFastPathInEveryCutting) {
  // The texts hold quotes, colons and backslashes in forms that look like the end of a key or a
  // string, so a scanner that lost track of strings would cut in the wrong place.
  const std::string issue =
      R"({"key":"A-1","fields":{"summary":"x\":\"y","description":":) a\\\":b","project":{"id":"1","key":"A"},)"
      R"("issuetype":{"name":"Bug"},"n":[1,-2.5e3,true,false,null,{"\":":"}]}})";
  std::string many = R"({"startAt":0,"issues":[)";
  for (int i = 0; i < 40; ++i) many += (i ? "," : "") + issue;
  many += "]}";
  struct Case {
    const char* name;
    std::string body;
    SearchShape shape = SearchShape::kSearch;
  } cases[] = {
      {"forty issues with colons and quotes in their texts", many},
      {"a page", R"({"issues":[{"key":"C-1"}],"nextPageToken":"t:\"","isLast":true})", SearchShape::kPage},
      {"null members and elements", R"( {"issues":[null,{"key":null}],"names":null} )"},
      {"issues twice, the last wins", R"({"issues":[{"key":"A"}],"x":{},"issues":[{"key":"B"}]})"},
      {"issues null after issues", R"({"issues":[{"key":"A"}],"issues":null})"},
      {"empty object and array", R"({"issues":[],"e":{},"f":[]})"},
      {"a large skipped member", R"({"names":")" + std::string(300000, 'n') + R"(","issues":[{"key":"A"}]})"},
      {"a large member, then an error", R"({"names":")" + std::string(300000, 'n') + R"(":","issues":[]})"},
      {"top-level null", "null"},
      {"blanks only", "  \n"},
      {"empty", ""},
      {"cut short", R"({"issues":[{"key":"A"})"},
      {"trailing garbage", R"({"issues":[]} x)"},
      {"a value of the wrong kind", R"({"issues":[{"key":1}]})"},
      {"a bad literal", R"({"issues":[{"key":"A","x":nul}]})"},
      {"a bad escape", R"({"issues":[{"key":"A\q"}]})"},
      {"a raw control character", "{\"issues\":[{\"key\":\"A\x01\"}]}"},
      {"bad UTF-8", "{\"issues\":[{\"key\":\"A\xff\"}]}"},
      {"a missing comma", R"({"issues":[{"key":"A"} {"key":"B"}]})"},
      {"a total", R"({"total":120,"issues":[{"key":"A"}],"Total":7})"},
      {"a total of another kind", R"({"total":1.5e2,"issues":[],"total2":{"total":3}})"},
      {"a page's total is not read", R"({"total":3,"issues":[]})", SearchShape::kPage},
  };
  for (const Case& c : cases) {
    std::string copy = c.body;
    std::optional<Search> fast = DecodeFast(copy, c.shape);
    // Pieces of one byte cut inside escapes, literals and numbers; size() + 1 gives the body in
    // one piece and stays above zero for the empty body.
    for (size_t chunk : {size_t{1}, size_t{7}, size_t{64}, size_t{1000}, size_t{65536}, c.body.size() + 1}) {
      Streamed streamed = Stream(c.body, chunk, c.shape);
      SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(chunk));
      // Refused and cut short both leave search empty, as the fast path's nullopt stands for
      // either.
      ASSERT_EQ(streamed.search.has_value(), fast.has_value());
      if (fast) {
        EXPECT_EQ(Fields(*streamed.search), Fields(*fast));
      }
    }
  }
}

// Both decoders read "total" alike: the last member of that name, in any
// case, decides; a whole number, or -1 for anything else.
TEST(DecodeExact, ReadsTheTotalAsTheFastPathDoes) {
  // The last member decides even when it is the worse one: 1 followed by "8" gives -1, while "8"
  // followed by 5 gives 5. A negative number counts as no total.
  struct Case {
    const char* body;
    long total;
  } cases[] = {
      {R"({"total":7,"issues":[]})", 7},
      {R"({"total":1,"TOTAL":"8","issues":[]})", -1},
      {R"({"total":"8","Total":5,"issues":[]})", 5},
      {R"({"total":{"a":1},"issues":[]})", -1},
      {R"({"total":-3,"issues":[]})", -1},
  };
  for (const Case& c : cases) {
    std::string copy = c.body;
    std::optional<Search> fast = DecodeFast(copy, SearchShape::kSearch);
    auto exact = DecodeExact(c.body, SearchShape::kSearch);
    ASSERT_TRUE(fast && exact) << c.body;
    EXPECT_EQ(fast->Total, c.total) << c.body;
    EXPECT_EQ(exact->Total, c.total) << c.body;
  }
  // A body that ends after the colon has no token there to measure (the
  // sanitizers' build sees any reading past it).
  std::string cut = R"({"total":1e2,"issues":[],"TOTAL":        )";
  EXPECT_FALSE(DecodeFast(cut, SearchShape::kSearch));
}

// A value cut short is told from a whole one, and more may come after it.
TEST(SearchStream, FinishesOnlyAWholeValue) {
  const std::string body = R"({"issues":[{"key":"A-1"},{"key":"A-2"}],"total":2}   )";
  // One past the closing brace. Cuts from here on, with none to three of the trailing blanks, hold
  // the whole value; shorter ones hold a part of it.
  size_t end = body.find_last_of('}') + 1;
  for (size_t cut = 0; cut <= body.size(); ++cut) {
    SearchStream stream(SearchShape::kSearch);
    stream.Buffer() = body.substr(0, cut);
    ASSERT_TRUE(stream.Take());
    // Finish is a question here and not an end: after kCut the stream goes on, and the body
    // decodes whole from any cut. So Finish may not drop what it could not use yet.
    SearchStream::End first = stream.Finish();
    EXPECT_EQ(first, cut >= end ? SearchStream::End::kWhole : SearchStream::End::kCut) << cut;
    // Added and not assigned, since the buffer may still hold a unit that Take left unfinished.
    stream.Buffer() += body.substr(cut);
    ASSERT_TRUE(stream.Take()) << cut;
    ASSERT_EQ(stream.Finish(), SearchStream::End::kWhole) << cut;
    EXPECT_EQ(Keys(stream.TakeSearch()), "A-1,A-2,") << cut;
  }
}

// The stream tells that the value has ended as soon as its last bytes are
// taken, so that the transfer may end there: also where its last unit was
// long in coming and is read again only as it doubles.
TEST(SearchStream, SeesTheEndOfTheValueAsItComes) {
  struct Case {
    const char* name;
    size_t description;
  } cases[] = {
      {"a short last issue", 1},
      {"a last issue of 700 KB", 700 << 10},
  };
  for (const Case& c : cases) {
    const std::string body = R"({"issues":[{"key":"A-1"},{"key":"A-2","fields":{"description":")" +
                             std::string(c.description, 'd') + R"("}}],"total":2})";
    SearchStream stream(SearchShape::kSearch);
    // append clips at the body's end. The long body takes 11 pieces, and Whole must stay false for
    // ten of them and turn true with the last, before Finish is called.
    for (size_t at = 0; at < body.size(); at += 64 << 10) {
      stream.Buffer().append(body, at, 64 << 10);
      ASSERT_TRUE(stream.Take()) << c.name;
      EXPECT_EQ(stream.Whole(), at + (64 << 10) >= body.size()) << c.name << " at " << at;
    }
    ASSERT_EQ(stream.Finish(), SearchStream::End::kWhole) << c.name;
    EXPECT_EQ(Keys(stream.TakeSearch()), "A-1,A-2,") << c.name;
  }
}

// The stream holds about one piece and one issue, not the body.
TEST(SearchStream, HoldsLittleOfALargeBody) {
  std::string body = R"({"issues":[)";
  for (int i = 0; i < 2000; ++i) {
    body += (i ? "," : "") + std::string(R"({"key":"K-)") + std::to_string(i) + R"(","fields":{"description":")" +
            std::string(1000, 'd') + R"("}})";
  }
  body += "]}";
  Streamed streamed = Stream(body, 64 << 10);
  ASSERT_TRUE(streamed.search);
  ASSERT_EQ(streamed.search->Issues.size(), kLimits.issues);
  // Of K-0 to K-1999 the first thousand stay, so the last one kept is K-999.
  EXPECT_EQ(streamed.search->Issues.back()->Key, "K-999");
  // 64 KiB for the new piece and 4 KiB for what is carried over: an issue here is a little over
  // 1000 bytes, the body about 2 MB.
  EXPECT_LT(streamed.held, (64u << 10) + 4096) << "of a body of " << body.size();
}

// Every decoder keeps the first thousand issues and makes no record of the
// rest, which are still read: a fault among them fails the answer.
TEST(DecodeSearch, KeepsTheFirstThousandIssues) {
  auto body = [](const std::string& issuesKey, const std::string& late) {
    std::string b = "{\"" + issuesKey + "\":[null";
    // Place 0 is null, so the element at place i has key K-i and the kept thousand end with K-999.
    // late goes in at place 1200, past the limit but inside the 1500, where it is read and not
    // kept.
    for (int i = 1; i < 1500; ++i) b += i == 1200 ? "," + late : R"(,{"key":"K-)" + std::to_string(i) + "\"}";
    return b + "]}";
  };
  struct Case {
    const char* name;
    std::string body;
    std::string error;  // empty: decodes
  } cases[] = {
      {"as the fast path reads it", body("issues", R"({"key":"late"})"), ""},
      // Something after the value: only the exact decoder reads such a body.
      {"as the exact decoder reads it", body("Issues", R"({"key":"late"})") + " <after>", ""},
      {"a fault past the thousandth", body("issues", R"({"key":5})"),
       "json: cannot unmarshal number into field Issue.key of type string"},
      {"the same, exactly", body("Issues", R"({"key":5})") + " <after>",
       "json: cannot unmarshal number into field Issue.key of type string"},
  };
  for (const Case& c : cases) {
    Decoded d = Decode(c.body);
    if (!c.error.empty()) {
      ASSERT_FALSE(d.search) << c.name;
      EXPECT_EQ(d.search.error().Text, c.error) << c.name;
      continue;
    }
    ASSERT_TRUE(d.search) << c.name << ": " << d.search.error().Text;
    ASSERT_EQ(d.search->Issues.size(), kLimits.issues) << c.name;
    EXPECT_EQ(d.search->Issues[0], nullptr) << c.name << ": a null element counts";
    EXPECT_EQ(d.search->Issues.back()->Key, "K-999") << c.name;
    Streamed streamed = Stream(c.body, 4096);
    // The stream refuses the bodies with text after the value, so there is nothing to compare for
    // them.
    if (streamed.search) {
      EXPECT_EQ(Keys(*streamed.search), Keys(*d.search)) << c.name;
    }
  }
}

// A unit that arrives in many pieces is read again only as it doubles: the
// bytes indexed stay a small multiple of the body, however it is cut. An
// issue of many small members is indexed up to its last key each time.
TEST(SearchStream, ReadsALargeUnitInLinearTime) {
  std::string members;
  for (int i = 0; members.size() < (size_t{6} << 20); ++i)
    members += (i ? R"(,"k)" : R"("k)") + std::to_string(i) + R"(":1)";
  // Brackets all through the unit: every piece ends in a place where the
  // stream could cut, yet the unit goes on.
  std::string arrays;
  while (arrays.size() < (size_t{6} << 20)) arrays += "[1],";
  struct Case {
    const char* name;
    std::string fields;
  } cases[] = {
      {"a description of 8 MB", R"({"description":")" + std::string(size_t{8} << 20, 'd') + R"("})"},
      {"6 MB of small members", R"({"x":{)" + members + "}}"},
      {"6 MB of small arrays, each ending a block", R"({"x":[)" + arrays + "1]}"},
  };
  for (const Case& c : cases) {
    std::string body = R"({"issues":[{"key":"K-1","fields":)" + c.fields + R"(},{"key":"K-2"}]})";
    // BytesIndexed is a running count over all calls, so the cost of this body is the difference.
    size_t before = BytesIndexed();
    Streamed streamed = Stream(body, 128 << 10);
    size_t indexed = BytesIndexed() - before;
    ASSERT_TRUE(streamed.search) << c.name;
    EXPECT_EQ(Keys(*streamed.search), "K-1,K-2,") << c.name;
    // An 8 MB unit comes in about 64 pieces of 128 KiB. Read again from its start at each piece,
    // it would cost 1 + 2 + ... + 64 = 2080 pieces, over 32 times the body; read again as it
    // doubles, the readings add up to less than twice its size, which leaves room under 4.
    EXPECT_LT(indexed, 4 * body.size()) << c.name << ": indexed " << indexed << " bytes of a body of " << body.size();
  }
}

// Messages come first, then the values of errors without their names: "jql" is dropped and "bad
// field" kept, all joined by "; ". A body that is no JSON, or has neither member, gives the empty
// text, so a caller can tell there is nothing to show.
TEST(JiraErrorText, JoinsMessagesAndErrors) {
  EXPECT_EQ(JiraErrorText(R"({"errorMessages":["The requested API has been removed."],"errors":{}})"),
            "The requested API has been removed.");
  EXPECT_EQ(JiraErrorText(R"({"errorMessages":["a","b"],"errors":{"jql":"bad field"}})"), "a; b; bad field");
  EXPECT_EQ(JiraErrorText("<html>no</html>"), "");
  EXPECT_EQ(JiraErrorText(R"({"issues":[]})"), "");
}

}  // namespace
}  // namespace zorv

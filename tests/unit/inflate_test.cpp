/*
 * Tests streaming decompression against bodies made with zlib. Inflate feeds an Inflater piece by
 * piece and gathers the output, the first error and whether the stream finished; the tests compare
 * these for several piece sizes, since a result may not depend on where the input was cut. A body
 * cut short is no error: it shows as an unfinished stream with the error left empty.
 */
#include "internal/inflate.h"

#include <gtest/gtest.h>

#include "tests/integration/gzip.h"

namespace zorv {
namespace {

using testing::Gzip;

struct Inflated {
  std::string out;
  std::string error;  // empty when no piece failed
  bool finished = false;
};

// Feeds compressed in pieces of at most piece bytes, as a transfer would.
Inflated Inflate(Inflater::Wrapper wrapper, std::string_view compressed, size_t piece) {
  Inflater inflater(wrapper);
  Inflated r;
  // Stops after the first failed piece, so error holds the first failure. piece must be above
  // zero, or at would stand still.
  for (size_t at = 0; at < compressed.size() && r.error.empty(); at += piece) {
    // r.out is handed in again with each piece and gathers the whole text; the callback refuses
    // nothing.
    auto fed = inflater.Feed(compressed.substr(at, piece), r.out, [](size_t) { return true; });
    if (!fed) r.error = fed.error().Text;
  }
  r.finished = inflater.Finished();
  return r;
}

std::string Text(size_t issues) {
  std::string text = R"({"issues":[)";
  for (size_t i = 0; i < issues; ++i) {
    text += (i ? "," : "") + std::string(R"({"key":"DO-)") + std::to_string(i) +
            R"(","fields":{"description":"checksum MARKER-)" + std::to_string(1000 + i) + R"( here"}})";
  }
  return text + "]}";
}

TEST(Inflater, WhatServersSend) {
  const std::string text = Text(41);
  // The cut falls between "DO" and "-20", so neither member of a two-member body holds whole JSON.
  const size_t half = text.find("DO-20") + 2;  // inside an issue
  std::string stored = Gzip(text, 0);
  std::string changed = stored;
  // Level 0 stores the text as it is, so the marker can be found in the compressed bytes. Place 10
  // in MARKER-1023 is its last digit: 3 becomes 4, the block still decodes and just the checksum
  // tells.
  changed[changed.find("MARKER-1023") + 10] = '4';
  std::string zlibChanged = Gzip(text, 0, MAX_WBITS);
  zlibChanged[zlibChanged.find("MARKER-1023") + 10] = '4';
  std::string whole = Gzip(text);
  struct Case {
    const char* name;
    Inflater::Wrapper wrapper;
    std::string compressed;
    std::string out;  // all that is made, where no error is expected
    std::string error;
    bool finished;
  } cases[] = {
      {"gzip", Inflater::Wrapper::kGzip, whole, text, "", true},
      {"two gzip members, split inside an issue", Inflater::Wrapper::kGzip,
       Gzip(text.substr(0, half)) + Gzip(text.substr(half)), text, "", true},
      {"three members, one of them empty", Inflater::Wrapper::kGzip,
       Gzip(text.substr(0, half)) + Gzip("") + Gzip(text.substr(half)), text, "", true},
      {"bytes after the last member are not read", Inflater::Wrapper::kGzip, whole + std::string("\n\0\0 trailing", 12),
       text, "", true},
      {"deflate as zlib wraps it", Inflater::Wrapper::kDeflate, Gzip(text, 6, MAX_WBITS), text, "", true},
      {"deflate sent raw", Inflater::Wrapper::kDeflate, Gzip(text, 6, -MAX_WBITS), text, "", true},
      {"deflate sent raw, stored", Inflater::Wrapper::kDeflate, Gzip(text, 0, -MAX_WBITS), text, "", true},
      {"a byte changed in a stored gzip block", Inflater::Wrapper::kGzip, changed, "", "gzip: invalid checksum", false},
      {"a byte changed in a stored zlib block", Inflater::Wrapper::kDeflate, zlibChanged, "", "gzip: invalid checksum",
       false},
      {"cut inside the gzip trailer", Inflater::Wrapper::kGzip, whole.substr(0, whole.size() - 3), text, "", false},
      {"cut before the second member's trailer", Inflater::Wrapper::kGzip,
       Gzip(text.substr(0, half)) + Gzip(text.substr(half)).substr(0, 30), "", "", false},
      {"not gzip", Inflater::Wrapper::kGzip, text, "", "gzip: incorrect header check", false},
  };
  for (const Case& c : cases) {
    for (size_t piece : {size_t{1}, size_t{7}, c.compressed.size()}) {
      Inflated r = Inflate(c.wrapper, c.compressed, piece);
      EXPECT_EQ(r.error, c.error) << c.name << ", pieces of " << piece;
      EXPECT_EQ(r.finished, c.finished) << c.name << ", pieces of " << piece;
      // An empty out means the output is not compared: after a failure, how much was made is left
      // open.
      if (!c.out.empty()) {
        EXPECT_TRUE(r.out == c.out) << c.name << ", pieces of " << piece << ": " << r.out.size();
      }
    }
  }
}

// A highly compressible answer: the inflater's output fills its room just as
// the input runs out, and what it still holds must come out too. Without a
// trailer after it (raw deflate), 1 MiB and 997 bytes of one letter end so.
TEST(Inflater, KeepsTheLastBytesOfAHighlyCompressibleAnswer) {
  struct Case {
    const char* name;
    Inflater::Wrapper wrapper;
    int windowBits;
  } cases[] = {{"gzip", Inflater::Wrapper::kGzip, 16 + MAX_WBITS},
               {"raw deflate", Inflater::Wrapper::kDeflate, -MAX_WBITS}};
  for (const Case& c : cases) {
    for (size_t size : {size_t{256} << 10, size_t{1} << 20, (size_t{1} << 20) + 997, (size_t{3} << 20) + 17}) {
      std::string text(size, 'a');
      // Deflate packs one repeated letter about a thousand to one, so a few kilobytes of input
      // here make up to 3 MiB of output, and a single Feed has to bring out nearly all of it.
      std::string compressed = Gzip(text, 9, c.windowBits);
      for (size_t piece : {compressed.size(), size_t{16384}}) {
        Inflated r = Inflate(c.wrapper, compressed, piece);
        EXPECT_EQ(r.error, "") << c.name << " " << size;
        EXPECT_TRUE(r.finished) << c.name << " " << size << ", pieces of " << piece;
        EXPECT_EQ(r.out.size(), size) << c.name << ", pieces of " << piece;
      }
    }
  }
}

}  // namespace
}  // namespace zorv

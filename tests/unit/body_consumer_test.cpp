// The body's consumers alone, without a socket: raw pieces in, as the
// transfer thread hands them over, and the verdict out.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "internal/body_pool.h"
#include "internal/decode_thread.h"
#include "internal/search_consumer.h"
#include "internal/whole_body.h"
#include "tests/integration/gzip.h"

namespace zorv {
namespace {

using namespace std::chrono_literals;
using testing::Gzip;

struct CountingWaker : TransferWaker {
  CountingWaker() : TransferWaker(nullptr) {}
  void Wake() override { ++wakes; }
  std::atomic<int> wakes{0};
};

std::string Keys(const Search& search) {
  std::string out;
  for (const IssueRef& issue : search.Issues) out += std::string(issue->Key) + ",";
  return out;
}

// Waits, a bounded while, until the decode thread has read all it was given.
void Drained(SearchConsumer& consumer) {
  for (int i = 0; i < 10000 && consumer.Queued() > 0; ++i) std::this_thread::sleep_for(1ms);
}

SearchConsumer::Outcome Conclude(const std::shared_ptr<SearchConsumer>& consumer,
                                 std::optional<std::string> transportFailure = std::nullopt) {
  SearchConsumer::Outcome outcome;
  bool ran = RunOnDecodeThread([&] { outcome = consumer->Conclude(transportFailure); }, [] { return false; });
  EXPECT_TRUE(ran);
  return outcome;
}

// Hands raw to consumer as the transfer thread does: in pieces, pausing
// while it is full, stopping where it refuses or breaks.
void Feed(BodyConsumer& consumer, std::string_view raw, const std::function<void()>& whileFull = {}) {
  for (size_t at = 0; at < raw.size(); at += kLimits.piece) {
    while (consumer.Full() && !consumer.Refusal() && whileFull) whileFull();
    if (consumer.Refusal() || consumer.Broken()) break;
    consumer.Write(raw.substr(at, kLimits.piece));
  }
}

const std::string kAnswer = R"({"issues":[{"key":"DO-1"},{"key":"DO-2"}]})";

std::string BadChecksum(std::string gz) {
  gz[gz.size() - 8] ^= 1;  // the first byte of the CRC-32
  return gz;
}

// The one verdict on a body kept whole: what it holds, why it stopped
// short, whether its checksums were checked, and the limits.
TEST(WholeBody, EachBodyGetsOneVerdict) {
  const std::string gz = Gzip(kAnswer);
  using W = Inflater::Wrapper;
  struct Case {
    const char* name;
    std::optional<W> coding;
    std::string raw;
    long long length;
    std::optional<std::string> transportFailure;
    std::string bytes;
    std::optional<std::string> error;
    bool unverified;
    const char* refused;
  } cases[] = {
      {"plain", std::nullopt, kAnswer, -1, std::nullopt, kAnswer, std::nullopt, false, nullptr},
      {"plain, its length known", std::nullopt, kAnswer, long(kAnswer.size()), std::nullopt, kAnswer, std::nullopt,
       false, nullptr},
      {"gzip", W::kGzip, gz, -1, std::nullopt, kAnswer, std::nullopt, false, nullptr},
      {"a zlib stream", W::kDeflate, Gzip(kAnswer, 6, 15), -1, std::nullopt, kAnswer, std::nullopt, false, nullptr},
      {"raw deflate", W::kDeflate, Gzip(kAnswer, 6, -15), -1, std::nullopt, kAnswer, std::nullopt, false, nullptr},
      {"plain, the transfer broke", std::nullopt, kAnswer, -1, "Recv failure", kAnswer, "Recv failure", false, nullptr},
      {"gzip cut before its length", W::kGzip, gz.substr(0, gz.size() - 4), -1, std::nullopt, kAnswer,
       "unexpected EOF", true, nullptr},
      {"gzip cut, and the transfer broke", W::kGzip, gz.substr(0, gz.size() - 4), -1, "Recv failure", kAnswer,
       "Recv failure", true, nullptr},
      {"a whole stream, then the transfer broke", W::kGzip, gz, -1, "Recv failure", kAnswer, "Recv failure", false,
       nullptr},
      {"a wrong checksum", W::kGzip, BadChecksum(gz), -1, std::nullopt, kAnswer, "gzip: invalid checksum", true, nullptr},
      {"a wrong checksum, and the transfer broke", W::kGzip, BadChecksum(gz), -1, "Recv failure", kAnswer,
       "gzip: invalid checksum", true, nullptr},
      {"a length past the limit", std::nullopt, kAnswer, long(kLimits.body) + 1, std::nullopt, "", std::nullopt,
       false, kTooLarge.c_str()},
      {"plain, at the limit", std::nullopt, std::string(kLimits.body, ' '), -1, std::nullopt,
       std::string(kLimits.body, ' '), std::nullopt, false, nullptr},
      {"plain, past the limit", std::nullopt, std::string(kLimits.body + 1, ' '), -1, std::nullopt, "", std::nullopt,
       false, kTooLarge.c_str()},
      {"a stream that inflates to the limit", W::kGzip, Gzip(std::string(kLimits.body, ' ')), -1, std::nullopt,
       std::string(kLimits.body, ' '), std::nullopt, false, nullptr},
      {"a stream that inflates past the limit", W::kGzip, Gzip(std::string(kLimits.body + 1, ' ')), -1, std::nullopt,
       "", std::nullopt, false, kTooLarge.c_str()},
  };
  for (const Case& c : cases) {
    WholeBody body;
    body.Begin(BodyHead{.statusCode = 200, .coding = c.coding, .length = c.length});
    Feed(body, c.raw);
    KeptBody kept = body.Conclude(c.transportFailure);
    EXPECT_STREQ(kept.refused, c.refused) << c.name;
    EXPECT_TRUE(kept.charge) << c.name;
    if (c.refused) continue;
    EXPECT_TRUE(kept.bytes == c.bytes) << c.name << ": " << kept.bytes.size() << " bytes";
    EXPECT_GE(kept.bytes.capacity(), kept.bytes.size() + kBodyPadding) << c.name << ": no room for the padding";
    EXPECT_EQ(kept.error, c.error) << c.name;
    EXPECT_EQ(kept.unverified, c.unverified) << c.name;
  }
}

// Bodies of the listings at once share one budget: a body that would take
// it past its end is refused for that, not for its own size.
TEST(WholeBody, AllBodiesShareTheMemoryForAnswers) {
  BodyCharge others;
  ASSERT_TRUE(others.Cover(kLimits.bodies - kLimits.body / 2));
  WholeBody body;
  body.Begin(BodyHead{.statusCode = 200});
  Feed(body, std::string(kLimits.body - 1, ' '));
  EXPECT_STREQ(body.Conclude(std::nullopt).refused, kTooMany.c_str());
}

// Where the body holds one JSON value, the transfer may end once that value
// has come: only then, and only where it was asked to look.
TEST(WholeBody, EndsWhereAWholeFirstValueCame) {
  struct Case {
    const char* name;
    bool endsAtValue;
    std::string raw;
    bool ended;
  } cases[] = {
      {"a whole value", true, kAnswer, true},
      {"a whole value and blanks", true, kAnswer + " \r\n\t", true},
      {"a value that goes on", true, kAnswer.substr(0, 20), false},
      {"a whole value, then more", true, kAnswer + " <html>", false},
      {"an empty body", true, "", false},
      {"a body not asked about", false, kAnswer, false},
  };
  for (const Case& c : cases) {
    WholeBody body(c.endsAtValue);
    body.Begin(BodyHead{.statusCode = 200});
    Feed(body, c.raw);
    EXPECT_EQ(body.Ended(), c.ended) << c.name;
  }
}

// Pieces in, a verdict out: the records where the stream read a whole value,
// else the body kept whole with why it stopped short, or the refusal.
TEST(SearchConsumer, EachBodyGetsOneVerdict) {
  const std::string gz = Gzip(kAnswer);
  const std::string bomb = Gzip(R"({"x":")" + std::string(kLimits.body, 'b') + R"("})");
  struct Case {
    const char* name;
    bool compressed;
    std::string raw;
    long long length;
    std::optional<std::string> transportFailure;
    std::string keys;   // where it gives records
    std::string bytes;  // where it gives the body kept whole
    std::optional<std::string> error;
    bool unverified;
    const char* refused;
  } cases[] = {
      {"a whole answer", true, gz, -1, std::nullopt, "DO-1,DO-2,", "", std::nullopt, false, nullptr},
      {"a plain answer, kept whole", false, kAnswer, -1, std::nullopt, "", kAnswer, std::nullopt, false, nullptr},
      {"a plain answer cut short", false, kAnswer.substr(0, 20), -1, "Recv failure", "", kAnswer.substr(0, 20),
       "Recv failure", false, nullptr},
      {"something after the value", true, Gzip(kAnswer + " <html>"), -1, std::nullopt, "", kAnswer + " <html>",
       std::nullopt, false, nullptr},
      {"a shape the stream does not take", true, Gzip("[" + kAnswer + "]"), -1, std::nullopt, "",
       "[" + kAnswer + "]", std::nullopt, false, nullptr},
      {"a stream cut before its end", true, gz.substr(0, gz.size() - 4), -1, std::nullopt, "", kAnswer,
       "unexpected EOF", true, nullptr},
      {"a transfer that broke after a whole stream", true, gz, -1, "Recv failure", "", kAnswer, "Recv failure", false,
       nullptr},
      {"a wrong checksum", true, BadChecksum(gz), -1, std::nullopt, "", kAnswer, "gzip: invalid checksum", true, nullptr},
      {"a length past the limit", true, gz, long(kLimits.body) + 1, std::nullopt, "", "", std::nullopt, false,
       kTooLarge.c_str()},
      {"a stream that inflates past the limit", true, bomb, -1, std::nullopt, "", "", std::nullopt, false,
       kTooLarge.c_str()},
  };
  for (const Case& c : cases) {
    auto consumer = std::make_shared<SearchConsumer>(SearchShape::kSearch);
    auto waker = std::make_shared<CountingWaker>();
    consumer->Begin(BodyHead{.statusCode = 200,
                             .coding = c.compressed ? std::optional(Inflater::Wrapper::kGzip) : std::nullopt,
                             .length = c.length,
                             .waker = waker});
    Feed(*consumer, c.raw, [&] { Drained(*consumer); });
    Drained(*consumer);
    SearchConsumer::Outcome out = Conclude(consumer, c.transportFailure);
    EXPECT_STREQ(out.kept.refused, c.refused) << c.name;
    EXPECT_EQ(out.search ? Keys(*out.search) : "", c.keys) << c.name;
    if (!c.keys.empty() || c.refused) continue;
    EXPECT_EQ(out.kept.bytes, c.bytes) << c.name;
    EXPECT_EQ(out.kept.error, c.error) << c.name;
    EXPECT_EQ(out.kept.unverified, c.unverified) << c.name;
  }
}

// A full consumer pauses its transfer; once the decode thread has made room
// it wakes the transfer thread, which would otherwise wait for its next poll.
TEST(SearchConsumer, WakesTheTransferOnceItHasRoom) {
  std::string answer = R"({"issues":[)";
  for (int i = 0; answer.size() < 4 * kLimits.queue; ++i) {
    answer += (i ? "," : "") + std::string(R"({"key":"DO-)") + std::to_string(i) + R"("})";
  }
  answer += "]}";
  const std::string raw = Gzip(answer, 0);  // stored: as large as it is plain
  auto consumer = std::make_shared<SearchConsumer>(SearchShape::kSearch);
  auto waker = std::make_shared<CountingWaker>();
  consumer->Begin(BodyHead{.statusCode = 200, .coding = Inflater::Wrapper::kGzip, .waker = waker});
  int pauses = 0;
  for (size_t at = 0; at < raw.size(); at += kLimits.piece / 4) {
    if (consumer->Full()) {
      ++pauses;
      for (int i = 0; i < 10000 && consumer->Full(); ++i) std::this_thread::sleep_for(1ms);
      ASSERT_FALSE(consumer->Full()) << "the decode thread made no room";
    }
    consumer->Write(std::string_view(raw).substr(at, kLimits.piece / 4));
  }
  Drained(*consumer);
  ASSERT_GT(pauses, 0) << "the queue never filled";
  EXPECT_GE(waker->wakes, pauses) << "a pause that ended without a wake";
  auto out = Conclude(consumer);
  ASSERT_TRUE(out.search);
  EXPECT_GT(out.search->Issues.size(), 100u);
}

}  // namespace
}  // namespace zorv

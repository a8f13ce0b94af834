#include "internal/search_consumer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "internal/decode_thread.h"
#include "internal/transfer.h"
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

// Pieces in, a verdict out: the records where the stream read a whole value,
// else the body kept whole with why it stopped short, or the refusal.
TEST(SearchConsumer, EachBodyGetsOneVerdict) {
  const std::string answer = R"({"issues":[{"key":"DO-1"},{"key":"DO-2"}]})";
  const std::string gz = Gzip(answer);
  const std::string bomb = Gzip(R"({"x":")" + std::string(kLimits.body, 'b') + R"("})");
  struct Case {
    const char* name;
    std::string raw;
    std::optional<std::string> transportFailure;
    std::string keys;  // where it gives records
    std::string body;  // where it gives the body kept whole
    std::optional<std::string> bodyError;
    bool unverified;
    std::optional<std::string> refused;
  } cases[] = {
      {"a whole answer", gz, std::nullopt, "DO-1,DO-2,", "", std::nullopt, false, std::nullopt},
      {"something after the value", Gzip(answer + " <html>"), std::nullopt, "", answer + " <html>", std::nullopt, false,
       std::nullopt},
      {"a stream cut before its end", gz.substr(0, gz.size() - 4), std::nullopt, "", answer, "unexpected EOF", true,
       std::nullopt},
      {"a transfer that broke after a whole stream", gz, "Recv failure", "", answer, "Recv failure", false,
       std::nullopt},
      {"a stream that inflates past the limit", bomb, std::nullopt, "", "", std::nullopt, false, kTooLarge},
  };
  for (const Case& c : cases) {
    auto consumer = std::make_shared<SearchConsumer>(SearchShape::kSearch);
    auto waker = std::make_shared<CountingWaker>();
    consumer->Begin(Inflater::Wrapper::kGzip, -1, std::make_shared<BodyCharge>(), waker);
    for (size_t at = 0; at < c.raw.size(); at += kLimits.piece) {
      while (consumer->Full() && !consumer->Refusal()) Drained(*consumer);
      if (consumer->Refusal()) break;
      consumer->Write(std::string_view(c.raw).substr(at, kLimits.piece));
    }
    Drained(*consumer);
    SearchConsumer::Outcome out = Conclude(consumer, c.transportFailure);
    EXPECT_EQ(out.refused ? std::optional<std::string>(*out.refused) : std::nullopt, c.refused) << c.name;
    EXPECT_EQ(out.search ? Keys(*out.search) : "", c.keys) << c.name;
    if (!c.keys.empty() || c.refused) continue;
    EXPECT_EQ(out.body, c.body) << c.name;
    EXPECT_EQ(out.bodyError, c.bodyError) << c.name;
    EXPECT_EQ(out.unverified, c.unverified) << c.name;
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
  consumer->Begin(Inflater::Wrapper::kGzip, -1, std::make_shared<BodyCharge>(), waker);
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

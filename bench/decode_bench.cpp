// The decoding of a search answer as the listing runs it, whole (a plain
// answer) and as a stream (a compressed one), beside simdjson
// parsing the same document, in one binary:
//   decode_bench ANSWER.json [--benchmark_... flags]
//   decode_bench ANSWER.json --floor N    (the floor's work N times, for callgrind)
#include <benchmark/benchmark.h>
#include <simdjson.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include "internal/inflate.h"
#include "internal/json_decode.h"

namespace {

// The answer as a listing holds it: with room for simdjson's padding, as
// the transfer reserves it. A valid answer is decoded without changing it,
// so every iteration can take the same bytes.
std::string answer;
// The same answer compressed (zlib's default level, as servers send it).
std::string compressed;

void DecodeSearchAsListed(benchmark::State& state) {
  size_t issues = 0;
  // As in the file system, the records of one listing are let go once the
  // next listing's are in place.
  std::optional<zorv::Result<zorv::Search>> kept;
  for (auto _ : state) {
    size_t consumed = 0;
    auto search = zorv::DecodeSearch(answer, std::nullopt, consumed);
    if (!search) state.SkipWithError(search.error().Text.c_str());
    issues = search ? search->Issues.size() : 0;
    benchmark::DoNotOptimize(search);
    kept = std::move(search);
  }
  state.counters["issues"] = static_cast<double>(issues);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * answer.size()));
}

// A compressed answer's decoding: the inflated bytes come in pieces of
// 256 KiB, as the inflater makes them, and the stream reads each as it
// comes, holding only what no whole unit was read from yet. The inflater
// writes into the stream's buffer; here a copy does, and it is not timed.
void DecodeStreamAsListed(benchmark::State& state) {
  constexpr size_t kPiece = 256 << 10;
  size_t issues = 0;
  std::optional<zorv::Search> kept;
  for (auto _ : state) {
    zorv::SearchStream stream(zorv::SearchShape::kSearch);
    bool taken = true;
    for (size_t at = 0; at < answer.size() && taken; at += kPiece) {
      taken = stream.Take();
      state.PauseTiming();
      stream.Buffer().append(answer, at, kPiece);
      state.ResumeTiming();
    }
    if (!taken || stream.Finish() != zorv::SearchStream::End::kWhole) state.SkipWithError("the stream refused it");
    zorv::Search search = stream.TakeSearch();
    issues = search.Issues.size();
    benchmark::DoNotOptimize(search);
    kept = std::move(search);
  }
  state.counters["issues"] = static_cast<double>(issues);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * answer.size()));
}

// The floor: simdjson's DOM parse of the same bytes, with a parser made for
// the call as the decoding makes one.
void SimdjsonParse(benchmark::State& state) {
  for (auto _ : state) {
    simdjson::dom::parser parser;
    simdjson::dom::element root;
    if (parser.parse(answer.data(), answer.size(), false).get(root)) state.SkipWithError("simdjson refused the answer");
    benchmark::DoNotOptimize(root);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * answer.size()));
}

// simdjson at its best: one parser reused, its buffers already allocated.
void SimdjsonParseReused(benchmark::State& state) {
  simdjson::dom::parser parser;
  for (auto _ : state) {
    simdjson::dom::element root;
    if (parser.parse(answer.data(), answer.size(), false).get(root)) state.SkipWithError("simdjson refused the answer");
    benchmark::DoNotOptimize(root);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * answer.size()));
}

// The floor of a compressed listing's CPU: what no decoder of it can skip.
// ISA-L inflates the answer into a buffer whose pages are touched already,
// and simdjson's first stage indexes it once (UTF-8, strings, where each
// token begins); no token is looked at.
// Inflates and indexes the answer once; false where that fails.
bool InflateAndIndexOnce(std::string& body, simdjson::internal::dom_parser_implementation& stage) {
  body.clear();
  zorv::Inflater inflater(zorv::Inflater::Wrapper::kDeflate);
  auto fed = inflater.Feed(compressed, body, [](size_t) { return true; });
  if (!fed || !inflater.Finished() || body.size() != answer.size()) return false;
  return !stage.stage1(reinterpret_cast<const uint8_t*>(body.data()), body.size(), simdjson::stage1_mode::regular);
}

void InflateAndIndex(benchmark::State& state) {
  std::string body;
  body.reserve(answer.size() + simdjson::SIMDJSON_PADDING);
  std::unique_ptr<simdjson::internal::dom_parser_implementation> stage;
  if (simdjson::get_active_implementation()->create_dom_parser_implementation(answer.size(), 1024, stage)) {
    state.SkipWithError("simdjson could not make its first stage");
    return;
  }
  for (auto _ : state) {
    if (!InflateAndIndexOnce(body, *stage)) state.SkipWithError("inflating or indexing failed");
    benchmark::DoNotOptimize(stage->n_structural_indexes);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * answer.size()));
}

BENCHMARK(DecodeSearchAsListed)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(DecodeStreamAsListed)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(SimdjsonParse)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(SimdjsonParseReused)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(InflateAndIndex)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  int floorRounds = -1;
  if (argc == 4 && std::string_view(argv[2]) == "--floor") floorRounds = std::atoi(argv[3]);
  if (argc != 2 && floorRounds < 0) {
    std::fprintf(stderr, "usage: %s ANSWER.json [--benchmark_... flags | --floor N]\n", argv[0]);
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  answer.reserve(text.view().size() + simdjson::SIMDJSON_PADDING);
  answer = text.view();
  if (answer.empty()) {
    std::fprintf(stderr, "%s: empty or unreadable\n", argv[1]);
    return 1;
  }
  uLongf size = compressBound(answer.size());
  compressed.resize(size);
  if (compress2(reinterpret_cast<Bytef*>(compressed.data()), &size, reinterpret_cast<const Bytef*>(answer.data()),
                answer.size(), Z_DEFAULT_COMPRESSION) != Z_OK) {
    std::fprintf(stderr, "%s: could not be compressed\n", argv[1]);
    return 1;
  }
  compressed.resize(size);
  if (floorRounds >= 0) {
    // The floor's instructions per listing are the difference of two counts
    // of this, N apart, so that start-up cancels out.
    std::string body;
    body.reserve(answer.size() + simdjson::SIMDJSON_PADDING);
    std::unique_ptr<simdjson::internal::dom_parser_implementation> stage;
    if (simdjson::get_active_implementation()->create_dom_parser_implementation(answer.size(), 1024, stage)) return 1;
    for (int i = 0; i < floorRounds; ++i) {
      if (!InflateAndIndexOnce(body, *stage)) return 1;
    }
    return 0;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

// How fast a long event stream decodes beside a plain read of the same bytes (through the same
// 64 KiB buffer, lines found and nothing decoded). The figure to hold: decoding at least half the
// plain read's bytes per second.
#include <benchmark/benchmark.h>

#include <string>

#include "agent/stream.h"

namespace fw::agent {
namespace {

// About 8 MiB of events: content deltas of `chunk` bytes each, then a finish and [DONE].
std::string stream(std::size_t chunk) {
  std::string piece(chunk, 'a');
  std::string frame =
      "data: "
      "{\"id\":\"c1\",\"object\":\"chat.completion.chunk\",\"choices\":[{\"index\":0,\"delta\":{\"content\":"
      "\"" +
      piece + "\"}}]}\n\n";
  std::string out;
  while (out.size() < (8u << 20)) out += frame;
  out += "data: {\"choices\":[{\"delta\":{},\"finish_reason\":\"stop\"}]}\n\ndata: [DONE]\n\n";
  return out;
}

void BM_PlainRead(benchmark::State& state) {
  std::string bytes = stream(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    StringReader r(bytes);
    BufReader in(r);
    std::size_t lines = 0;
    std::string line;
    for (;;) {
      auto more = readLine(in, line);
      if (!more || !*more) break;
      lines++;
    }
    benchmark::DoNotOptimize(lines);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

void BM_DecodeStream(benchmark::State& state) {
  std::string bytes = stream(static_cast<std::size_t>(state.range(0)));
  std::size_t seen = 0;
  for (auto _ : state) {
    StringReader r(bytes);
    Decoded d = DecodeStream(r, [&](std::string_view c, std::string_view) { seen += c.size(); });
    benchmark::DoNotOptimize(d.Completion.Text.size());
  }
  benchmark::DoNotOptimize(seen);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

// Deltas of a few bytes (a token each, the common case) and of a few kilobytes.
BENCHMARK(BM_PlainRead)->Arg(4)->Arg(4096)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeStream)->Arg(4)->Arg(4096)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace fw::agent

BENCHMARK_MAIN();

// How fast a long event stream decodes beside a plain read of the same bytes. The figure to hold:
// decoding at least half the plain read's bytes per second when both read the stream as the
// assistant does, through the pipe from a receiving task that hands it on in the pieces libcurl
// gives (BM_PipeDecode beside BM_PipeRead). The reads from memory show the decoder's own cost
// with nothing around it, and the parsed decode what the scan of common frames saves.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <thread>

#include "agent/internal.h"
#include "agent/pipe.h"
#include "agent/stream.h"

namespace fw::agent {
namespace {

// About 8 MiB of events: content deltas of `piece` each, then a finish and [DONE].
std::string streamOf(const std::string& piece) {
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

// Content deltas of `chunk` bytes each.
std::string stream(std::size_t chunk) { return streamOf(std::string(chunk, 'a')); }
// Content deltas of `chars` Chinese characters each, every one of which the scan checks as UTF-8.
std::string chineseStream(std::size_t chars) {
  std::string piece;
  for (std::size_t i = 0; i < chars; ++i) piece += "\xe4\xb8\xad";
  return streamOf(piece);
}

// Lines found as the decoder finds them, and nothing else done with them.
std::size_t readLines(Reader& r) {
  BufReader in(r);
  std::size_t lines = 0;
  std::string spill;
  for (;;) {
    std::string_view line;
    auto more = in.ViewLine(&line, &spill);
    if (!more || (!*more && line.empty())) break;
    lines++;
  }
  return lines;
}

void plainRead(benchmark::State& state, const std::string& bytes) {
  for (auto _ : state) {
    StringReader r(bytes);
    benchmark::DoNotOptimize(readLines(r));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

// The stream written into a pipe by a task of its own in 16 KiB pieces (libcurl's largest), and
// read from it by `read`.
template <typename Read>
void throughPipe(benchmark::State& state, Read&& read) {
  std::string bytes = stream(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    Pipe pipe;
    std::thread writer([&] {
      for (std::size_t at = 0; at < bytes.size(); at += 16384)
        if (!pipe.Write(std::string_view(bytes).substr(at, 16384))) break;
      pipe.CloseWrite(std::nullopt);
    });
    read(pipe);
    writer.join();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

void BM_PipeRead(benchmark::State& state) {
  throughPipe(state, [](Pipe& p) { benchmark::DoNotOptimize(readLines(p)); });
}

void BM_PipeDecode(benchmark::State& state) {
  std::size_t seen = 0;
  throughPipe(state, [&](Pipe& p) {
    Decoded d = DecodeStream(p, [&](std::string_view c, std::string_view) { seen += c.size(); });
    benchmark::DoNotOptimize(d.Completion.Text.size());
  });
  benchmark::DoNotOptimize(seen);
}

void BM_PlainRead(benchmark::State& state) {
  plainRead(state, stream(static_cast<std::size_t>(state.range(0))));
}

void decode(benchmark::State& state, const std::string& bytes, bool scan) {
  std::size_t seen = 0;
  for (auto _ : state) {
    StringReader r(bytes);
    Decoded d = decodeStream(
        r, [&](std::string_view c, std::string_view) { seen += c.size(); }, scan);
    benchmark::DoNotOptimize(d.Completion.Text.size());
  }
  benchmark::DoNotOptimize(seen);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

void BM_DecodeStream(benchmark::State& state) {
  decode(state, stream(static_cast<std::size_t>(state.range(0))), true);
}
// Every frame parsed into a value, as frames the scan declines are: what the scan saves.
void BM_DecodeStreamParsed(benchmark::State& state) {
  decode(state, stream(static_cast<std::size_t>(state.range(0))), false);
}
void BM_PlainReadChinese(benchmark::State& state) {
  plainRead(state, chineseStream(static_cast<std::size_t>(state.range(0))));
}
void BM_DecodeStreamChinese(benchmark::State& state) {
  decode(state, chineseStream(static_cast<std::size_t>(state.range(0))), true);
}

// Deltas of a few bytes (a token each, the common case) and of a few kilobytes.
BENCHMARK(BM_PlainRead)->Arg(4)->Arg(4096)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeStream)->Arg(4)->Arg(4096)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeStreamParsed)->Arg(4)->Arg(4096)->Unit(benchmark::kMillisecond);
// Deltas of two characters (a token of Chinese text) and of a thousand.
BENCHMARK(BM_PlainReadChinese)->Arg(2)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeStreamChinese)->Arg(2)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PipeRead)->Arg(4)->Arg(4096)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PipeDecode)->Arg(4)->Arg(4096)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace fw::agent

BENCHMARK_MAIN();

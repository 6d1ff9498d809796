/*
 * Runs ffprobe on a media file and reads its text output into numbers: the frame duration, the
 * length and picture size, or the times of the frames. Each question has its own process-wide
 * cache, where the first asker for a file version probes and the others wait for its result. The
 * cache calls a small function that runs the program and hands the output to the matching parser,
 * which works on text alone. A run that fails is marked and forgotten, while an output without a
 * usable answer is remembered as none.
 */
#include "filmserve/facts.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "base/process.h"
#include "filmserve/facts_internal.h"
#include "jsval/value.h"

namespace fw::filmserve {

namespace {

std::string_view trimSpace(std::string_view s) {
  auto space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
  };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// A decimal number text read whole; none when it does not read.
std::optional<double> decimal(std::string_view s) {
  // Without this, strtod would convert nothing and the whole-read check below would accept empty
  // text as 0.
  if (s.empty()) return std::nullopt;
  std::string z(s);
  if (z[0] == ' ' || z[0] == '\t' || z[0] == '\n') return std::nullopt;  // strtod would skip these
  char* end = nullptr;
  double d = std::strtod(z.c_str(), &end);
  // Text left over, as in 12abc, makes the whole value unreadable. strtod also accepts inf and
  // nan, so callers check the range themselves.
  if (end != z.c_str() + z.size()) return std::nullopt;
  return d;
}

// "n/d" as a rate; 0 for anything that is not two positive numbers.
double rateOf(const jsval::Value& v) {
  if (v.Kind() != jsval::kString) return 0;
  std::vector<std::string_view> pieces;
  std::string_view s = v.Str();
  // 30000/1001 gives two pieces and a rate of about 29.97; 30 alone gives one piece and so 0.
  // Pieces after the second are ignored.
  for (std::size_t at; (at = s.find('/')) != std::string_view::npos; s.remove_prefix(at + 1)) {
    pieces.push_back(s.substr(0, at));
  }
  pieces.push_back(s);
  if (pieces.size() < 2) return 0;
  double nd[2];
  for (int i = 0; i < 2; i++) {
    std::string_view p = trimSpace(pieces[i]);
    if (p.empty()) {
      nd[i] = 0;
      continue;
    }
    auto d = decimal(p);
    if (!d) return 0;
    nd[i] = *d;
  }
  // Also turns away 0/0, which ffprobe prints for an unknown rate, before it becomes a division by
  // zero.
  if (nd[0] > 0 && nd[1] > 0) return nd[0] / nd[1];
  return 0;
}

// The file's cache key: path, size and modification time, so that a changed file is probed again.
std::optional<std::string> keyOf(const std::filesystem::path& file) {
  struct stat st;
  if (::stat(file.c_str(), &st) != 0) return std::nullopt;
  // Nanoseconds, so that two saves within the same second can still give different keys.
  std::int64_t ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  std::string key = file.string();
  // A path cannot hold a zero byte, so the three parts cannot run into each other.
  key += '\0';
  key += std::to_string(static_cast<std::int64_t>(st.st_size));
  key += '\0';
  key += std::to_string(ns);
  return key;
}

// One ffprobe run: its standard output, or none when it could not start, failed or took too long.
std::optional<std::string> runFFprobe(const std::string& ffprobe, std::vector<std::string> args,
                                      const std::filesystem::path& file) {
  ProcessOptions opts;
  opts.argv = {ffprobe};
  for (auto& a : args) opts.argv.push_back(std::move(a));
  opts.argv.push_back(file.string());
  opts.out = Stdio::Pipe;
  opts.err = Stdio::Null;
  auto r = Run(std::move(opts), {}, std::chrono::seconds(kProbeLimitSeconds));
  if (!r || r->timedOut || r->code != 0) return std::nullopt;
  return std::move(r->out);
}

ProbeCache<double> frameDurations;
ProbeCache<MediaFacts> mediaFactsCache;
ProbeCache<std::vector<double>> frameTimesCache;

}  // namespace

// The probe runs with no lock held, so a slow file does not delay askers for other files. Waiters
// share the entry by pointer, and it stays alive for them even after a failed run has been taken
// out of the map.
template <class T>
std::optional<T> ProbeCache<T>::get(const std::filesystem::path& file, const Probe& probe) {
  auto key = keyOf(file);
  if (!key) return std::nullopt;
  std::shared_ptr<ProbeEntry> entry;
  bool mine = false;
  {
    std::lock_guard lock(mu_);
    auto it = entries_.find(*key);
    if (it != entries_.end()) {
      entry = it->second;
    } else {
      entry = std::make_shared<ProbeEntry>();
      entries_.emplace(*key, entry);
      mine = true;
    }
  }
  if (!mine) {
    std::unique_lock lock(entry->mu);
    entry->cv.wait(lock, [&] { return entry->done; });
    return entry->value;
  }
  ProbeOutcome<T> out = probe(file);
  // The entry leaves the map before its waiters wake: an asker who comes later starts a new run,
  // while those already waiting get none from this one.
  if (out.failed) {
    std::lock_guard lock(mu_);
    entries_.erase(*key);
  }
  {
    std::lock_guard lock(entry->mu);
    entry->value = out.value;
    entry->done = true;
  }
  entry->cv.notify_all();
  return out.value;
}

// The template's body is in this source file, so the types used elsewhere have to be instantiated
// here.
template class ProbeCache<double>;
template class ProbeCache<MediaFacts>;
template class ProbeCache<std::vector<double>>;

std::optional<double> frameDurationFrom(std::string_view text) {
  auto doc = jsval::Parse(text);
  if (!doc || doc->Kind() != jsval::kObject) return std::nullopt;
  jsval::Value streams = doc->Get("streams");
  if (streams.Kind() != jsval::kArray || streams.Len() == 0) return std::nullopt;
  jsval::Value first = streams.Index(0);
  if (first.Kind() != jsval::kObject) return std::nullopt;
  // The average rate is tried first. A rate of 25/1 gives 0.04 seconds; one above 1000 is not
  // believed and the next field is tried.
  for (const char* field : {"avg_frame_rate", "r_frame_rate"}) {
    double rate = rateOf(first.Get(field));
    if (rate > 0 && rate <= 1000) return 1 / rate;
  }
  return std::nullopt;
}

std::optional<MediaFacts> mediaFactsFrom(std::string_view text) {
  auto doc = jsval::Parse(text);
  if (!doc || doc->Kind() != jsval::kObject) return std::nullopt;
  jsval::Value format = doc->Get("format");
  double duration = 0;
  if (format.Kind() == jsval::kObject) {
    jsval::Value d = format.Get("duration");
    if (d.Kind() == jsval::kNumber) {
      duration = d.Num();
    } else if (d.Kind() == jsval::kString) {
      duration = decimal(trimSpace(d.Str())).value_or(0);
    }
  }
  // Written as a negated comparison so that a nan length is refused too.
  if (!(duration > 0) || !std::isfinite(duration)) return std::nullopt;
  MediaFacts facts;
  facts.duration = duration;
  jsval::Value streams = doc->Get("streams");
  if (streams.Kind() == jsval::kArray) {
    for (const auto& s : streams.Items()) {
      if (s.Kind() != jsval::kObject) continue;
      jsval::Value type = s.Get("codec_type");
      if (type.Kind() != jsval::kString || type.Str() != "video") continue;
      auto whole = [](const jsval::Value& v) -> std::int64_t {
        // Converting nan or infinity to an integer is undefined, so these become 0.
        if (v.Kind() != jsval::kNumber || !std::isfinite(v.Num())) return 0;
        return static_cast<std::int64_t>(v.Num());
      };
      facts.w = whole(s.Get("width"));
      facts.h = whole(s.Get("height"));
      break;
    }
  }
  return facts;
}

std::optional<double> frameDuration(const std::string& ffprobe, const std::filesystem::path& file) {
  return frameDurations.get(file, [&ffprobe](const std::filesystem::path& f) {
    auto out = runFFprobe(ffprobe,
                          {"-v", "error", "-select_streams", "v:0", "-show_entries",
                           "stream=avg_frame_rate,r_frame_rate", "-of", "json"},
                          f);
    if (!out) return ProbeOutcome<double>{std::nullopt, true};
    return ProbeOutcome<double>{frameDurationFrom(*out), false};
  });
}

// No stream is selected, so a sound file still gives its length.
std::optional<MediaFacts> mediaFacts(const std::string& ffprobe, const std::filesystem::path& file) {
  return mediaFactsCache.get(file, [&ffprobe](const std::filesystem::path& f) {
    auto out = runFFprobe(
        ffprobe,
        {"-v", "error", "-show_entries", "format=duration:stream=codec_type,width,height", "-of", "json"}, f);
    if (!out) return ProbeOutcome<MediaFacts>{std::nullopt, true};
    return ProbeOutcome<MediaFacts>{mediaFactsFrom(*out), false};
  });
}

}  // namespace fw::filmserve

namespace fw::filmserve {

std::optional<std::vector<double>> frameTimesFrom(std::string_view text) {
  std::vector<double> out;
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    std::string_view line = trimSpace(text.substr(0, nl));
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    if (line.empty()) continue;
    auto t = decimal(line);
    // One line such as N/A voids the whole list: a gap would shift the place of the frames after
    // it.
    if (!t || !std::isfinite(*t)) return std::nullopt;
    out.push_back(*t);
    // 200000 times pass and one more gives none.
    if (out.size() > kMostFrameTimes) return std::nullopt;
  }
  if (out.empty()) return std::nullopt;
  // Packets come in decode order; a reordered stream shows them in time order.
  std::sort(out.begin(), out.end());
  return out;
}

// Reads packets rather than frames, so nothing is decoded; csv=p=0 prints the bare time without a
// section name.
std::optional<std::vector<double>> frameTimes(const std::string& ffprobe, const std::filesystem::path& file) {
  return frameTimesCache.get(file, [&ffprobe](const std::filesystem::path& f) {
    auto out = runFFprobe(
        ffprobe,
        {"-v", "error", "-select_streams", "v:0", "-show_entries", "packet=pts_time", "-of", "csv=p=0"}, f);
    if (!out) return ProbeOutcome<std::vector<double>>{std::nullopt, true};
    return ProbeOutcome<std::vector<double>>{frameTimesFrom(*out), false};
  });
}

}  // namespace fw::filmserve

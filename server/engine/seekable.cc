/*
 * Finds the videos a film page uses and makes ffmpeg copies of those the browser cannot play,
 * seeks slowly or seeks to the wrong frame. FilmVideosWith lists the files, copyNeed judges each
 * one with ffprobe and, where needed, a browser page, and two worker threads take the files from a
 * queue. CopyJobs::Join lets callers who want the same copy share one ffmpeg run. Copies lie in a
 * cache folder under names hashed from the source's path, size and time, so a finished copy is
 * found again without judging. ServedCopies then maps each asked-for video to its copy.
 */
#include "engine/seekable.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/url.hpp>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "base/digest.h"
#include "base/encode.h"
#include "base/files.h"
#include "base/format.h"
#include "base/random.h"
#include "browser/browser.h"
#include "engine/seekable_internal.h"
#include "ffmpeg/child.h"
#include "filmdoc/markup.h"
#include "filmdoc/typed.h"
#include "jsval/value.h"

namespace fw::engine {

namespace fs = std::filesystem;
using jsval::Value;

namespace {

// The text of a run of percent escapes undone; an error when an escape is malformed.
Result<std::string> unescape(std::string_view s) {
  std::string out;
  if (!PercentDecode(s, false, &out)) return Fail("invalid escape");
  return out;
}

bool hasScheme(std::string_view src) {
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (src.empty() || !letter(src[0])) return false;
  for (std::size_t i = 1; i < src.size(); i++) {
    char c = src[i];
    if (c == ':') return true;
    if (!letter(c) && !(c >= '0' && c <= '9') && c != '+' && c != '.' && c != '-') return false;
  }
  return false;
}

// A src as an address: "%", "#" and "?" are part of a file name unless the src names a scheme.
std::string srcHrefOf(std::string_view src) {
  // With a scheme the src is taken as already escaped. Otherwise "50%.mp4" becomes "50%25.mp4",
  // which videoFileOf decodes back to the file's real name.
  if (hasScheme(src)) return std::string(src);
  std::string out;
  for (char c : src) {
    if (c == '%')
      out += "%25";
    else if (c == '#')
      out += "%23";
    else if (c == '?')
      out += "%3F";
    else
      out += c;
  }
  return out;
}

// Whether `p` is `root` or lies below it, compared byte for byte.
bool within(const std::string& p, const std::string& root) {
  if (p == root) return true;
  // The added slash keeps a sibling with the same beginning out: "/film2/a.mp4" does not lie
  // within "/film".
  std::string r = root;
  if (r.empty() || r.back() != '/') r += '/';
  return p.starts_with(r);
}

// The first video stream as ffprobe describes it. The duration stays 0 when it was not asked for
// or could not be read, and seekJudged turns such a file away.
struct Probe {
  Value stream;
  double duration = 0;
};

// Asks ffprobe for the named fields of the first video stream as JSON. A failed run, output that
// is no JSON object, or a file without a video stream all give nothing, so callers need not tell
// them apart. The fresh Context means a caller's cancellation does not stop the run.
std::optional<Probe> probe(const ToolPaths& tools, const fs::path& file, std::string_view fields,
                           bool wantDuration) {
  ProcessOptions o;
  std::string entries = "stream=" + std::string(fields);
  if (wantDuration) entries += ":format=duration";
  o.argv = {tools.Ffprobe, "-v",  "error", "-select_streams", "v:0", "-show_entries",
            entries,       "-of", "json",  file.string()};
  auto r = ffmpeg::RunCtx(Context(), o);
  if (!r || r->code != 0) return std::nullopt;
  auto v = jsval::Parse(r->out);
  if (!v || v->Kind() != jsval::kObject) return std::nullopt;
  Value streams = v->Get("streams");
  if (streams.Kind() != jsval::kArray || streams.Items().empty()) return std::nullopt;
  Probe p;
  p.stream = streams.Items().front();
  if (wantDuration) {
    Value d = v->Get("format").Kind() == jsval::kObject ? v->Get("format").Get("duration") : Value();
    // ffprobe writes the duration as a JSON string. The whole text must be a number, so a value
    // with trailing text leaves the duration at 0.
    if (d.Kind() == jsval::kString) {
      char* end = nullptr;
      double x = std::strtod(d.Str().c_str(), &end);
      if (end && *end == 0 && !d.Str().empty()) p.duration = x;
    }
  }
  return p;
}

// A missing key and a value of another type both read as empty text, so the judging code can
// compare fields without checking for them first.
std::string strOf(const Value& s, std::string_view key) {
  if (s.Kind() != jsval::kObject) return "";
  Value v = s.Get(key);
  return v.Kind() == jsval::kString ? v.Str() : std::string();
}
int intOf(const Value& s, std::string_view key) {
  if (s.Kind() != jsval::kObject) return 0;
  Value v = s.Get(key);
  return v.Kind() == jsval::kNumber ? static_cast<int>(v.Num()) : 0;
}
std::string alphaModeOf(const Value& s) {
  if (s.Kind() != jsval::kObject || s.Get("tags").Kind() != jsval::kObject) return "";
  return strOf(s.Get("tags"), "alpha_mode");
}

// The average rate "n/d", else 30.
double rateOf(std::string_view text) {
  // "30000/1001" gives about 29.97. "0/0", which ffprobe prints for an unknown rate, fails the
  // test for positive numbers and falls back to 30.
  auto slash = text.find('/');
  if (slash != std::string_view::npos) {
    double n = std::strtod(std::string(text.substr(0, slash)).c_str(), nullptr);
    double d = std::strtod(std::string(text.substr(slash + 1)).c_str(), nullptr);
    if (n > 0 && d > 0 && std::isfinite(n / d)) return n / d;
  }
  return 30;
}

long long roundHalfAway(double x) { return static_cast<long long>(std::round(x)); }

// Makes the copy with ffmpeg, counting the run in `runs`: "made", "failed" or "cancelled".
std::string makeCopy(const Context& ctx, const ToolPaths& tools, const fs::path& copy, const fs::path& source,
                     const CopyNeedT& need, std::atomic<int>& runs) {
  // Checked before the run is counted, so a job cancelled early does not show up in RunsStarted.
  if (ctx.Done()) return "cancelled";
  std::string ext = copy.extension().string();
  // The part file sits beside the final copy so that the rename stays on one file system and the
  // copy appears under its name only when complete. Process id and random digits keep concurrent
  // makers apart, and the extension is repeated at the end because ffmpeg picks the container from
  // it.
  fs::path tmp =
      Sprintf("%s.part-%d-%s%s", copy.string(), static_cast<std::int64_t>(getpid()), RandomHex(6), ext);
  ProcessOptions o;
  // Takes just the first video stream, without sound, subtitles or data. The passthrough mode
  // keeps each frame's own timestamp instead of repeating or dropping frames to reach a constant
  // rate, so times in the copy match the source.
  o.argv = {tools.Ffmpeg, "-hide_banner", "-nostdin",      "-loglevel", "error",
            "-y",         "-i",           source.string(), "-map",      "0:v:0",
            "-an",        "-sn",          "-dn",           "-fps_mode", "passthrough"};
  if (need.Scaled) {
    o.argv.push_back("-vf");
    o.argv.push_back(Sprintf("scale=%d:%d", need.W, need.H));
  }
  for (auto& a : copyEncoderArgs(need)) o.argv.push_back(a);
  o.argv.push_back(tmp.string());
  runs++;
  auto r = ffmpeg::RunCtx(ctx, o);
  std::error_code ec;
  if (!r || r->code != 0) {
    fs::remove(tmp, ec);
    // A cancelled context also makes the run end badly, so it is looked at first; otherwise a
    // cancellation would be reported as a failed video.
    return ctx.Done() ? "cancelled" : "failed";
  }
  for (int attempt = 1;; attempt++) {
    if (::rename(tmp.c_str(), copy.c_str()) == 0) return "made";
    int err = errno;
    // The rename failed but the copy is there, so another maker finished first. The name is hashed
    // from the same source state, so that copy serves as well and this one is dropped.
    if (fs::exists(copy, ec)) {
      fs::remove(tmp, ec);
      return "made";
    }
    // Permission errors are retried with growing pauses of 100, 200 and so on up to 1100 ms, about
    // 6.6 s in all. The twelfth failed attempt gives up.
    if ((err == EACCES || err == EPERM) && attempt <= 11) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100 * attempt));
      continue;
    }
    fs::remove(tmp, ec);
    return "failed";
  }
}

// One copy being made, shared by the thread that makes it and all callers waiting for it. The
// mutex guards done and result, and result means something only once done is true.
struct Job {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  std::string result;
};

}  // namespace

// Held through a shared pointer, since the detached copy threads keep using it and may outlive the
// CopyJobs that started them.
struct CopyJobs::Table {
  std::mutex mu;  // guards jobs
  std::map<std::string, std::shared_ptr<Job>> jobs;
  // Atomic because copy threads count up without holding the table's mutex.
  std::atomic<int> runs{0};
};

CopyJobs::CopyJobs() : table_(std::make_shared<Table>()) {}

fs::path seekCacheDir(const fs::path& root) { return root / ".film" / "cache" / "seek"; }

// Alpha shows in one of three ways: a pixel format whose name starts with a known alpha prefix, an
// alpha_mode tag of "1", or a list of more than one view id, recognised by its comma.
bool HasAlpha(std::string_view pixFmt, std::string_view viewIDs, std::string_view alphaMode) {
  for (std::string_view p : {"yuva", "rgba", "bgra", "argb", "abgr", "gbrap", "ya"})
    if (pixFmt.starts_with(p)) return true;
  return alphaMode == "1" || viewIDs.find(',') != std::string_view::npos;
}

// A key frame about every quarter second: 24 fps gives 6 frames, and 30 fps gives 7.5, rounded to
// 8. At 1 fps the quotient rounds to 0, so the result is held at 1 or more.
int keyInterval(double fps) { return std::max<int>(1, static_cast<int>(roundHalfAway(fps / 4))); }

// Alpha forces VP9 even when VP9 is not set, as the H.264 settings here carry no alpha. Equal
// values for -g and -keyint_min hold key frames to a regular spacing, and alternate reference
// frames are off because libvpx cannot combine them with transparency. The caller must give the
// copy a matching extension: webm for VP9, mp4 otherwise.
std::vector<std::string> copyEncoderArgs(const CopyNeedT& need) {
  std::string g = std::to_string(keyInterval(need.FPS));
  if (need.VP9 || need.Alpha)
    return {"-c:v",
            "libvpx-vp9",
            "-pix_fmt",
            need.Alpha ? "yuva420p" : "yuv420p",
            "-b:v",
            "0",
            "-crf",
            "18",
            "-row-mt",
            "1",
            "-deadline",
            "realtime",
            "-cpu-used",
            "8",
            "-g",
            g,
            "-keyint_min",
            g,
            "-auto-alt-ref",
            "0"};
  // No B-frames: the browser's MP4 demuxer seeks by decode time, shifted by the stream's first
  // reordering delay. Where the frame rate drops, a later key frame's decode time falls before the
  // frame shown just ahead of it, so a seek to that frame would land on the key frame and show it
  // instead. Without reordering, decode time is presentation time.
  return {"-c:v", "libx264",     "-preset", "superfast", "-crf", "16",       "-g",
          g,      "-keyint_min", g,         "-bf",       "0",    "-pix_fmt", "yuv420p"};
}

// Returns the copy's path without an extension, or nothing when the source cannot be read with
// stat. Path, size and modification time all enter the hash, so an edited source gets a new name
// and its old copy is no longer found. Zero bytes between the parts keep different combinations
// from running together into the same text.
std::optional<fs::path> copyBase(const fs::path& cacheDir, const fs::path& source) {
  struct stat st;
  if (::stat(source.c_str(), &st) != 0) return std::nullopt;
  double ms = static_cast<double>(st.st_mtim.tv_sec) * 1000 + static_cast<double>(st.st_mtim.tv_nsec) / 1e6;
  // The leading version names how copies are made: copies made with B-frames are not taken up.
  std::string text = "4";
  text += '\0';
  text += source.string();
  text += '\0';
  text += jsval::FormatNumber(static_cast<double>(st.st_size));
  text += '\0';
  text += jsval::FormatNumber(ms);
  return cacheDir / Sha1Hex(text).substr(0, 12);
}

Result<fs::path> videoFileOf(const fs::path& root, std::string_view pageDecoded, std::string_view src,
                             const OutsideCheck& outside) {
  std::string href = srcHrefOf(src);
  boost::urls::url base("http://film.invalid");
  // Gives relative addresses the page's own folder to start from: on page "scenes/one.html",
  // "clips/a.mp4" resolves to "/scenes/clips/a.mp4".
  base.set_path("/" + std::string(pageDecoded));
  // Characters an address cannot hold as written (blanks, quotes, non-ASCII) are escaped, as the
  // browser's address parser does.
  std::string wire = PercentEncode(href, "-._~:/?#[]@!$&'()*+,;=%");
  auto ref = boost::urls::parse_uri_reference(wire);
  if (!ref) return Fail(Sprintf("%s: outside the film's folder", href));
  boost::urls::url dest;
  if (!boost::urls::resolve(base, *ref, dest)) return Fail(Sprintf("%s: outside the film's folder", href));
  // An address cannot climb above its origin's root: surplus ".." pieces are dropped.
  std::vector<std::string> segs;
  // The segments come out decoded, which turns "50%25.mp4" back into "50%.mp4".
  for (auto seg : dest.segments()) {
    if (seg == "." || seg == "%2e" || seg == "%2E") continue;
    if (seg == "..") {
      if (!segs.empty()) segs.pop_back();
      continue;
    }
    segs.push_back(seg);
  }
  std::string path;
  for (const auto& seg : segs) path += "/" + seg;
  if (path.empty()) path = "/";
  // A backslash is no separator in an address; a name holding one cannot be served as a film file.
  if (path.find('\\') != std::string::npos) return Fail(Sprintf("%s: outside the film's folder", href));
  std::string rootText = root.string();
  while (rootText.size() > 1 && rootText.back() == '/') rootText.pop_back();
  // A decoded segment can itself contain a slash, from "%2F", and so hide a ".." that the loop
  // above did not see. Normalising the joined path resolves it before the check against the root.
  fs::path joined = fs::path(rootText + path).lexically_normal();
  std::string j = joined.string();
  if (j.size() > 1 && j.back() == '/') j.pop_back();
  if (!within(j, rootText)) return Fail(Sprintf("%s: outside the film's folder", href));
  std::error_code e1, e2;
  // canonical follows links but fails on a path that does not exist. In that case the link check
  // is skipped, so a missing file still yields its path and callers must handle its absence.
  fs::path realFile = fs::canonical(j, e1), realRoot = fs::canonical(rootText, e2);
  if (!e1 && !e2 && !within(realFile.string(), realRoot.string())) {
    // A link that leads out of the root passes only if the caller's check accepts it; without a
    // check it is refused. The check receives the path inside the film's folder, not the link's
    // target.
    if (!outside || !outside(fs::path(j))) return Fail(Sprintf("%s: a link out of the film's folder", href));
  }
  return fs::path(j);
}

// The page is given percent-escaped. A bad escape, an unreadable page or a film with any reported
// problem gives an empty list, while a single src that cannot be placed is just skipped. Files
// come in order of first use, each once.
std::vector<fs::path> FilmVideosWith(const fs::path& root, std::string_view page,
                                     const OutsideCheck& outside) {
  std::vector<fs::path> out;
  auto decoded = unescape(page);
  if (!decoded) return out;
  std::error_code ec;
  fs::path absRoot = fs::absolute(root, ec);
  if (ec) return out;
  auto text = ReadFile(absRoot / *decoded);
  if (!text) return out;
  filmdoc::FilmFile film = filmdoc::ReadFilmFile(*text);
  if (!film.Problems.empty()) return out;
  for (const auto& track : film.Doc.Tracks) {
    for (const auto& clip : track.Clips) {
      if (filmdoc::ClipKind(clip.Src) != "video" || clip.Sound) continue;
      auto file = videoFileOf(absRoot, *decoded, clip.Src, outside);
      if (!file) continue;
      if (std::find(out.begin(), out.end(), *file) == out.end()) out.push_back(*file);
    }
  }
  return out;
}

namespace {

// Lists the packets of the first 20 s of the file's first video stream; nothing when ffprobe fails.
std::optional<std::vector<PacketTime>> firstPackets(const ToolPaths& tools, const fs::path& file) {
  ProcessOptions o;
  o.argv = {tools.Ffprobe,
            "-v",
            "error",
            "-select_streams",
            "v:0",
            "-read_intervals",
            "%+20",
            "-show_entries",
            "packet=pts_time,dts_time,flags",
            "-of",
            "csv=p=0",
            file.string()};
  auto r = ffmpeg::RunCtx(Context(), o);
  if (!r || r->code != 0) return std::nullopt;
  auto number = [](std::string_view text) -> std::optional<double> {
    std::string t(ffmpeg::TrimSpace(text));
    char* end = nullptr;
    double x = std::strtod(t.c_str(), &end);
    // The whole field must be a finite number, so "N/A" gives nothing rather than 0, which would
    // look like a real time.
    if (t.empty() || !end || *end != 0 || !std::isfinite(x)) return std::nullopt;
    return x;
  };
  std::vector<PacketTime> out;
  std::string_view all = ffmpeg::TrimSpace(r->out);
  while (!all.empty()) {
    auto nl = all.find('\n');
    std::string_view line = all.substr(0, nl);
    all = nl == std::string_view::npos ? std::string_view() : all.substr(nl + 1);
    // "pts,dts,flags"; a time ffprobe does not know is "N/A".
    auto c1 = line.find(',');
    if (c1 == std::string_view::npos) continue;
    auto c2 = line.find(',', c1 + 1);
    auto pts = number(line.substr(0, c1));
    if (!pts) continue;
    PacketTime p;
    p.Pts = *pts;
    // For "0.040000,0.000000,K__" this reads 0 between the commas, and the flags starting with "K"
    // mark a key frame. A line without a second comma has no flags and counts as no key frame.
    p.Dts = number(line.substr(c1 + 1, c2 == std::string_view::npos ? std::string_view::npos : c2 - c1 - 1));
    p.Key = c2 != std::string_view::npos && line.substr(c2 + 1).starts_with("K");
    out.push_back(p);
  }
  return out;
}

// The file's first video stream when the seek checks judge it: 8-bit 4:2:0 without alpha, at most
// 600 s long and 4096 pixels a side.
std::optional<Probe> seekJudged(const ToolPaths& tools, const fs::path& file) {
  auto p = probe(tools, file,
                 "width,height,avg_frame_rate,pix_fmt,has_b_frames,view_ids_available:stream_tags=alpha_mode",
                 true);
  if (!p) return std::nullopt;
  const Value& s = p->stream;
  std::string pix = strOf(s, "pix_fmt");
  if (pix != "yuv420p" && pix != "yuvj420p") return std::nullopt;
  if (HasAlpha(pix, strOf(s, "view_ids_available"), alphaModeOf(s))) return std::nullopt;
  // Written as a negation so that a duration that is not a number is turned away too, along with
  // the 0 that stands for unknown.
  if (!(p->duration > 0) || p->duration > 600) return std::nullopt;
  if (intOf(s, "width") > 4096 || intOf(s, "height") > 4096) return std::nullopt;
  return p;
}

// A need of the given kind for the probed stream, at its average rate and own size.
CopyNeedT needOf(std::string why, const Probe& p) {
  CopyNeedT need;
  need.Why = std::move(why);
  need.FPS = rateOf(strOf(p.stream, "avg_frame_rate"));
  need.W = intOf(p.stream, "width");
  need.H = intOf(p.stream, "height");
  return need;
}

}  // namespace

bool SparseKeys(const std::vector<PacketTime>& packets) {
  if (packets.empty()) return false;
  double first = packets.front().Pts, last = packets.back().Pts;
  auto keys = std::count_if(packets.begin(), packets.end(), [](const PacketTime& p) { return p.Key; });
  // Sparse means more than half a second per key frame on average. Over 20 s, 10 key frames give 2
  // s each and count as sparse; 80 give 0.25 s and do not. Without a key frame, or with no time
  // between first and last packet, there is nothing to judge and the answer is false.
  return keys >= 1 && last - first > 0 && (last - first) / static_cast<double>(keys) > 0.5;
}

bool MisplacedKeys(const std::vector<PacketTime>& packets) {
  // The browser finds a seek's key frame by decode time shifted by the stream's opening reordering
  // delay, which the first packets show: a key frame that needs more delay than that is found for
  // times before its own, and the frames shown just ahead of it are never drawn.
  std::optional<double> minPts, minDts;
  for (const auto& p : packets) {
    if (!p.Dts) continue;
    minPts = std::min(minPts.value_or(p.Pts), p.Pts);
    minDts = std::min(minDts.value_or(*p.Dts), *p.Dts);
  }
  if (!minPts) return false;
  // If the stream opens with presentation time 0 and decode time -0.04, the shift is 0.04. A later
  // key frame shown at 2.00 but decoded at 1.88 is then found from 1.92 on, 0.08 too early, and
  // counts as misplaced. One decoded at 1.96 comes out at 2.00 exactly.
  double shift = *minPts - *minDts;
  // Two milliseconds spare: the seek lands 1 ms inside its frame and times are printed to the
  // microsecond.
  return std::any_of(packets.begin(), packets.end(),
                     [&](const PacketTime& p) { return p.Key && p.Dts && p.Pts - (*p.Dts + shift) > 0.002; });
}

std::optional<CopyNeedT> SlowSeeking(const ToolPaths& tools, const fs::path& file) {
  return seekNeed(tools, file, true);
}

// Judges seeking alone, on files seekJudged accepts. With slow set, sparse key frames are tested
// first, so a file with both troubles is reported as "slow"; either kind leads to a re-encoded
// copy that cures both.
std::optional<CopyNeedT> seekNeed(const ToolPaths& tools, const fs::path& file, bool slow) {
  auto p = seekJudged(tools, file);
  if (!p) return std::nullopt;
  // Without reordering decode time is presentation time, so only the slow check needs the packets.
  if (!slow && intOf(p->stream, "has_b_frames") <= 0) return std::nullopt;
  auto packets = firstPackets(tools, file);
  if (!packets) return std::nullopt;
  if (slow && SparseKeys(*packets)) return needOf("slow", *p);
  if (MisplacedKeys(*packets)) return needOf("reordered", *p);
  return std::nullopt;
}

// Shrinks the larger side to 4096 and keeps the proportions: 8192x4320 is halved to 4096x2160.
// Sizes already within the limit stay untouched.
void fitCopy(CopyNeedT& need) {
  int larger = std::max(need.W, need.H);
  if (larger <= 4096) return;
  double c = 4096.0 / larger;
  auto side = [&](int x) {
    // Halving, rounding and doubling gives an even side, which 4:2:0 colour needs. A very thin
    // side can round to 0 and is then raised to 2.
    long long v = 2 * roundHalfAway(x * c / 2);
    return static_cast<int>(v < 1 ? 2 : v);
  };
  need.W = side(need.W);
  need.H = side(need.H);
  need.Scaled = true;
}

namespace {

// Whether a browser that plays H.264 plays a stream of this codec and pixel format, known without
// asking it.
bool playsUnasked(std::string_view codec, std::string_view pix) {
  return (codec == "h264" && (pix == "yuv420p" || pix == "yuvj420p")) || codec == "vp8" || codec == "vp9" ||
         codec == "av1";
}

}  // namespace

// Tells whether copyNeed can decide from the file alone, without trying it in a page, provided the
// browser plays H.264.
bool JudgedByFile(const ToolPaths& tools, const fs::path& file) {
  auto p = probe(tools, file, "codec_name,pix_fmt", false);
  // A file ffprobe cannot read gets no copy, whoever judges it.
  if (!p) return true;
  return playsUnasked(strOf(p->stream, "codec_name"), strOf(p->stream, "pix_fmt"));
}

// Playability is settled first, and only a file that plays is checked for seeking. Without a
// playable callback, each file counts as playing.
std::optional<CopyNeedT> copyNeed(const ToolPaths& tools, const fs::path& file,
                                  const std::function<bool(const fs::path&)>& playable, bool slow,
                                  bool h264) {
  auto p = probe(tools, file,
                 "codec_name,width,height,avg_frame_rate,pix_fmt,view_ids_available:stream_tags=alpha_mode",
                 false);
  if (!p) return std::nullopt;
  const Value& s = p->stream;
  std::string codec = strOf(s, "codec_name"), pix = strOf(s, "pix_fmt");
  int w = intOf(s, "width"), h = intOf(s, "height");
  bool unplayable = false;
  if (playable) {
    // Plain 8-bit 4:2:0 H.264 is tried in the browser only when the browser lacks H.264 in
    // general. VP8, VP9 and AV1 are not tried at all, and everything else is.
    if (codec == "h264" && playsUnasked(codec, pix))
      unplayable = !h264 && !playable(file);
    else if (!playsUnasked(codec, pix))
      unplayable = !playable(file);
  }
  if (!unplayable) {
    // seekNeed would refuse these sizes as well; stopping here saves another ffprobe run.
    if (w > 4096 || h > 4096) return std::nullopt;
    return seekNeed(tools, file, slow);
  }
  CopyNeedT need;
  need.Why = "unplayable";
  need.FPS = rateOf(strOf(s, "avg_frame_rate"));
  need.W = w;
  need.H = h;
  need.Alpha = HasAlpha(pix, strOf(s, "view_ids_available"), alphaModeOf(s));
  fitCopy(need);
  return need;
}

// The first caller for a copy path starts the thread, and later ones wait on the same job. That
// job runs under the first caller's context, so another caller can receive "cancelled" although
// its own context is still live. A waiter whose context ends leaves without stopping a job someone
// else started.
std::string CopyJobs::Join(const Context& ctx, const ToolPaths& tools, const fs::path& copy,
                           const fs::path& source, const CopyNeedT& need) {
  std::shared_ptr<Job> job;
  {
    std::lock_guard<std::mutex> l(table_->mu);
    auto it = table_->jobs.find(copy.string());
    if (it != table_->jobs.end()) {
      job = it->second;
    } else {
      job = std::make_shared<Job>();
      table_->jobs[copy.string()] = job;
      // The thread is detached, so it captures everything by value; the caller may return while
      // the copy is still being made.
      std::thread([table = table_, job, ctx, tools, copy, source, need] {
        std::string result;
        try {
          result = makeCopy(ctx, tools, copy, source, need, table->runs);
        } catch (...) {
          result = "failed";
        }
        {
          // The entry leaves the table before the result is published. A caller that sees the
          // result and calls Join again therefore starts a new job instead of meeting this
          // finished one, which the retry in copiesWith relies on.
          std::lock_guard<std::mutex> l(table->mu);
          auto it = table->jobs.find(copy.string());
          if (it != table->jobs.end() && it->second == job) table->jobs.erase(it);
        }
        std::lock_guard<std::mutex> l(job->mu);
        job->result = result;
        job->done = true;
        job->cv.notify_all();
      }).detach();
    }
  }
  // Wakes the waiter when its own context ends. The hook takes the job's mutex so that its notice
  // cannot fall between the waiter's test and its sleep and be lost.
  DoneHook hook = ctx.OnDone([job] {
    std::lock_guard<std::mutex> l(job->mu);
    job->cv.notify_all();
  });
  std::unique_lock<std::mutex> l(job->mu);
  job->cv.wait(l, [&] { return job->done || ctx.Done(); });
  // A finished result is returned even if the context has ended in the meantime.
  if (job->done) return job->result;
  return "cancelled";
}

int CopyJobs::RunsStarted() const { return table_->runs.load(); }

namespace {

// canPlayType answers with an empty string when the type cannot be played, and with "maybe" or
// "probably" otherwise.
constexpr std::string_view kCanPlayH264 =
    "() => document.createElement('video').canPlayType('video/mp4; codecs=\"avc1.640028\"')";

// Loads the address in a muted video element and resolves to true once a frame is loaded and has a
// width, so a file that yields only sound counts as unplayable. An error or 10 s without data
// gives false. Removing the src and loading again makes the element let go of the file before the
// answer is returned.
constexpr std::string_view kPlayable = R"((u) => new Promise((resolve) => {
  const v = document.createElement('video');
  v.muted = true;
  v.preload = 'auto';
  let done = false;
  const end = (ok) => {
    if (done) return;
    done = true;
    clearTimeout(timer);
    v.removeAttribute('src');
    v.load();
    resolve(ok);
  };
  const timer = setTimeout(() => end(false), 10000);
  v.addEventListener('loadeddata', () => end(v.videoWidth > 0));
  v.addEventListener('error', () => end(false));
  v.src = u;
}))";

// Meant for one path segment at a time: a "/", "?", "#" or "%" in a name is escaped, so "a#1.mp4"
// becomes "a%231.mp4" and stays a single name.
std::string segmentEscape(std::string_view seg) { return PercentEncode(seg, "-._~!$&'()*+,;=:@"); }

}  // namespace

bool PlaysH264(browser::FilmPage& page) {
  auto r = page.Eval(kCanPlayH264);
  // Just a clear "no" counts as one. If the evaluation fails or returns something else, H.264 is
  // assumed to play.
  return !(r && r->Kind() == jsval::kString && r->Str().empty());
}

namespace {

// Makes (or finds) the copies of the videos, two at a time, as the need `copyNeed` judges with
// `playable` and `h264`; a video that `leaveOut` names once its need is judged is left alone.
std::map<fs::path, fs::path> copiesWith(const Context& ctx, CopyJobs& jobs, const ToolPaths& tools,
                                        const fs::path& absRoot, bool slow, bool h264,
                                        const std::function<bool(const fs::path&)>& playable,
                                        const std::function<bool(const fs::path&)>& leaveOut,
                                        const std::function<void(const fs::path&)>& failed,
                                        const std::vector<fs::path>& videos) {
  std::map<fs::path, fs::path> out;
  std::error_code ec;
  fs::path cache = seekCacheDir(absRoot);
  fs::create_directories(cache, ec);
  // With no cache folder there is nowhere to put copies, so the result is empty and the videos
  // stay as they are.
  if (ec || !fs::is_directory(cache, ec)) return out;
  std::deque<fs::path> queue;
  std::set<fs::path> seen;
  for (const auto& v : videos)
    if (!v.empty() && seen.insert(v).second) queue.push_back(v);

  std::mutex queueMu, mapMu;
  auto record = [&](const fs::path& src, const fs::path& copy) {
    std::lock_guard<std::mutex> l(mapMu);
    out[src] = copy;
  };
  auto worker = [&] {
    try {
      for (;;) {
        fs::path file;
        {
          std::lock_guard<std::mutex> l(queueMu);
          // Cancellation is noticed between files, and the copies found so far are still returned.
          if (queue.empty() || ctx.Done()) return;
          file = queue.front();
          queue.pop_front();
        }
        auto basePath = copyBase(cache, file);
        if (!basePath) continue;
        fs::path mp4 = fs::path(basePath->string() + ".mp4"), webm = fs::path(basePath->string() + ".webm");
        std::error_code e;
        // An existing copy is used without running ffprobe, since makeCopy gives a file this name
        // only when it is complete. An mp4 is of use only to a browser that plays H.264; a webm is
        // accepted either way.
        if (h264 && fs::exists(mp4, e)) {
          record(file, mp4);
          continue;
        }
        if (fs::exists(webm, e)) {
          record(file, webm);
          continue;
        }
        auto need = copyNeed(tools, file, playable, slow, h264);
        // leaveOut must come after copyNeed, because KnownCopies fills the set it looks in while
        // copyNeed runs.
        if (!need || (leaveOut && leaveOut(file))) continue;
        fs::path copy = mp4;
        if (need->Alpha || !h264) {
          need->VP9 = true;
          copy = webm;
        }
        std::string res = jobs.Join(ctx, tools, copy, file, *need);
        // The job may have belonged to another caller whose context ended. As this one is still
        // live, it tries once more under its own context.
        if (res == "cancelled" && !ctx.Done()) res = jobs.Join(ctx, tools, copy, file, *need);
        if (res == "made")
          record(file, copy);
        else if (res == "failed" && failed)
          failed(file);
      }
    } catch (...) {
      // A worker that fails unexpectedly ends quietly; the other goes on.
    }
  };
  // Both workers are joined before out is returned, so the locals they capture by reference
  // outlive them and the final read needs no lock.
  std::thread t1(worker), t2(worker);
  t1.join();
  t2.join();
  return out;
}

}  // namespace

std::map<fs::path, fs::path> BrowserCopies(const Context& ctx, CopyJobs& jobs, const ToolPaths& tools,
                                           browser::Browser* b, std::string_view origin, const fs::path& root,
                                           bool slow, const std::function<void(const fs::path&)>& failed,
                                           const std::vector<fs::path>& videos) {
  if (videos.empty()) return {};
  std::error_code ec;
  fs::path absRoot = fs::absolute(root, ec);

  std::mutex blankMu;
  std::unique_ptr<browser::FilmPage> blank;
  bool blankTried = false;
  // Opens the page at first use and remembers the attempt, so a failed opening is not repeated for
  // each video. Without a browser it gives null.
  auto blankPage = [&]() -> browser::FilmPage* {
    std::lock_guard<std::mutex> l(blankMu);
    if (!blankTried && b) {
      blankTried = true;
      if (auto p = b->OpenBlank()) blank = std::move(*p);
    }
    return blank.get();
  };

  // Without a page to ask, H.264 is assumed to play, and copies are then made as mp4 unless they
  // need alpha.
  bool h264 = true;
  if (auto* p = blankPage()) h264 = PlaysH264(*p);
  std::string base(origin);
  if (!base.empty() && base.back() == '/') base.pop_back();
  auto playable = [&](const fs::path& file) -> bool {
    browser::FilmPage* p = blankPage();
    // With no page to try it in, a file of doubtful format counts as unplayable and so gets a
    // copy.
    if (!p) return false;
    fs::path rel = file.lexically_relative(absRoot);
    if (rel.empty()) return false;
    std::string r = rel.string();
    // A file outside the root has no address under the origin and cannot be tried, so it is taken
    // as playable.
    if (r == ".." || r.starts_with("../")) return true;
    std::string url = base;
    for (const auto& part : rel) url += "/" + segmentEscape(part.string());
    // blankPage has released this mutex by now; holding it across that call would lock it twice in
    // one thread.
    std::unique_lock<std::mutex> l(blankMu);  // one evaluation at a time on the one page
    auto res = p->Eval(kPlayable, {Value::NewString(url)});
    return res && res->Kind() == jsval::kBoolean && res->Bool();
  };
  auto out = copiesWith(ctx, jobs, tools, absRoot, slow, h264, playable, nullptr, failed, videos);
  if (blank) (void)blank->Close();
  return out;
}

ServedCopies::ServedCopies(std::map<fs::path, fs::path> copies) : copies_(std::move(copies)) {}

// Keeps each requested video once, in the order of first request; other kinds of file are ignored.
void ServedCopies::Note(const fs::path& file) {
  if (filmdoc::ClipKind(file.string()) != "video") return;
  std::lock_guard<std::mutex> l(mu_);
  if (std::find(asked_.begin(), asked_.end(), file) == asked_.end()) asked_.push_back(file);
}

// An empty path means there is no copy and the file itself is to be used.
fs::path ServedCopies::CopyOf(const fs::path& file) const {
  std::lock_guard<std::mutex> l(mu_);
  auto it = copies_.find(file);
  return it == copies_.end() ? fs::path() : it->second;
}

// Note and CopyOf each lock the mutex themselves, so it must not be held here.
fs::path ServedCopies::Swap(const fs::path& file) {
  Note(file);
  return CopyOf(file);
}

// With uncopied set, videos that already have a copy are left out, which gives the list still to
// be worked on.
std::vector<fs::path> ServedCopies::Asked(bool uncopied) const {
  std::lock_guard<std::mutex> l(mu_);
  std::vector<fs::path> out;
  for (const auto& v : asked_)
    if (!uncopied || !copies_.count(v)) out.push_back(v);
  return out;
}

// A new copy replaces an earlier one for the same video; the other entries stay.
void ServedCopies::Add(const std::map<fs::path, fs::path>& made) {
  std::lock_guard<std::mutex> l(mu_);
  for (const auto& [video, copy] : made) copies_[video] = copy;
}

// Works without a browser and assumes H.264 plays. Copies already in the cache are found for any
// video, but new ones are made only for formats known to play.
std::map<fs::path, fs::path> KnownCopies(const Context& ctx, CopyJobs& jobs, const ToolPaths& tools,
                                         const fs::path& root, bool slow,
                                         const std::vector<fs::path>& videos) {
  if (videos.empty()) return {};
  std::error_code ec;
  fs::path absRoot = fs::absolute(root, ec);
  std::mutex mu;  // guards unsure: both copy workers judge at once
  std::set<fs::path> unsure;
  // Answering true lets copyNeed go on to the seek check, while the file is noted as undecided.
  // For an HEVC file with sparse key frames that check may well ask for a copy, and leaveOut then
  // drops it because nobody has tried the file in a browser.
  auto ask = [&](const fs::path& file) {
    std::lock_guard<std::mutex> l(mu);
    unsure.insert(file);
    return true;
  };
  auto leaveOut = [&](const fs::path& file) {
    std::lock_guard<std::mutex> l(mu);
    return unsure.count(file) > 0;
  };
  return copiesWith(ctx, jobs, tools, absRoot, slow, true, ask, leaveOut, nullptr, videos);
}

}  // namespace fw::engine

/*
 * Renders the timeline's "render" files, several at a time, under one shared budget of worker
 * slots. DrawPages orders the files and sets up the shared state, launchAll starts one thread per
 * file as slots come free, and clipTask runs the render, corrects the plan from the finished file
 * and, for some draft exports, drops repeated frames. The first failure is stored and ends a
 * context that belongs to this call, which stops the other clips. All threads are joined before
 * DrawPages returns, because they work on references to its locals.
 */
#include "nle/pages.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <numeric>
#include <system_error>
#include <thread>

#include "base/files.h"
#include "base/format.h"
#include "exports/encoding.h"
#include "exports/names.h"
#include "ffmpeg/child.h"
#include "ffmpeg/mix.h"
#include "nle/clipfilm.h"
#include "nle/internal.h"
#include "nle/pages_internal.h"

namespace fw::nle {
namespace fs = std::filesystem;
namespace {

using Args = std::vector<std::string>;

Error cancelledError() { return Error("cancelled", ErrCancelled); }

// These options only label the encoded stream; the conversion of the pixels is done by the filter
// in yuv709, so the two belong together.
const std::vector<std::string> kBT709Tags = {"-colorspace", "bt709", "-color_primaries", "bt709",
                                             "-color_trc",  "bt709", "-color_range",     "tv"};

// scale converts to BT.709 in limited range, and setparams then marks the frames accordingly
// without touching the pixels.
std::string yuv709(const std::string& pix) {
  return "scale=out_color_matrix=bt709:out_range=tv,format=" + pix +
         ",setparams=colorspace=bt709:color_primaries=bt709:color_trc=bt709";
}

ffmpeg::Format prores709(const std::string& profile, const std::string& pix) {
  ffmpeg::Format f{.Video = {"-c:v", "prores_ks", "-profile:v", profile, "-vendor", "apl0"},
                   .Pix = yuv709(pix)};
  f.Video.insert(f.Video.end(), kBT709Tags.begin(), kBT709Tags.end());
  return f;
}

// The finite check must come before the cast, since casting NaN or infinity to an integer is
// undefined. 12.9 gives 12, while a missing or non-numeric value gives 0.
std::int64_t wholeOf(const jsval::Value& v) {
  return v.Kind() == jsval::kNumber && std::isfinite(v.Num()) ? static_cast<std::int64_t>(std::trunc(v.Num()))
                                                              : 0;
}

Result<ffmpeg::Format> h264Master(const DrawInput& in) {
  jsval::Value stage = in.Film.Get("stage");
  ffmpeg::Format enc;
  auto name = exports::Encoding("h264", "master", static_cast<int>(wholeOf(stage.Get("w"))),
                                static_cast<int>(wholeOf(stage.Get("h"))), {}, in.Timeline->Rate.Fps, enc);
  if (!name) return Fail(name.error());
  // Only the codec arguments are taken from the chosen encoding; its pixel format is replaced by
  // the BT.709 conversion. The bitstream filter added below writes the matching colour description
  // into the H.264 stream itself.
  ffmpeg::Format f{.Video = enc.Video, .Pix = yuv709("yuv420p")};
  f.Video.insert(f.Video.end(),
                 {"-bsf:v",
                  "h264_metadata=colour_primaries=1:transfer_characteristics=1:matrix_coefficients=1:"
                  "video_full_range_flag=0"});
  return f;
}

// The slot budget of one call. mu guards free and first; waiters wait on cv.
struct Budget {
  std::mutex mu;
  std::condition_variable cv;
  int free = 0;
  // Once set, launchAll starts no further clip, and DrawPages returns this error unless the
  // caller's own context ended.
  std::optional<Error> first;
};

// Frames done per file; mu guards done and is held while the sink's reporter runs, so the
// reporter's own times need no lock.
struct Progress {
  std::mutex mu;
  // Keyed by file ID, holding the highest count reported so far.
  std::map<std::string, std::int64_t> done;
  std::int64_t total = 0;
};

// Everything the clip tasks of one call share.
struct Shared {
  // These references, like the struct itself, must outlive every clip thread; the joins in
  // DrawPages ensure that.
  const DrawInput& in;
  const PageDeps& deps;
  const exports::Sink& sink;
  PageFormats formats;
  engine::MachineFacts machine;
  Context ctx;  // the call's own, ended on the first failure
  CancelFunc cancel;
  Budget budget;
  Progress progress;
  std::mutex timelineMu;  // guards in.Timeline's Files and Video while clips read and correct them
  std::mutex encoderMu;   // guards encoder
  std::optional<std::string> encoder;
};

// Gives a clip's slots back exactly once.
class Slots {
 public:
  Slots(Budget& b, int k) : b_(b), k_(k) {}
  // Called right after the render and again when the task ends, so the flag keeps the slots from
  // being added twice. It needs no lock because one Slots object belongs to one thread.
  void release() {
    if (released_) return;
    released_ = true;
    {
      std::lock_guard<std::mutex> g(b_.mu);
      b_.free += k_;
    }
    // Notified after the lock is dropped, so the woken thread does not run straight into a held
    // mutex.
    b_.cv.notify_all();
  }

 private:
  Budget& b_;
  int k_;
  bool released_ = false;
};

// The source span [start, end] a clip's render plays.
std::array<double, 2> spanOf(const DrawInput& in, const std::string& clipID, std::int64_t frames,
                             double fps) {
  const NlePicture* pic = nullptr;
  for (const NlePicture& p : in.Pictures)
    if (p.ID == clipID) {
      pic = &p;
      break;
    }
  double from = pic ? pic->From : 0, speed = pic ? pic->Speed : 0;
  // Infinity stands for an unknown source length and makes the min below leave the end alone.
  double native = INFINITY;
  if (auto it = in.Loaded.find(clipID); it != in.Loaded.end() && it->second.Native)
    native = *it->second.Native;
  double secs = static_cast<double>(frames) / fps;
  // Only video is scaled by speed and cut at the source's end. 50 frames at 25 fps are 2 s; from 3
  // at speed 1.5 the span is [3, 6], or [3, 5] if the source lasts 5 s. Other kinds play [3, 5]
  // whatever their speed.
  if (pic && pic->Kind == "video") return {from, std::min(native, from + secs * speed)};
  return {from, from + secs};
}

void noteEncoder(Shared& s, const std::string& name) {
  // Comparing, storing and reporting share one lock, so clips finishing together report an encoder
  // name once and in order.
  std::lock_guard<std::mutex> g(s.encoderMu);
  if (s.encoder && *s.encoder == name) return;
  s.encoder = name;
  if (s.sink.Encoder) s.sink.Encoder(name);
}

// The plan's frame count of a render file and of the clips that show it, from the file itself.
void correctFrames(Shared& s, std::size_t index, std::int64_t n) {
  // Clips keep their Start, so later clips do not move; only the length of the clips showing this
  // file changes.
  std::lock_guard<std::mutex> g(s.timelineMu);
  NleFile& file = s.in.Timeline->Files[index];
  file.DurationFrames = n;
  for (NleTrack& track : s.in.Timeline->Video)
    for (NleClip& c : track.Clips)
      if (c.FileID == file.ID) {
        c.Out = n;
        c.End = c.Start + n;
      }
}

engine::RenderOpts renderOpts(Shared& s, const NleFile& file, int k, double fps) {
  engine::RenderOpts o;
  o.Tools = s.sink.Tools;
  o.Copies = s.sink.Copies;
  o.Out = s.in.Namer(file).string();
  o.FPS = fps;
  o.Silent = true;
  o.Alpha = true;
  o.Ctx = s.ctx;
  o.Workers = k;
  o.Root = s.in.Root.string();
  o.Outside = s.in.Outside;
  o.Format = s.formats.Main;
  o.Clear = s.formats.Clear;
  // Copies the file ID but refers to the shared state, which outlives the render.
  o.Progress = [&s, id = file.ID](std::int64_t done, std::int64_t) {
    std::lock_guard<std::mutex> g(s.progress.mu);
    std::int64_t& mine = s.progress.done[id];
    // The maximum keeps the sum from falling if a lower count arrives after a higher one.
    mine = std::max(mine, done);
    std::int64_t sum = 0;
    for (const auto& [_, d] : s.progress.done) sum += d;
    if (s.sink.Rendered) s.sink.Rendered(sum, s.progress.total, 0.88);
  };
  return o;
}

Status clipWork(Shared& s, std::size_t index, int k, Slots& slots) {
  // A copy taken under the lock, so that the long render can run without holding it while other
  // clips correct their own files.
  NleFile file;
  double fps = 0;
  {
    std::lock_guard<std::mutex> g(s.timelineMu);
    file = s.in.Timeline->Files[index];
    fps = s.in.Timeline->Rate.Fps;
  }
  std::int64_t frames = file.Job.Frames;
  auto span = spanOf(s.in, file.Job.Clip, frames, fps);
  // The film of this clip gets the source span as its "time", which ties the render to the part
  // the timeline plays.
  jsval::Value overrides = jsval::Value::NewObject();
  overrides.Set("time",
                jsval::Value::NewArray({jsval::Value::NewNumber(span[0]), jsval::Value::NewNumber(span[1])}));
  auto clip = clipFilm(s.in.Root, file.Job.Clip, overrides, s.in.Film);
  if (!clip) {
    slots.release();
    return Fail(clip.error());
  }
  engine::RenderOpts opts = renderOpts(s, file, k, fps);
  auto rendered =
      s.deps.Render ? s.deps.Render(clip->Dir.string(), opts) : engine::RenderWith(clip->Dir.string(), opts);
  clip->Remove();
  // Given back before the counting and the frame dropping, so the next clip can start rendering
  // while those ffmpeg runs go on.
  slots.release();
  if (!rendered) return Fail(s.ctx.Done() ? cancelledError() : rendered.error());
  noteEncoder(s, rendered->Encoder);
  // With a pair of formats only files written in the Clear one are candidates for dropping frames;
  // with a single format every file is.
  bool keep = s.formats.Pair ? rendered->UsedClear : true;
  std::string out = opts.Out;
  // Must run before keepChanges: a still page of 100 frames is reduced to 2 there, and counting
  // afterwards would shorten the clip in the plan. A count of 0 means unknown and leaves the plan
  // as it is.
  std::int64_t n =
      s.deps.CountFrames ? s.deps.CountFrames(s.ctx, out) : countFrames(s.ctx, s.sink.Tools, out);
  if (n > 0 && n != frames) correctFrames(s, index, n);
  if (!s.in.DraftFormat.empty() && keep && s.in.Alpha != "prores") {
    Status st = keepChanges(s.ctx, s.sink.Tools, out, s.deps);
    if (!st) return Fail(s.ctx.Done() ? cancelledError() : st.error());
  }
  return {};
}

void clipTask(Shared& s, std::size_t index, int k) {
  Slots slots(s.budget, k);
  Status st;
  // An exception leaving a thread function would end the whole process, so it is turned into an
  // ordinary failure here.
  try {
    st = clipWork(s, index, k, slots);
  } catch (...) {
    st = Fail(engine::PanickedCurrent());
  }
  // Does nothing if clipWork has released already; it matters when an exception skipped that call.
  slots.release();
  if (st) return;
  {
    std::lock_guard<std::mutex> g(s.budget.mu);
    if (!s.budget.first) s.budget.first = st.error();
  }
  // Comes after `first` is set: clips stopped by this call fail with "cancelled", and they must
  // find the real cause already stored.
  s.cancel();
  s.budget.cv.notify_all();
}

// The render files, largest first (equal counts in plan order), and their frame counts' sum.
std::pair<std::vector<std::size_t>, std::int64_t> renderOrder(const NleTimeline& t) {
  std::vector<std::size_t> order;
  for (std::size_t i = 0; i < t.Files.size(); ++i)
    if (t.Files[i].Job.Kind == "render") order.push_back(i);
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return t.Files[a].Job.Frames > t.Files[b].Job.Frames;
  });
  std::int64_t total = 0;
  for (std::size_t i : order) total += t.Files[i].Job.Frames;
  return {order, total};
}

// Starts every clip in order as slots come free; stops starting after a failure.
void launchAll(Shared& s, const std::vector<std::size_t>& order, std::vector<std::thread>& tasks) {
  std::int64_t remaining = s.progress.total;
  for (std::size_t index : order) {
    // Read without timelineMu, which works because correctFrames changes DurationFrames but leaves
    // Job.Frames alone.
    std::int64_t frames = s.in.Timeline->Files[index].Job.Frames;
    int k = 0;
    {
      std::unique_lock<std::mutex> l(s.budget.mu);
      // A failure also ends the wait, and it is checked before free slots are handed out.
      s.budget.cv.wait(l, [&] { return s.budget.free > 0 || s.budget.first; });
      if (s.budget.first) return;
      // At least one slot is free here and shareOf returns between 1 and that number, so the
      // budget cannot go negative.
      k = shareOf(frames, s.budget.free, remaining, s.machine);
      s.budget.free -= k;
    }
    // index and k are captured by value, since both change or vanish with the next round of the
    // loop.
    tasks.emplace_back([&s, index, k] { clipTask(s, index, k); });
    remaining -= frames;
  }
}

Status runRuns(const Context& ctx, const ToolPaths& tools, const fs::path& path, const Args& selection) {
  // ffmpeg cannot write to the file it is reading, so the result goes to a neighbour that replaces
  // the original by renaming. The .mov ending tells ffmpeg which container to use.
  fs::path part = path.string() + ".part.mov";
  Args a = {"-i", path.string()};
  a.insert(a.end(), selection.begin(), selection.end());
  a.insert(a.end(), {"-c:v", "png", part.string()});
  // The same name that keepChanges gives its filter script; change both together. Removing it is
  // harmless when no script was written.
  fs::path filter = part.string() + ".filter";
  Status st = exports::RunFFmpeg(tools, ctx, a);
  std::error_code ec;
  if (!st) {
    fs::remove(part, ec);
    fs::remove(filter, ec);
    return st;
  }
  Status moved = RenameRetrying(part, path, 12);
  fs::remove(filter, ec);
  return moved;
}

}  // namespace

// The lowest compression level trades larger files for quicker encoding, and rgba keeps the
// transparency.
ffmpeg::Format quickPNGFormat() {
  return {.Video = {"-c:v", "png", "-compression_level", "1", "-pred", "sub"}, .Pix = "format=rgba"};
}

// Prores and H.264 drafts get a pair: Main without an alpha channel, Clear with one, and the
// render tells through UsedClear which it wrote. Png alpha uses the still format alone, and
// without a draft format any other alpha leaves the defaults.
Result<PageFormats> pageFormats(const DrawInput& in) {
  PageFormats f;
  if (!in.DraftFormat.empty()) {
    if (in.Alpha == "png") {
      f.Main = in.StillFormat;
    } else if (in.Alpha == "prores") {
      f = {prores709("3", "yuv422p10le"), prores709("4444", "yuva444p10le"), true};
    } else {
      auto h264 = h264Master(in);
      if (!h264) return Fail(h264.error());
      f = {*h264, quickPNGFormat(), true};
    }
  } else if (in.Alpha == "png") {
    f.Main = in.StillFormat;
  }
  return f;
}

int shareOf(std::int64_t frames, int free, std::int64_t remaining, const engine::MachineFacts& m) {
  // Slots in proportion to the frames left: 300 of 400 remaining frames with 8 free slots ask for
  // 6, and the last 100 then get the other 2, if the engine's own limit allows it. The max avoids
  // dividing by zero when the plan counts no frames, and each clip still gets one slot.
  double share = std::ceil(static_cast<double>(frames) * free /
                           static_cast<double>(std::max<std::int64_t>(remaining, 1)));
  double k =
      std::min({share, static_cast<double>(engine::DefaultWorkersFor(frames, m)), static_cast<double>(free)});
  return static_cast<int>(std::max(1.0, k));
}

Status DrawPages(const Context& ctx, const exports::Sink& sink, const DrawInput& in, const PageDeps& deps) {
  auto [order, total] = renderOrder(*in.Timeline);
  if (order.empty()) return {};
  // A context of its own lets one failing clip stop the others without ending the caller's.
  auto [derived, cancel] = Context::WithCancel(ctx);
  Shared s{.in = in, .deps = deps, .sink = sink, .ctx = derived, .cancel = cancel};
  s.progress.total = total;
  s.encoder = in.Encoder;
  s.machine = deps.Machine ? deps.Machine() : engine::Machine();
  s.budget.free = engine::DefaultWorkersFor(total, s.machine);
  auto formats = pageFormats(in);
  if (!formats) {
    cancel();
    return Fail(formats.error());
  }
  s.formats = *formats;
  std::vector<std::thread> tasks;
  launchAll(s, order, tasks);
  for (std::thread& t : tasks) t.join();
  cancel();
  // Asks the caller's context, because the derived one has just been ended on every path.
  if (ctx.Done()) return Fail(cancelledError());
  if (s.budget.first) return Fail(*s.budget.first);
  return {};
}

// `runs` must not be empty, since the recursion stops only at a single run. Halving keeps the
// parentheses shallow for long lists: {0,0}, {5,7}, {9,9} becomes
// (eq(n,0)+(between(n,5,7)+eq(n,9))), which is nonzero for exactly the frames to keep.
std::string selectExpr(const std::vector<std::array<std::int64_t, 2>>& runs) {
  if (runs.size() == 1) {
    auto [a, b] = runs[0];
    return a == b ? "eq(n," + std::to_string(a) + ")"
                  : "between(n," + std::to_string(a) + "," + std::to_string(b) + ")";
  }
  std::size_t half = runs.size() / 2;
  return "(" + selectExpr({runs.begin(), runs.begin() + static_cast<std::ptrdiff_t>(half)}) + "+" +
         selectExpr({runs.begin() + static_cast<std::ptrdiff_t>(half), runs.end()}) + ")";
}

Status keepChanges(const Context& ctx, const ToolPaths& tools, const fs::path& path, const PageDeps& deps) {
  auto hashes =
      deps.FrameHashes ? deps.FrameHashes(ctx, path.string()) : framemd5Hashes(ctx, tools, path.string());
  if (!hashes) return Fail(ctx.Done() ? cancelledError() : hashes.error());
  const std::vector<std::string>& h = *hashes;
  std::size_t n = h.size();
  std::vector<std::array<std::int64_t, 2>> runs;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < n; ++i) {
    // Keeps the first and last frame and each one that differs from its predecessor: hashes a a a
    // b b b keep frames 0, 3 and 5. The last frame marks where the picture ends.
    if (!(i == 0 || i == n - 1 || h[i] != h[i - 1])) continue;
    ++kept;
    auto f = static_cast<std::int64_t>(i);
    // Neighbouring kept frames extend one run, which keeps the expression short.
    if (!runs.empty() && runs.back()[1] == f - 1)
      runs.back()[1] = f;
    else
      runs.push_back({f, f});
  }
  if (runs.empty()) return {};
  // When more than half the frames would stay, the whole stream is written anew as PNG without any
  // selection.
  if (static_cast<double>(kept) > static_cast<double>(n) * 0.5)
    return runRuns(ctx, tools, path, {"-map", "0:v:0"});
  std::string filter = "[0:v:0]select='" + selectExpr(runs) + "'[v]";
  Args sel;
  // A long expression goes through a script file because the system limits the length of a command
  // line.
  if (filter.size() > 24000) {
    fs::path file = path.string() + ".part.mov.filter";
    if (auto st = WriteFileAtomic(file, filter, 0644); !st) return st;
    sel = {ffmpeg::FilterScriptOption(tools), file.string()};
  } else {
    sel = {"-filter_complex", filter};
  }
  // Variable frame rate leaves the kept frames at their original times; a constant rate would fill
  // the gaps with duplicates again.
  sel.insert(sel.end(), {"-map", "[v]", "-fps_mode", "vfr"});
  return runRuns(ctx, tools, path, sel);
}

Result<std::vector<std::string>> framemd5Hashes(const Context& ctx, const ToolPaths& tools,
                                                const std::string& path) {
  // Stream copy hashes the stored packets without decoding them, so equal hashes mean identical
  // encoded frames.
  ProcessOptions o{.argv = {tools.Ffmpeg, "-hide_banner", "-nostdin", "-loglevel", "error", "-i", path,
                            "-map", "0:v:0", "-c", "copy", "-f", "framemd5", "-"}};
  auto r = ffmpeg::RunCtx(ctx, o);
  if (!r) return Fail(Errorf("ffmpeg: %w", r.error()));
  // Checked before the exit code, so an ffmpeg stopped by the context is reported as cancelled and
  // not as a failure.
  if (ctx.Done()) return Fail(cancelledError());
  if (r->code != 0)
    return Fail(Errorf("ffmpeg: %w",
                       Error(ffmpeg::ExitText(r->code) + ": " + std::string(ffmpeg::TrimSpace(r->err)))));
  std::vector<std::string> out;
  std::string_view rest = r->out;
  while (!rest.empty()) {
    std::size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (line.empty() || line.front() == '#') continue;
    // The hash is the last comma-separated field: "0, 0, 0, 1, 1024, ab12" yields "ab12". Header
    // lines start with # and were skipped above.
    std::size_t comma = line.rfind(',');
    out.emplace_back(ffmpeg::TrimSpace(comma == std::string_view::npos ? line : line.substr(comma + 1)));
  }
  return out;
}

// Counts packets instead of decoding frames. Returns 0 when ffprobe fails or prints no leading
// digits, which clipWork treats as no answer.
std::int64_t countFrames(const Context& ctx, const ToolPaths& tools, const std::string& path) {
  ProcessOptions o{.argv = {tools.Ffprobe, "-v", "error", "-count_packets", "-select_streams", "v:0",
                            "-show_entries", "stream=nb_read_packets", "-of", "csv=p=0", path}};
  auto r = ffmpeg::RunCtx(ctx, o);
  if (!r || r->code != 0) return 0;
  std::string_view s = ffmpeg::TrimSpace(r->out);
  std::int64_t n = 0;
  std::size_t i = 0;
  // The bound on n stops the loop before another digit could overflow the 64-bit value.
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9' && n < (INT64_MAX - 9) / 10; ++i)
    n = n * 10 + (s[i] - '0');
  return i == 0 ? 0 : n;
}

}  // namespace fw::nle

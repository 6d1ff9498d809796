/*
 * Renders silent MP4 previews of stretches of a film in the background and reports how far each
 * one is. Ensure snaps the ranges it is given to whole frames, names each by a hash of the film,
 * its other files and the render settings, and answers from the finished file or from a job in
 * jobs_. One drain thread takes waiting jobs in list order and renderOne writes each to a part
 * file, renamed when complete. A caller learns of progress by calling Ensure again. mu_ guards the
 * job list, job states and running_, and is let go while rendering, cancelling or joining.
 */
#include "media/previews.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <set>
#include <system_error>

#include "base/ascii.h"
#include "base/files.h"
#include "base/paths.h"
#include "base/utf16.h"
#include "engine/render.h"
#include "filmdoc/typed.h"
#include "filmorigin/media.h"
#include "jsval/object.h"
#include "media/cache.h"
#include "media/internal.h"

namespace fw::media {

namespace fs = std::filesystem;
using jsval::FormatNumber;
using jsval::Value;

namespace {

constexpr std::size_t kMostFiles = 20000;
constexpr auto kCloseWait = std::chrono::seconds(10);

std::optional<Pair> finitePair(const Value& v) {
  if (v.Kind() != jsval::kArray || v.Len() != 2) return std::nullopt;
  Value a = v.Index(0), b = v.Index(1);
  if (a.Kind() != jsval::kNumber || b.Kind() != jsval::kNumber) return std::nullopt;
  if (!std::isfinite(a.Num()) || !std::isfinite(b.Num())) return std::nullopt;
  return Pair{a.Num(), b.Num()};
}

// Sound and subtitle files never change a silent picture.
bool heardOnly(const std::string& name) {
  static const std::set<std::string> kExt = {".mp3",  ".wav", ".m4a",  ".aac",  ".ogg", ".oga", ".opus",
                                             ".flac", ".aif", ".aiff", ".aifc", ".vtt", ".srt"};
  // The extension is lowercased first, so "Song.MP3" is left out like "song.mp3". Previews are
  // rendered silent, so a swapped sound file need not make them again.
  std::string ext = AsciiLower(FileExtension(name));
  return !ext.empty() && kExt.count(ext) > 0;
}

// Walks one folder of the print in name order; `counted` stops the walk past kMostFiles files.
void printFolder(const fs::path& dir, const std::string& rel, std::size_t& counted, std::string& text) {
  std::error_code ec;
  std::vector<std::string> names;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    names.push_back(it->path().filename().string());
  // Directory order is unspecified; without the sort the same files could hash to different
  // prints.
  std::stable_sort(names.begin(), names.end(), unitsLess);
  for (const std::string& name : names) {
    if (name.starts_with('.') || counted > kMostFiles) continue;
    std::string path = rel.empty() ? name : rel + "/" + name;
    fs::path abs = dir / name;
    struct stat st;
    bool examined = ::lstat(abs.c_str(), &st) == 0;
    if (examined && S_ISDIR(st.st_mode)) {
      printFolder(abs, path, counted, text);
      continue;
    }
    // A link counts as the file it names; a link to a folder is not walked, so no loop is followed.
    if (examined && S_ISLNK(st.st_mode)) {
      examined = ::stat(abs.c_str(), &st) == 0;
      if (examined && S_ISDIR(st.st_mode)) continue;
    }
    // Only the film.html at the root is left out: PreviewKey hashes its text instead, so a new
    // modification time alone does not change the key. A "shots/film.html" is still listed.
    if (path == "film.html" || heardOnly(name)) continue;
    ++counted;
    // A file that cannot be examined, such as a link to nothing, counts towards the limit but adds
    // no text.
    if (!examined) continue;
    text += path;
    text += '\0';
    text += FormatNumber(static_cast<double>(st.st_size));
    text += '\0';
    text += FormatNumber(jsval::Round(mtimeMsOf(st)));
    text += '\n';
  }
}

// The film's stage; 1920 × 1080 when the film cannot be read or has problems.
std::pair<double, double> filmStage(const fs::path& root) {
  auto text = ReadFile(root / "film.html");
  if (text) {
    filmdoc::FilmFile f = filmdoc::ReadFilmFile(*text);
    if (!f.Err && f.Problems.empty() && f.Doc.Stage.W > 0 && f.Doc.Stage.H > 0)
      return {static_cast<double>(f.Doc.Stage.W), static_cast<double>(f.Doc.Stage.H)};
  }
  return {1920, 1080};
}

}  // namespace

// The ratio is left out, not written as null, when the range has none; Ensure sets one just for a
// range being made.
std::string PreviewRangeJSON(const PreviewRange& r) {
  Value o = jsval::Object({{"a", r.A}, {"b", r.B}, {"key", r.Key}, {"state", r.State}});
  if (r.Ratio) o.Set("ratio", Value::NewNumber(*r.Ratio));
  return jsval::Stringify(o);
}

// Entries that are not exactly two finite numbers are dropped without an error:
// [[1,2],[3],["a",4]] gives one pair. The order within a pair is not checked here.
std::vector<Pair> FinitePairs(const Value& v) {
  std::vector<Pair> out;
  if (v.Kind() != jsval::kArray) return out;
  for (const Value& item : v.Items())
    if (auto p = finitePair(item)) out.push_back(*p);
  return out;
}

// The ranges remembered by an earlier Ensure. A missing or unreadable late.json gives an empty
// list, and pairs that are empty or backwards are dropped.
std::vector<Pair> KnownLate(const fs::path& root) {
  std::vector<Pair> out;
  auto text = ReadFile(filmorigin::PreviewDir(root) / "late.json");
  if (!text) return out;
  auto v = jsval::Parse(*text);
  if (!v || v->Kind() == jsval::kNull || v->IsUndefined()) return out;
  Value ranges = v->Get("ranges");
  if (ranges.Kind() != jsval::kArray) return out;
  for (const Pair& p : FinitePairs(ranges))
    if (p[0] < p[1]) out.push_back(p);
  return out;
}

Value RangesValue(const std::vector<Pair>& pairs) {
  jsval::Array items;
  items.reserve(pairs.size());
  for (const Pair& p : pairs)
    items.push_back(Value::NewArray({Value::NewNumber(p[0]), Value::NewNumber(p[1])}));
  return Value::NewArray(std::move(items));
}

std::string RangesJSON(const std::vector<Pair>& pairs) { return jsval::Stringify(RangesValue(pairs)); }

// Orders UTF-8 names by their UTF-16 units, not by code point. U+1F600 has the units D83D DE00, so
// it sorts before U+FF5E although its code point is higher.
bool unitsLess(std::string_view a, std::string_view b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    std::size_t la = 0, lb = 0;
    std::uint32_t ra = DecodeRune(a, i, &la), rb = DecodeRune(b, j, &lb);
    // A character above U+FFFF counts as its surrogate pair: its first unit is a high surrogate.
    std::uint32_t ua = ra > 0xFFFF ? 0xD800 + ((ra - 0x10000) >> 10) : ra;
    std::uint32_t ub = rb > 0xFFFF ? 0xD800 + ((rb - 0x10000) >> 10) : rb;
    if (ua != ub) return ua < ub;
    // Equal first units from different characters mean two pairs sharing a high surrogate, so the
    // low surrogates decide.
    if (ra != rb) {
      std::uint32_t la2 = ra > 0xFFFF ? 0xDC00 + ((ra - 0x10000) & 0x3FF) : 0;
      std::uint32_t lb2 = rb > 0xFFFF ? 0xDC00 + ((rb - 0x10000) & 0x3FF) : 0;
      return la2 < lb2;
    }
    i += la;
    j += lb;
  }
  // A name that is a prefix of the other comes first; equal names give false, as a sort's
  // comparison must.
  return i >= a.size() && j < b.size();
}

std::string ProjectPrint(const fs::path& root) {
  std::string text;
  std::size_t counted = 0;
  printFolder(root, "", counted, text);
  return sha1Hex(text, 40);
}

// Any change to the film text, the print, the stretch, the frame rate or the height gives a new
// key and so a new file name; an old preview is never mistaken for a current one. An unreadable
// film.html hashes as empty text. The NUL separators keep neighbouring parts from running
// together.
std::string PreviewKey(const fs::path& root, int height, std::string_view print, double a, double b,
                       double fps) {
  auto film = ReadFile(root / "film.html");
  std::string text = "1";
  text += '\0';
  text += film ? *film : std::string();
  text += '\0';
  text += print;
  for (double n : {a, b, fps, static_cast<double>(height)}) {
    text += '\0';
    text += FormatNumber(n);
  }
  return sha1Hex(text, 20);
}

// Fits the stage's shorter side to the height: 1920 × 1080 at 360 gives 360 / 1080, so 640 × 360,
// and an upright 1080 × 1920 comes out 360 wide. It never enlarges, and the inner max keeps a zero
// side from dividing.
double previewScale(double stageW, double stageH, int height) {
  return std::min(1.0, height / std::max(1.0, std::min(stageW, stageH)));
}

namespace {

Status renderPreviewWith(const std::shared_ptr<engine::CopyJobs>& copies, const ToolPaths& tools,
                         const Context& ctx, const fs::path& root, int height, const fs::path& out,
                         const std::function<void(double)>& progress, double a, double b, double fps) {
  if (ctx.Done()) return Fail(ErrCancelled);
  auto [w, h] = filmStage(root);
  engine::RenderOpts o;
  o.Tools = tools;
  o.Copies = copies;
  o.Out = out.string();
  o.FPS = fps;
  o.Range = engine::Stretch{a, b};
  o.Scale = previewScale(w, h, height);
  o.Silent = true;
  o.Ctx = ctx;
  o.Workers = 1;
  o.Progress = [progress](std::int64_t done, std::int64_t total) {
    // Held at 0.99 even when 200 of 200 frames are done, since the file has yet to be renamed into
    // place. An unknown or zero total reports 0.
    progress(total < 1 ? 0 : std::min(0.99, static_cast<double>(done) / static_cast<double>(total)));
  };
  auto r = engine::RenderWith(root.string(), o);
  if (!r) return Fail(r.error());
  return {};
}

}  // namespace

Status renderPreview(const Context& ctx, const fs::path& root, int height, const fs::path& out,
                     const std::function<void(double)>& progress, double a, double b, double fps) {
  return renderPreviewWith(nullptr, ToolPaths{}, ctx, root, height, out, progress, a, b, fps);
}

PreviewRender PreviewRenderer(std::shared_ptr<engine::CopyJobs> copies, ToolPaths tools) {
  return [copies = std::move(copies), tools = std::move(tools)](
             const Context& ctx, const fs::path& root, int height, const fs::path& out,
             const std::function<void(double)>& progress, double a, double b, double fps) {
    return renderPreviewWith(copies, tools, ctx, root, height, out, progress, a, b, fps);
  };
}

// Close cancels the render first, so the join has little to wait for. The thread is joined outside
// the lock, because drain needs mu_ to finish; unlike the wait in Close, this join has no time
// limit.
Previews::~Previews() {
  Close();
  std::thread t;
  {
    std::lock_guard<std::mutex> l(mu_);
    t = std::move(drainer_);
  }
  if (t.joinable()) t.join();
}

std::vector<PreviewRange> Previews::Ensure(const fs::path& root, const std::vector<Pair>& ranges, int height,
                                           double fps) {
  // The folder walk is done before taking mu_, so it does not hold up a render reporting progress.
  const std::string print = ProjectPrint(root);
  const fs::path dir = filmorigin::PreviewDir(root);
  if (RangesJSON(ranges) != RangesJSON(KnownLate(root))) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    // The ranges are remembered only to warm the next start; this answer does not need them.
    (void)WriteFileAtomic(dir / "late.json",
                          jsval::Stringify(jsval::Object({{"ranges", RangesValue(ranges)}})) + "\n",
                          CheckoutWrite(0644));
  }
  std::vector<PreviewRange> answers;
  std::thread finished;
  // Cancelled once the lock is let go: a render's own reaction to its end may wait on its task,
  // which may be waiting for the lock to report its progress.
  std::vector<CancelFunc> cancels;
  {
    std::lock_guard<std::mutex> l(mu_);
    std::set<fs::path> wanted;
    for (const Pair& p : ranges) {
      // Widens the range to whole frames: at 30 fps, 1.01 to 1.99 is 30.3 to 59.7 frames, so 30 to
      // 60, or 1 to 2 seconds. The small margin absorbs rounding, so an end at 33.0000000001 stays
      // at 33 instead of taking in frame 34.
      double a = std::floor(p[0] * fps + 0.000001) / fps;
      double b = std::ceil(p[1] * fps - 0.000001) / fps;
      // Skips empty and backwards ranges, and NaN too, which a plain a >= b would let through.
      if (!(a < b)) continue;
      std::string key = PreviewKey(root, height, print, a, b, fps);
      fs::path out = dir / (key + ".mp4");
      wanted.insert(out);
      std::error_code ec;
      if (fs::exists(out, ec)) {
        answers.push_back({a, b, key, "ready", std::nullopt});
        continue;
      }
      // Ranges that snap to the same frames share one job. A failed job is found here as well, so
      // it is reported as failed and not tried again while its key keeps being asked for.
      auto it = std::find_if(jobs_.begin(), jobs_.end(), [&](const auto& j) { return j->out == out; });
      std::shared_ptr<Job> job;
      if (it != jobs_.end()) {
        job = *it;
      } else {
        job = std::make_shared<Job>();
        *job = Job{.out = out, .root = root, .a = a, .b = b, .fps = fps, .height = height};
        jobs_.push_back(job);
      }
      PreviewRange r{a, b, key, job->state, std::nullopt};
      if (job->state == "making") r.Ratio = job->ratio;
      answers.push_back(std::move(r));
    }
    // Each call replaces the wanted set for its root: jobs left out are dropped, running or failed
    // ones included, while other roots keep theirs. An empty list therefore cancels all of this
    // root's jobs.
    std::erase_if(jobs_, [&](const std::shared_ptr<Job>& j) {
      if (j->root != root || wanted.count(j->out)) return false;
      if (j->cancel) {
        j->cancelledNow = true;
        cancels.push_back(j->cancel);
      }
      return true;
    });
    if (!running_) {
      running_ = true;
      // The old thread is moved out first, since assigning over a joinable std::thread terminates
      // the program.
      finished = std::move(drainer_);
      drainer_ = std::thread([this] { drain(); });
    }
  }
  for (const CancelFunc& cancel : cancels) cancel();
  // A drain task that has ended may still be returning; it holds no lock by then.
  if (finished.joinable()) finished.join();
  return answers;
}

void Previews::drain() {
  std::unique_lock<std::mutex> l(mu_);
  for (;;) {
    auto it = std::find_if(jobs_.begin(), jobs_.end(), [](const auto& j) { return j->state == "waiting"; });
    if (it == jobs_.end()) break;
    std::shared_ptr<Job> job = *it;
    l.unlock();
    bool failed = renderOne(job);
    l.lock();
    // Looked up again because Ensure or Close may have changed the list during the render. A
    // failed job stays listed to report its state; a finished one is erased, as its file now
    // answers "ready".
    auto same = std::find(jobs_.begin(), jobs_.end(), job);
    if (failed) {
      std::error_code ec;
      fs::remove(fs::path(job->out.string() + ".part.mp4"), ec);
      if (same != jobs_.end()) {
        job->state = "failed";
        job->cancel = nullptr;
      }
    } else if (same != jobs_.end()) {
      jobs_.erase(same);
    }
  }
  // Cleared under the same lock that found nothing waiting, so a job added by Ensure is either
  // seen by this loop or starts a new thread.
  running_ = false;
  stopped_.notify_all();
}

// Returns true on failure or cancellation, leaving the part file for drain to remove.
bool Previews::renderOne(const std::shared_ptr<Job>& job) {
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  {
    std::lock_guard<std::mutex> l(mu_);
    job->state = "making";
    job->ratio = 0;
    job->hasRatio = true;
    job->cancel = cancel;
  }
  std::error_code ec;
  fs::create_directories(job->out.parent_path(), ec);
  // Ensure takes an existing output file as ready, so the unfinished picture needs another name.
  // It lies in the same folder, which lets a plain rename publish it.
  const fs::path part = job->out.string() + ".part.mp4";
  auto progress = [this, job](double ratio) {
    std::lock_guard<std::mutex> l(mu_);
    job->ratio = ratio;
  };
  Status st = render_(ctx, job->root, job->height, part, progress, job->a, job->b, job->fps);
  bool failed;
  {
    std::lock_guard<std::mutex> l(mu_);
    // The cancelledNow flag is set under the lock before the cancel itself runs, so a render that
    // ends in between is still not published.
    failed = !st || job->cancelledNow || ctx.Done();
  }
  if (!failed) {
    fs::rename(part, job->out, ec);
    failed = static_cast<bool>(ec);
  }
  // Must follow the ctx.Done() check, or every render would count as cancelled.
  cancel();
  return failed;
}

void Previews::Close() {
  std::vector<CancelFunc> cancels;
  std::unique_lock<std::mutex> l(mu_);
  for (const auto& j : jobs_) {
    if (j->cancel) {
      j->cancelledNow = true;
      cancels.push_back(j->cancel);
    }
  }
  jobs_.clear();
  l.unlock();
  for (const CancelFunc& cancel : cancels) cancel();
  l.lock();
  // Gives the drain thread a limited time to stop; the wait releases mu_, which that thread needs
  // to clear running_.
  stopped_.wait_for(l, kCloseWait, [this] { return !running_; });
}

}  // namespace fw::media

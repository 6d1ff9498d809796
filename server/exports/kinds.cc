#include "exports/kinds.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <regex>

#include "base/ascii.h"
#include "base/files.h"
#include "base/format.h"
#include "base/process.h"
#include "browser/browser.h"
#include "engine/ranges.h"
#include "engine/render.h"
#include "ffmpeg/encoders.h"
#include "ffmpeg/mix.h"
#include "filmdoc/markup.h"
#include "filmserve/filmserve.h"

namespace fw::exports {
namespace fs = std::filesystem;
using jsval::Value;

namespace {

Error refusal(const std::string& msg) { return Error(msg, ErrExport, 400); }
Error cancelledError() { return Error("cancelled", ErrCancelled); }

// ---- the ask's tests ----------------------------------------------------------------------------------

bool isNum(const Value& v) { return v.Kind() == jsval::kNumber && std::isfinite(v.Num()); }

bool isPair(const Value& v) {
  if (v.Kind() != jsval::kArray || v.Len() != 2) return false;
  Value a = v.Index(0), b = v.Index(1);
  return isNum(a) && isNum(b) && a.Num() >= 0 && b.Num() > a.Num();
}

// A JavaScript text's length: UTF-16 code units.
std::size_t jsLen(const std::string& s) {
  std::size_t n = 0;
  for (unsigned char c : s) {
    if ((c & 0xC0) == 0x80) continue;
    n += c >= 0xF0 ? 2 : 1;
  }
  return n;
}

bool shortText(const Value& v, std::size_t most) {
  return v.IsUndefined() || (v.Kind() == jsval::kString && jsLen(v.Str()) <= most);
}

bool truthy(const Value& v) {
  switch (v.Kind()) {
    case jsval::kBoolean: return v.Bool();
    case jsval::kNumber: return v.Num() != 0 && !std::isnan(v.Num());
    case jsval::kString: return !v.Str().empty();
    case jsval::kArray:
    case jsval::kObject: return true;
    default: return false;
  }
}

bool oneOf(const Value& v, std::initializer_list<const char*> texts) {
  if (v.IsUndefined()) return true;
  if (v.Kind() != jsval::kString) return false;
  return std::any_of(texts.begin(), texts.end(), [&](const char* t) { return v.Str() == t; });
}

bool secondsList(const Value& v, std::size_t most) {
  if (v.IsUndefined()) return true;
  if (v.Kind() != jsval::kArray || v.Len() > most) return false;
  for (std::size_t i = 0; i < v.Len(); ++i)
    if (!isNum(v.Index(i)) || v.Index(i).Num() < 0) return false;
  return true;
}

std::optional<std::string> commonRefusal(const Value& ask, const std::string& kind) {
  Value range = ask.Get("range"), ranges = ask.Get("ranges");
  if (!range.IsUndefined() && !isPair(range)) return "a range is [from, to] in seconds, to after from";
  if (!ranges.IsUndefined()) {
    if (!range.IsUndefined() || (kind != "video" && kind != "audio") || truthy(ask.Get("clip")))
      return "ranges: choose a whole-film video, GIF, audio or subtitle export without a single range";
    bool ok = ranges.Kind() == jsval::kArray && ranges.Len() >= 1 && ranges.Len() <= 100;
    for (std::size_t i = 0; ok && i < ranges.Len(); ++i) ok = isPair(ranges.Index(i));
    if (!ok) return "ranges: 1 to 100 [from, to] pairs in seconds, to after from";
  }
  if (!shortText(ask.Get("label"), 120)) return "label: text, at most 120 characters";
  if (!shortText(ask.Get("name"), 120)) return "name: text, at most 120 characters";
  return std::nullopt;
}

std::optional<std::string> kindRefusal(const Value& ask, const std::string& kind) {
  if (kind == "audio") {
    if (!oneOf(ask.Get("format"), {"wav", "m4a", "mp3"})) return "sound as wav, m4a or mp3";
    Value mix = ask.Get("mix");
    if (mix.Kind() == jsval::kBoolean && !mix.Bool() && !truthy(ask.Get("stems")))
      return "choose the mix, the stems, or both";
  }
  if (kind == "stills" || kind == "poster") {
    if (!ask.Get("range").IsUndefined()) return "a still is a moment: give `at`, not a range";
    if (kind == "stills" && !oneOf(ask.Get("as"), {"files", "zip"})) return "stills as files or zip";
    if (kind == "stills" && ask.Get("as").Kind() == jsval::kString && ask.Get("as").Str() == "zip")
      return "stills as files: this Studio writes no ZIP archives";
    if (!oneOf(ask.Get("format"), {"png", "jpg"})) return "format: png or jpg";
    Value at = ask.Get("at");
    if (kind == "stills" && !secondsList(at, 500)) return "at: a list of seconds";
    if (kind == "poster" && !at.IsUndefined() && !(isNum(at) && at.Num() >= 0)) return "at: a second of the film";
  }
  return std::nullopt;
}

// ---- files -------------------------------------------------------------------------------------------

// The export's base name: the ask's `name`, else the project's.
std::string baseName(const Job& job) {
  Value n = job.Ask.Get("name");
  if (n.Kind() == jsval::kString && !n.Str().empty()) return n.Str();
  return job.Name;
}

// Where a file is written before it is whole: beside its final place, keeping its extension so the
// tools choose the format by it.
fs::path partialOf(const fs::path& final, const std::string& jobID) {
  return final.parent_path() / ("." + final.stem().string() + ".partial-" + jobID + final.extension().string());
}

// ---- the loaded film -------------------------------------------------------------------------------

struct LoadedFilm {
  std::unique_ptr<filmserve::Server> server;
  std::unique_ptr<browser::Browser> own;  // the browser launched for this run, when given none
  browser::Browser* browser = nullptr;    // the browser the film is open in
  std::unique_ptr<browser::FilmPage> page;
  browser::Meta meta;
  ~LoadedFilm() {
    if (page) (void)page->Close();
    if (own) (void)own->Close();
    if (server) (void)server->Close();
  }
};

// The project's film.html served on a film server and opened in headless Chromium: in `given`, or
// in a browser launched for it when that is null.
Status loadFilm(const std::string& root, LoadedFilm& f, browser::Browser* given) {
  auto server = filmserve::Serve(root);
  if (!server) return Fail(Errorf("export: the film server did not start: %w", server.error()));
  f.server = std::move(*server);
  f.browser = given;
  if (!f.browser) {
    auto b = browser::Launch();
    if (!b) return Fail(Errorf("export: the browser did not start: %w", b.error()));
    f.own = std::move(*b);
    f.browser = f.own.get();
  }
  auto opened = f.browser->Open(f.server->Origin() + "/film.html");
  if (!opened) return Fail(Errorf("export: the film did not open: %w", opened.error()));
  f.page = std::move(opened->page);
  f.meta = opened->meta;
  return {};
}

// ---- video -------------------------------------------------------------------------------------------

Status exportVideo(const Context& ctx, const Job& job, const Sink& sink) {
  std::string out = FreeName(sink.Folder, baseName(job), ".mp4");
  sink.Outputs({out});
  engine::RenderOpts o;
  o.Out = out;
  Value fps = job.Ask.Get("fps");
  if (fps.Kind() == jsval::kNumber) o.FPS = fps.Num();
  if (Value r = job.Ask.Get("range"); isPair(r)) o.Range = engine::Stretch{r.Index(0).Num(), r.Index(1).Num()};
  if (Value rs = job.Ask.Get("ranges"); rs.Kind() == jsval::kArray)
    for (std::size_t i = 0; i < rs.Len(); ++i) o.Ranges.push_back({rs.Index(i).Index(0).Num(), rs.Index(i).Index(1).Num()});
  o.Ctx = ctx;
  // The render is nearly all of a video's time; the join after its last frame is the rest.
  o.Progress = [&sink](std::int64_t done, std::int64_t total) { sink.Rendered(done, total, 0.96); };
  auto r = engine::Render(job.Folder, o);
  if (!r) return Fail(r.error());
  sink.Encoder(r->Encoder);
  return {};
}

// ---- sound -------------------------------------------------------------------------------------------

struct SoundFormat {
  const char* ext;
  std::vector<std::string> args;
};

SoundFormat soundFormat(const std::string& name) {
  if (name == "m4a") return {"m4a", {"-c:a", "aac", "-b:a", "256k"}};
  if (name == "mp3") return {"mp3", {"-c:a", "libmp3lame", "-b:a", "256k"}};
  return {"wav", {"-c:a", "pcm_s16le"}};
}

bool hasMP3Encoder() {
  auto listed = ffmpeg::ListEncoders();
  return listed && listed->contains("libmp3lame");
}

// The sound clips of the film for the ask's selection and the length of every file.
Result<std::pair<std::vector<ffmpeg::Clip>, double>> selectedClips(const Job& job, const LoadedFilm& f) {
  double d = f.meta.Duration > 0 ? f.meta.Duration : INFINITY;
  std::vector<ffmpeg::Sound> sounds;
  for (const auto& s : f.meta.Sounds)
    sounds.push_back(ffmpeg::Sound{s.Clip, s.Src, s.At, s.From, s.To, s.Volume, s.Speed, s.Fade});
  Value ranges = job.Ask.Get("ranges"), range = job.Ask.Get("range");
  if (ranges.Kind() == jsval::kArray) {
    std::vector<engine::Span> spans;
    double length = 0;
    for (std::size_t i = 0; i < ranges.Len(); ++i) {
      double from = ranges.Index(i).Index(0).Num(), end = std::min(ranges.Index(i).Index(1).Num(), d);
      if (!(end > from)) return Fail(refusal("a selected range is outside the film"));
      spans.push_back(engine::Span{.From = from, .To = end});
      length += end - from;
    }
    return std::pair{engine::SelectionClips(ffmpeg::Clips(job.Folder, sounds, 0), spans), length};
  }
  if (isPair(range)) {
    double from = range.Index(0).Num(), end = std::min(range.Index(1).Num(), d);
    if (!(end > from)) return Fail(refusal("a selected range is outside the film"));
    return std::pair{ffmpeg::Clips(job.Folder, sounds, from), end - from};
  }
  // A film without a duration of its own ends with its last sound.
  auto clips = ffmpeg::Clips(job.Folder, sounds, 0);
  if (!std::isfinite(d)) {
    d = 0;
    for (const auto& c : clips) d = std::max(d, c.At + (c.To - c.From) / (c.Speed > 0 ? c.Speed : 1));
  }
  return std::pair{clips, d};
}

struct Group {
  std::string suffix;
  std::vector<ffmpeg::Clip> clips;
};

std::vector<Group> soundGroups(const Job& job, const std::vector<ffmpeg::Clip>& clips) {
  std::vector<Group> groups;
  Value mix = job.Ask.Get("mix");
  if (!(mix.Kind() == jsval::kBoolean && !mix.Bool())) groups.push_back({" - mix", clips});
  if (!truthy(job.Ask.Get("stems"))) return groups;
  for (const char* stem : {"voice", "music", "sfx", "footage"}) {
    Group g{std::string(" - ") + stem, {}};
    for (const auto& c : clips) {
      std::string rel = fs::path(c.File).lexically_relative(job.Folder).generic_string();
      if (SoundStem(rel) == stem) g.clips.push_back(c);
    }
    if (!g.clips.empty()) groups.push_back(std::move(g));
  }
  return groups;
}

Status exportSound(const KindDeps& deps, const Context& ctx, const Job& job, const Sink& sink) {
  Value fmt = job.Ask.Get("format");
  SoundFormat f = soundFormat(fmt.Kind() == jsval::kString ? fmt.Str() : "wav");
  if (std::string(f.ext) == "mp3" && !hasMP3Encoder())
    return Fail(refusal("this computer's ffmpeg has no MP3 encoder (libmp3lame)"));
  sink.Phase("audio");
  sink.Encoder(f.args[1]);
  LoadedFilm film;
  if (auto s = loadFilm(job.Folder, film, deps.Browser); !s) return s;
  auto selected = selectedClips(job, film);
  if (!selected) return Fail(selected.error());
  auto& [clips, length] = *selected;
  if (clips.empty()) return Fail(refusal("this film has no sound"));
  std::vector<Group> groups = soundGroups(job, clips);
  std::vector<std::string> outputs;
  for (std::size_t j = 0; j < groups.size(); ++j) {
    if (ctx.Done()) return Fail(cancelledError());
    fs::path final = FreeName(sink.Folder, baseName(job) + groups[j].suffix, std::string(".") + f.ext);
    fs::path partial = partialOf(final, job.ID);
    outputs.push_back(partial.string());
    sink.Outputs(outputs);
    sink.Share(std::floor(static_cast<double>(j) / static_cast<double>(groups.size()) * 100) / 100);
    if (auto m = ffmpeg::MixClips(groups[j].clips, partial, f.args, length); !m) {
      if (m.error().Is(ffmpeg::ErrNoAudio)) return Fail(refusal("this film has no sound"));
      return Fail(m.error());
    }
    std::error_code ec;
    fs::rename(partial, final, ec);
    if (ec) return Fail(Error("export: " + final.string() + " could not be written: " + ec.message()));
    outputs.back() = final.string();
    sink.Outputs(outputs);
  }
  return {};
}

// ---- stills and posters ------------------------------------------------------------------------------

constexpr const char* kCutsScript = R"(() => {
  const f = window.__filmCuts;
  if (typeof f !== 'function') return null;
  return f().map((c) => ({ id: c.id == null ? '' : String(c.id), at: Number(c.at),
    end: Number.isFinite(Number(c.end)) ? Number(c.end) : 1e15 }));
})";

Result<std::vector<Cut>> cutsOf(browser::FilmPage& page) {
  auto v = page.Eval(kCutsScript);
  if (!v) return Fail(v.error());
  std::vector<Cut> cuts;
  if (v->Kind() != jsval::kArray) return cuts;
  for (std::size_t i = 0; i < v->Len(); ++i) {
    Value c = v->Index(i);
    cuts.push_back(Cut{c.Get("id").Str(), c.Get("at").Num(), c.Get("end").Num()});
  }
  return cuts;
}

// A label made safe for a file name: no separators or control characters.
std::string safeName(const std::string& s) {
  std::string out;
  for (char c : s) out += (c == '/' || c == '\\' || c == ':' || static_cast<unsigned char>(c) < 0x20) ? '_' : c;
  return out;
}

Status writePicture(const std::string& png, const fs::path& final, const std::string& jobID, bool jpg) {
  if (!jpg) return WriteFileAtomic(final, png);
  fs::path partial = partialOf(final, jobID);
  ProcessOptions o{.argv = {"ffmpeg", "-v", "error", "-y", "-f", "png_pipe", "-i", "-", "-frames:v", "1", "-q:v", "2",
                            partial.string()},
                   .in = Stdio::Pipe};
  auto r = Run(o, png, std::chrono::minutes(2));
  if (!r) return Fail(r.error());
  if (r->code != 0) return Fail(Error("export: ffmpeg could not write " + final.filename().string() + ": " + r->err));
  std::error_code ec;
  fs::rename(partial, final, ec);
  if (ec) return Fail(Error("export: " + final.string() + " could not be written: " + ec.message()));
  return {};
}

Status exportStills(const KindDeps& deps, const Context& ctx, const Job& job, const Sink& sink) {
  bool poster = job.Kind == "poster";
  Value fmt = job.Ask.Get("format");
  bool jpg = fmt.Kind() == jsval::kString && fmt.Str() == "jpg";
  sink.Encoder(jpg ? "mjpeg" : "png");
  LoadedFilm film;
  if (auto s = loadFilm(job.Folder, film, deps.Browser); !s) return s;
  std::vector<double> at;
  Value a = job.Ask.Get("at");
  if (a.Kind() == jsval::kNumber) at.push_back(a.Num());
  for (std::size_t i = 0; a.Kind() == jsval::kArray && i < a.Len(); ++i) at.push_back(a.Index(i).Num());
  std::vector<Cut> cuts;
  if (!poster) {
    auto c = cutsOf(*film.page);
    if (!c) return Fail(c.error());
    cuts = std::move(*c);
  }
  auto moments = MomentsOf(poster, at, cuts, film.meta.Duration);
  if (!moments) return Fail(moments.error());
  std::string base = baseName(job) + (poster ? " poster" : " stills");
  std::vector<std::string> outputs;
  const std::int64_t n = static_cast<std::int64_t>(moments->size());
  sink.Frames(0, n);
  for (std::int64_t i = 1; i <= n; ++i) {
    if (ctx.Done()) return Fail(cancelledError());
    const Moment& m = (*moments)[static_cast<std::size_t>(i - 1)];
    if (auto s = film.page->SeekWithin(std::chrono::seconds(60), m.T); !s) return s;
    auto png = film.page->Capture();
    if (!png) return Fail(png.error());
    char num[24];
    std::snprintf(num, sizeof num, "%02lld", static_cast<long long>(i));
    std::string stem = poster ? base : base + " " + num + (m.Label.empty() ? "" : " " + safeName(m.Label));
    fs::path final = FreeName(sink.Folder, stem, jpg ? ".jpg" : ".png");
    if (auto s = writePicture(*png, final, job.ID, jpg); !s) return s;
    outputs.push_back(final.string());
    sink.Outputs(outputs);
    sink.Frames(i, n);
  }
  return {};
}

}  // namespace

std::optional<std::string> AskRefusal(const Value& ask) {
  Value kind = ask.Get("kind");
  bool known = ask.Kind() == jsval::kObject && kind.Kind() == jsval::kString &&
               (kind.Str() == "video" || kind.Str() == "audio" || kind.Str() == "stills" || kind.Str() == "poster");
  if (!known) return "export one of: video, audio, stills, poster";
  if (auto no = commonRefusal(ask, kind.Str())) return no;
  return kindRefusal(ask, kind.Str());
}

Result<std::vector<Moment>> MomentsOf(bool poster, const std::vector<double>& at, std::vector<Cut> cuts,
                                      double duration) {
  if (!(duration > 0) && at.empty())
    return Fail(refusal("this page has no duration, so it has no middle or end: say which moments to export"));
  double d = duration > 0 ? duration : INFINITY;
  double tmax = std::max(0.0, d - 0.001);
  if (poster) return std::vector<Moment>{{at.empty() ? d / 2 : std::min(tmax, at.front()), ""}};
  std::stable_sort(cuts.begin(), cuts.end(), [](const Cut& a, const Cut& b) { return a.At < b.At; });
  std::vector<Moment> out;
  if (!at.empty()) {
    for (double t : at) {
      Moment m{std::min(tmax, t), ""};
      for (auto it = cuts.rbegin(); it != cuts.rend(); ++it)
        if (it->At <= m.T && m.T < it->End) {
          m.Label = it->ID;
          break;
        }
      out.push_back(m);
    }
    return out;
  }
  double last = -INFINITY;
  for (const Cut& c : cuts) {
    if (!(c.End > c.At) || !(c.At < d) || c.At < last + 0.4) continue;
    out.push_back({std::min(tmax, (std::min(c.End, d) + c.At) / 2), c.ID});
    last = c.At;
    if (out.size() == 120) break;
  }
  if (out.empty()) out.push_back({d / 2, ""});
  return out;
}

std::string SoundStem(const std::string& rel) {
  if (filmdoc::ClipKind(rel) == "video") return "footage";
  std::string p = AsciiLower(rel);
  std::vector<std::string> parts;
  for (std::size_t s = 0, e; s <= p.size(); s = e + 1) {
    e = p.find('/', s);
    if (e == std::string::npos) e = p.size();
    parts.push_back(p.substr(s, e - s));
  }
  static const std::regex sfx("^(sfx|fx|effects?|sound-?effects?)$"), music("^(music|bgm)$"),
      voice("^(vo|voices?|voice-?over|narration)$");
  for (std::size_t i = parts.size() - 1; i-- > 0;) {
    if (std::regex_match(parts[i], sfx)) return "sfx";
    if (std::regex_match(parts[i], music)) return "music";
    if (std::regex_match(parts[i], voice)) return "voice";
  }
  static const std::regex musicName("(^|[^a-z])(bed|music|song|soundtrack|score|theme|loop|ambient|ambience|beat)([^a-z]|$)"),
      sfxName("(^|[^a-z])(sfx|fx|hit|whoosh|swoosh|riser|impact|ding|chime)([^a-z]|$)");
  if (std::regex_search(parts.back(), musicName)) return "music";
  if (std::regex_search(parts.back(), sfxName)) return "sfx";
  return "voice";
}

Status RunKind(const Context& ctx, const Job& job, const Sink& sink) { return RunKindWith(KindDeps{}, ctx, job, sink); }

Status RunKindWith(const KindDeps& deps, const Context& ctx, const Job& job, const Sink& sink) {
  if (job.Kind == "audio") return exportSound(deps, ctx, job, sink);
  if (job.Kind == "stills" || job.Kind == "poster") return exportStills(deps, ctx, job, sink);
  return exportVideo(ctx, job, sink);
}

}  // namespace fw::exports

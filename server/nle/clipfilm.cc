/*
 * Writes one clip of a project's film as a film.html of its own in a scratch folder inside the
 * project, so that it can be exported alone. clipFilm finds the clip, builds a film around it and
 * has filmElsewhere write it with its relative addresses lengthened to reach back to the project.
 * The result carries a Remove function, and the folder stays until the caller runs it. The path
 * functions separately decide which file a clip's src stands for.
 */
#include "nle/clipfilm.h"

#include <re2/re2.h>
#include <unistd.h>

#include <cmath>
#include <system_error>

#include "base/files.h"
#include "base/format.h"
#include "base/paths.h"
#include "base/random.h"
#include "exports/names.h"
#include "exports/queue.h"
#include "filmdoc/reader.h"
#include "filmdoc/tagtext.h"
#include "filmdoc/writer.h"
#include "jsval/convert.h"
#include "nle/internal.h"
#include "project/project.h"

namespace fw::nle {
namespace fs = std::filesystem;
namespace {

// The white space a browser script counts as such, as an RE2 class body.
#define FW_JS_SPACE      \
  "\\t\\n\\x{0B}\\f\\r " \
  "\\x{00A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}\\x{FEFF}"
// RE2 has no back-references, so the opening and closing quotes are captured as groups 1 and 3 and
// compared afterwards by the check passed to replaceValidated.
const std::string kCSSAddress = "(?i)url\\([" FW_JS_SPACE "]*([\"']?)([^\"')]+)([\"']?)[" FW_JS_SPACE "]*\\)";
// Group 1 holds the tag up to the quote, so the replacement can put it back unchanged; groups 2
// and 4 are the quotes and group 3 is the address.
const std::string kStylesheetLink =
    "(?i)(<link\\b[^>]*\\bhref[" FW_JS_SPACE "]*=[" FW_JS_SPACE "]*)([\"'])([^\"']*)([\"'])";
#undef FW_JS_SPACE

Error exportError(std::string text) { return Error(std::move(text), exports::ErrExport, 400); }

// Addresses with a scheme, from the server's root or within the page mean the same from another
// folder, so rewrite leaves them alone.
bool urlLike(const std::string& s) {
  static const RE2 re("(?i)^([a-z][a-z0-9+.-]*:|/|#)");
  return RE2::PartialMatch(s, re);
}
bool hasScheme(const std::string& s) {
  // Two characters are needed before the colon, unlike in urlLike: "a:b.png" has no scheme here
  // and is resolved as a project path.
  static const RE2 re("(?i)^[a-z][a-z0-9+.-]+:");
  return RE2::PartialMatch(s, re);
}

// The path of `root` from `target`, "/" between its steps.
Result<std::string> relFrom(const fs::path& root, const fs::path& target) {
  std::error_code ec;
  // Both paths are resolved through links first, because the ".." steps are counted on their text
  // and a link on the way would make the count wrong.
  fs::path r = fs::weakly_canonical(fs::absolute(root, ec), ec);
  if (ec) return Fail(Error("rel " + root.string() + ": " + ec.message()));
  fs::path t = fs::weakly_canonical(fs::absolute(target, ec), ec);
  if (ec) return Fail(Error("rel " + target.string() + ": " + ec.message()));
  fs::path down = t.lexically_relative(r);
  // The target must already be a folder at or below the root, so clipFilm creates it before the
  // film is written.
  if (down.empty() || *down.begin() == ".." || !fs::is_directory(t, ec))
    return Fail(Error(Sprintf("%s is not a folder inside %s", t.string(), r.string())));
  // From /p/.film/cache/export/clip-1 back to /p this gives "../../../..", which rewrite puts
  // before "assets/a.png".
  fs::path rel = r.lexically_relative(t);
  if (rel.empty()) return Fail(Error(Sprintf("can't make %s relative to %s", r.string(), t.string())));
  return rel.generic_string();
}

std::string rewrite(const std::string& rel, const std::string& address) {
  return urlLike(address) ? address : rel + "/" + address;
}

std::string rewriteCSS(const std::string& rel, const std::string& text) {
  return replaceValidated(
      text, kCSSAddress, [](const Groups& g) { return g[1] == g[3]; },
      [&](const Groups& g) { return "url(" + g[1] + rewrite(rel, g[2]) + g[3] + ")"; });
}

std::string rewriteLinks(const std::string& rel, const std::string& text) {
  return replaceValidated(
      text, kStylesheetLink, [](const Groups& g) { return g[2] == g[4]; },
      [&](const Groups& g) { return g[1] + g[2] + rewrite(rel, g[3]) + g[4]; });
}

// The film value's clips with their src and style made to reach the project from elsewhere.
jsval::Value rewriteClips(const std::string& rel, const jsval::Value& film) {
  // The clips are changed in place through their handles below, so the work is done on a clone and
  // the caller's film stays as it was.
  jsval::Value copy = jsval::Clone(film);
  jsval::Value tracks = copy.Get("tracks");
  if (tracks.Kind() != jsval::kArray) return copy;
  for (const jsval::Value& track : tracks.Items()) {
    jsval::Value clips = track.Get("clips");
    if (clips.Kind() != jsval::kArray) continue;
    for (const jsval::Value& clip : clips.Items()) {
      if (clip.Kind() != jsval::kObject) continue;
      jsval::Value src = clip.Get("src");
      clip.Set("src", jsval::Value::NewString(rewrite(rel, src.Kind() == jsval::kString ? src.Str() : "")));
      jsval::Value style = clip.Get("style");
      if (style.Kind() == jsval::kString)
        clip.Set("style", jsval::Value::NewString(rewriteCSS(rel, style.Str())));
    }
  }
  return copy;
}

std::int64_t wholeOf(const jsval::Value& v) {
  // The finite check comes before the cast, which is undefined for NaN and infinity. Fractions are
  // cut toward zero, so 1919.9 gives 1919.
  if (v.Kind() != jsval::kNumber || !std::isfinite(v.Num())) return 0;
  return static_cast<std::int64_t>(std::trunc(v.Num()));
}

// The first clip whose id is `id`, and its track; both undefined when none has it.
std::pair<jsval::Value, jsval::Value> findClip(const jsval::Value& film, const std::string& id) {
  jsval::Value tracks = film.Get("tracks");
  if (tracks.Kind() != jsval::kArray) return {};
  for (const jsval::Value& track : tracks.Items()) {
    jsval::Value clips = track.Get("clips");
    if (clips.Kind() != jsval::kArray) continue;
    for (const jsval::Value& clip : clips.Items()) {
      jsval::Value cid = clip.Get("id");
      // Only a string id can match: a clip with the number 7 is not found by "7". The returned
      // values still belong to the film, which is why oneClipFilm clones what it changes.
      if (cid.Kind() == jsval::kString && cid.Str() == id) return {clip, track};
    }
  }
  return {};
}

// Keeps the film's stage and the track's muted state and leaves other film and track settings out.
// The overrides replace the clip's fields of the same name.
jsval::Value oneClipFilm(const jsval::Value& film, const jsval::Value& clip, const jsval::Value& track,
                         const jsval::Value& overrides) {
  jsval::Value c = jsval::Clone(clip);
  if (overrides.Kind() == jsval::kObject)
    for (const auto& m : overrides.Members()) c.Set(m.key, jsval::Clone(m.val));
  // Set after the overrides, so that none of them can move the clip away from the start of its
  // film.
  c.Set("at", jsval::Value::NewNumber(0));
  jsval::Value t = jsval::Value::NewObject();
  t.Set("clips", jsval::Value::NewArray({c}));
  if (jsval::truthy(track.Get("muted"))) t.Set("muted", jsval::Value::NewBool(true));
  jsval::Value out = jsval::Value::NewObject();
  out.Set("stage", jsval::Clone(film.Get("stage")));
  out.Set("tracks", jsval::Value::NewArray({t}));
  return out;
}

}  // namespace

fs::path ExportScratchDir(const fs::path& root) { return root / ".film" / "cache" / "export"; }

// The process id and the random part keep exports that run at the same time in separate folders.
std::string ScratchName(const std::string& prefix) {
  return Sprintf("%s-%d-%s", prefix, static_cast<long long>(::getpid()), RandomHex(4));
}

Result<jsval::Value> filmDoc(const fs::path& root) {
  auto text = ReadFile(root / "film.html");
  if (!text) return Fail(exportError("one clip is exported from film.html, and there is none"));
  filmdoc::FilmText read = filmdoc::ReadFilmText(*text);
  // An undefined document is what stops the export; problems reported beside a readable one do
  // not.
  if (read.Doc.IsUndefined())
    return Fail(exportError("film.html has problems: " + (read.Problems.empty() ? "" : read.Problems[0])));
  return read.Doc;
}

InProjectFunc ProjectInside() {
  return [](const fs::path& root, const std::string& rel) -> Result<fs::path> {
    auto p = project::Inside(root, rel);
    if (!p) return Fail(Error(rel + " is not inside the project"));
    return *p;
  };
}

InProjectFunc ProjectOrLinked(std::function<bool(const fs::path&)> outside) {
  // Both functions are held by value, so the result may outlive the arguments it was built from.
  return [inside = ProjectInside(), outside = std::move(outside)](
             const fs::path& root, const std::string& rel) -> Result<fs::path> {
    auto p = inside(root, rel);
    // The outside check is a second chance after the project's own rule has refused; without one,
    // this behaves like ProjectInside.
    if (p || !outside) return p;
    // Lexically below the root; where it really leads is the allowed places' question.
    std::string clean = CleanPath(rel, false);
    // "assets/../../x" cleans to "../x" and keeps the first refusal without asking outside.
    if (clean == "." || clean == ".." || clean.starts_with("../") || clean.starts_with("/")) return p;
    fs::path joined = root / clean;
    if (!outside(joined)) return p;
    // The link's own path in the project is returned, not the file it leads to.
    return joined;
  };
}

Result<fs::path> clipPath(const fs::path& root, const std::string& src, const InProjectFunc& inProject) {
  Error refused = exportError(src + " is not a file inside the project");
  // A src that looks like a URL is taken as a file name below the root and is checked here,
  // without inProject.
  if (hasScheme(src)) {
    // Cleaned lexically, so a scheme src with ".." steps cannot climb out of the root.
    fs::path base = fs::path(CleanPath(root.string(), false));
    fs::path joined = fs::path(CleanPath((base / src).string(), false));
    fs::path rel = joined.lexically_relative(base);
    if (rel.empty() || *rel.begin() == "..") return Fail(refused);
    // A link inside the project must not lead the export to copy a file from elsewhere either.
    std::error_code ec;
    // The root is resolved as well, so a project that is itself reached through a link still
    // contains its files. The weak form accepts a path whose last parts do not exist.
    fs::path realBase = fs::weakly_canonical(base, ec), real = fs::weakly_canonical(joined, ec);
    fs::path realRel = real.lexically_relative(realBase);
    if (ec || realRel.empty() || *realRel.begin() == "..") return Fail(refused);
    return joined;
  }
  // Leading slashes are dropped, so "/assets/a.png" means the file below the project's root.
  std::string rel = src;
  while (!rel.empty() && rel.front() == '/') rel.erase(0, 1);
  if (!inProject) return Fail(refused);
  auto p = inProject(root, rel);
  // The resolver's own error is replaced, so a refusal reads the same whichever rule made it.
  if (!p || p->empty()) return Fail(refused);
  return *p;
}

std::string replaceValidated(const std::string& text, const std::string& pattern,
                             const std::function<bool(const Groups&)>& valid,
                             const std::function<std::string(const Groups&)>& replace) {
  RE2 re(pattern);
  int n = re.NumberOfCapturingGroups() + 1;
  std::vector<re2::StringPiece> sub(static_cast<std::size_t>(n));
  std::string out;
  // `copied` marks how far the text has reached the output and `pos` where the next search starts.
  // They differ after a rejected match, whose text is still to be copied.
  std::size_t copied = 0, pos = 0;
  while (pos <= text.size() && re.Match(text, pos, text.size(), RE2::UNANCHORED, sub.data(), n)) {
    std::size_t start = static_cast<std::size_t>(sub[0].data() - text.data());
    std::size_t end = start + sub[0].size();
    Groups g;
    // A group that took no part in the match has null data and becomes an empty string.
    for (const auto& s : sub) g.emplace_back(s.data() ? std::string(s) : std::string());
    if (valid(g)) {
      out.append(text, copied, start - copied);
      out += replace(g);
      copied = end;
      // An empty match moves on by one byte, or the loop would find it again without end.
      pos = end == start ? end + 1 : end;
    } else {
      // Searching again one byte later finds a valid match inside a rejected one: in
      // url("url(a.png) the quotes differ, but the inner url(a.png) is then replaced.
      pos = start + 1;
    }
  }
  out.append(text, copied, std::string::npos);
  return out;
}

Status filmElsewhere(const fs::path& root, const fs::path& target, const jsval::Value& film) {
  auto rel = relFrom(root, target);
  if (!rel) return Fail(rel.error());
  // The project's page is handed to FilmHtml along with the new film, so its stylesheet links and
  // CSS addresses need the same rewriting as the clips. Without a page, an empty text is used.
  std::string old = ReadFile(root / "film.html").value_or("");
  old = rewriteCSS(*rel, rewriteLinks(*rel, old));
  auto text = filmdoc::FilmHtml(rewriteClips(*rel, film), old);
  if (!text) return Fail(text.error());
  return WriteFileAtomic(target / "film.html", *text, 0644);
}

Result<Clip> clipFilm(const fs::path& root, const std::string& id, const jsval::Value& overrides,
                      const jsval::Value& given) {
  jsval::Value film = given;
  if (film.IsUndefined()) {
    auto read = filmDoc(root);
    if (!read) return Fail(read.error());
    film = *read;
  }
  auto [clip, track] = findClip(film, id);
  // Checked before the folder is made, so an unknown id leaves nothing on disk.
  if (clip.IsUndefined()) return Fail(exportError("film.html has no clip \"" + id + "\""));
  fs::path dir = ExportScratchDir(root) / ScratchName("clip");
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return Fail(Error("mkdir " + dir.string() + ": " + ec.message()));
  fs::permissions(dir, fs::perms(0755), ec);
  if (auto st = filmElsewhere(root, dir, oneClipFilm(film, clip, track, overrides)); !st) {
    // The caller gets no Remove function on failure, so the folder has to be cleared here.
    exports::Tidy(dir);
    return Fail(st.error());
  }
  jsval::Value stage = film.Get("stage");
  // Remove holds its own copy of the folder's path and works after this function has returned. A
  // stage size that is missing or not a number is reported as 0.
  return Clip{dir, {wholeOf(stage.Get("w")), wholeOf(stage.Get("h"))}, [dir] { exports::Tidy(dir); }};
}

exports::ClipFilmFunc VideoClipFilm() {
  return [](const std::string& root, const std::string& id) -> Result<exports::ClipFilm> {
    // With both values undefined, film.html is read anew at each call and the clip keeps its own
    // fields, apart from its start.
    auto clip = clipFilm(root, id, jsval::Value(), jsval::Value());
    if (!clip) return Fail(clip.error());
    return exports::ClipFilm{clip->Dir, static_cast<int>(clip->Stage.W), static_cast<int>(clip->Stage.H),
                             clip->Remove};
  };
}

}  // namespace fw::nle

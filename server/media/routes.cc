/*
 * Answers the HTTP requests for a project's media: probe facts, pictures, waveforms and loudness,
 * the preview cache, and the proxies of heavy videos. AddRoutes binds the handlers, and each
 * admits the project through the guard before it passes the request to a function here that turns
 * results into responses. Requests for HTML pages branch off to separate picture functions,
 * because a page's look can depend on the clip that shows it in the film. The film is read afresh
 * whenever a clip or the list of videos is needed, so edits count from the next request. AddRoutes
 * also hands the film origin its media services, with or without a proxy queue.
 */
#include "media/routes.h"

#include <openssl/sha.h>

#include <algorithm>
#include <cctype>

#include "base/ascii.h"
#include "filmdoc/markup.h"
#include "filmwrite/filmwrite.h"
#include "jsval/convert.h"
#include "jsval/value.h"
#include "library/library.h"
#include "library/prefs.h"
#include "media/cache.h"
#include "media/internal.h"
#include "media/routes_internal.h"
#include "projectfiles/listing.h"
#include "rate/rate.h"
#include "route/answer.h"

namespace fw::media {

namespace {

using route::Ctx;

// A preview request takes at most this many stretches.
constexpr std::size_t kMostStretches = 50;

// The status hangs on the exact wording: only "<path> is not there" gives 404 and any other text
// gives 422. Changing that message where it is produced changes the status here.
void mediaPageFail(Ctx& c, const Error& e, const std::string& rel) {
  route::fail(c, e.text() == rel + " is not there" ? 404 : 422, e.text());
}

// Page pictures can change without their file changing, so the browser asks again every time and
// an unchanged picture costs a 304.
void pagePicture(Ctx& c, const Result<std::string>& r, const std::string& rel) {
  if (!r) return mediaPageFail(c, r.error(), rel);
  // The tag is made from the picture's bytes, so the picture has to exist before the comparison; a
  // 304 saves the transfer, not the drawing. The quotes are part of the ETag syntax.
  std::string tag = "\"" + sha1Hex(*r, 16) + "\"";
  c.SetHeader("Etag", tag);
  c.SetHeader("Cache-Control", "private, no-cache");
  if (c.Get("If-None-Match") == tag) {
    c.Status(304);
    return;
  }
  route::SetFileHeaders(c, "image/jpeg");
  c.SetHeader("Content-Length", std::to_string(r->size()));
  c.Answer(200, "", *r);
}

// A clip's overrides (only a non-empty list, as JSON text) and stage size (only with both sides
// non-zero, made whole), found by id in the project's film.
void clipLook(const std::filesystem::path& root, const std::string& id, std::string* overrides,
              std::optional<browser::Size>* size) {
  // With no id, an unreadable film or no matching clip, both outputs stay as the caller set them,
  // so callers start with an empty string and no size.
  if (id.empty()) return;
  auto film = filmwrite::ReadProjectFilm(root);
  if (!film || film->Value.Kind() != jsval::kObject) return;
  jsval::Value tracks = film->Value.Get("tracks");
  if (tracks.Kind() != jsval::kArray) return;
  for (const jsval::Value& t : tracks.Items()) {
    jsval::Value clips = t.Get("clips");
    // A malformed track is passed over, so it does not hide clips in the tracks after it.
    if (clips.Kind() != jsval::kArray) continue;
    for (const jsval::Value& clip : clips.Items()) {
      if (clip.Get("id").Kind() != jsval::kString || clip.Get("id").Str() != id) continue;
      jsval::Value o = clip.Get("overrides"), sz = clip.Get("size");
      if (o.Kind() == jsval::kArray && o.Len() > 0) *overrides = jsval::Stringify(o);
      jsval::Value w = sz.Get("w"), h = sz.Get("h");
      if (w.Kind() == jsval::kNumber && h.Kind() == jsval::kNumber && w.Num() != 0 && h.Num() != 0)
        *size =
            browser::Size{static_cast<int>(jsval::Round(w.Num())), static_cast<int>(jsval::Round(h.Num()))};
      // The first clip with the id ends the search, even if it has neither overrides nor size.
      return;
    }
  }
}

// The fingerprint of a clip's overrides as the editor names it in a picture's address: FNV-1a (32
// bits) of their JSON text, in base 36; "" without overrides.
std::string overridesPrint(const std::string& overrides) {
  if (overrides.empty()) return "";
  std::uint32_t h = 0x811c9dc5u;
  // Reading bytes as unsigned keeps those above 127 from being sign-extended into the hash, and
  // the 32-bit type makes the product wrap as FNV-1a requires.
  for (unsigned char b : overrides) h = (h ^ b) * 0x01000193u;
  std::string out;
  // Remainders come lowest digit first, so each goes in at the front: 71 gives z, then 1, and
  // reads "1z". The do-while form still writes "0" for a hash of zero.
  do {
    out.insert(out.begin(), "0123456789abcdefghijklmnopqrstuvwxyz"[h % 36]);
    h /= 36;
  } while (h != 0);
  return out;
}

// Whether the clip's overrides in film.html are those the address names (`o`, absent for none).
bool clipSettled(Ctx& c, const std::filesystem::path& root) {
  // The comparison holds only if Stringify writes the overrides exactly as the editor does, since
  // one differing byte changes the fingerprint. A clip that is not found counts as one without
  // overrides.
  std::string overrides;
  std::optional<browser::Size> size;
  clipLook(root, c.Query("clip"), &overrides, &size);
  return overridesPrint(overrides) == c.Query("o");
}

void pageKind(Ctx& c, const PagePictures& pages, const library::Project& p, const std::string& rel,
              const std::string& what) {
  // Both functions are required whatever is asked for, so a probe is refused too when only frames
  // are missing.
  if (!pages.Facts || !pages.Frame)
    return route::fail(c, 501, "pictures of pages are not made by this build");
  if (what == "probe") {
    auto r = pages.Facts(p, rel);
    if (!r) return mediaPageFail(c, r.error(), rel);
    return mediaJSON(c, r);
  }
  // A picture asked for as a clip shows it names the fingerprint of the overrides the editor holds.
  // While film.html holds others (the edit is on its way), it would be drawn as the previous change
  // and kept under the new address by the browser: it is refused, and asked for again.
  if (c.HasQuery("clip") && !clipSettled(c, p.Path))
    return route::fail(c, 409, "the clip's overrides in film.html are not yet those asked for");
  // A page's poster, like its frames, may be asked for as a clip of the film shows it.
  if (what == "poster") return pagePicture(c, pages.Frame(p, rel, -1, 480, c.Query("clip")), rel);
  pagePicture(c, pages.Frame(p, rel, mediaNumber(c.Query("ms")), mediaNumber(c.Query("w")), c.Query("clip")),
              rel);
}

}  // namespace

// Upper and lower case count alike, so "INDEX.HTM" is a page. The length test comes first because
// the subtraction would wrap around for a path shorter than the extension, and substr would then
// throw.
bool isPage(std::string_view path) {
  auto ends = [&](std::string_view ext) {
    return path.size() >= ext.size() && AsciiEqualFold(path.substr(path.size() - ext.size()), ext);
  };
  return ends(".html") || ends(".htm");
}

// Media errors go to the overload that takes the error itself; anything else becomes a 500 with
// its text.
void mediaFail(Ctx& c, const Error& e) {
  if (e.Is(ErrMedia)) return route::fail(c, e);
  route::fail(c, 500, e.text());
}

void mediaJSON(Ctx& c, const Result<std::string>& r) {
  if (!r) return mediaFail(c, r.error());
  c.SetHeader("Cache-Control", "no-store");
  c.Answer(200, "application/json; charset=utf-8", *r);
}

// Unlike a page's picture, this one may be reused by the browser for a day without asking, and it
// carries no tag.
void MediaPicture(Ctx& c, const Result<std::string>& r) {
  if (!r) return mediaFail(c, r.error());
  c.SetHeader("Cache-Control", "private, max-age=86400");
  route::SetFileHeaders(c, "image/jpeg");
  c.SetHeader("Content-Length", std::to_string(r->size()));
  c.Answer(200, "", *r);
}

double mediaNumber(std::string_view s) { return jsval::StringToNumber(s); }

// Only probe, poster and frame have a page version; for a page, wave and loudness go on to the
// media functions like any other path.
void mediaGet(Ctx& c, Media& m, const PagePictures& pages, const library::Project& p) {
  const std::string rel = c.Query("path"), what = c.Query("what");
  const std::filesystem::path root = p.Path;
  bool page = isPage(rel);
  if (page && (what == "probe" || what == "poster" || what == "frame"))
    return pageKind(c, pages, p, rel, what);
  if (what == "wave") return mediaJSON(c, m.Waveform(root, rel));
  if (what == "probe") return mediaJSON(c, m.Probe(root, rel));
  if (what == "loudness") {
    double from = c.HasQuery("from") ? mediaNumber(c.Query("from")) : 0;
    // A missing end stays empty instead of becoming 0, so the derivation can tell "no end given"
    // from an end at 0.
    std::optional<double> to;
    if (c.HasQuery("to")) to = mediaNumber(c.Query("to"));
    return mediaJSON(c, m.Loudness(root, rel, from, to));
  }
  if (what == "poster") return MediaPicture(c, m.Poster(root, rel));
  if (what == "frame")
    return MediaPicture(c, m.Frame(root, rel, mediaNumber(c.Query("ms")), mediaNumber(c.Query("w"))));
  route::fail(c, 400, "what: probe, poster, frame, wave or loudness");
}

// Only kept stretches count towards the limit, so broken ones do not use up places. Of {2,1},
// {-1,3}, {3,3} and {0,2} only the last is kept: the others run backwards, start below zero or are
// empty.
std::vector<Pair> keptStretches(const std::vector<Pair>& pairs) {
  std::vector<Pair> out;
  for (const Pair& p : pairs) {
    if (out.size() == kMostStretches) break;
    if (p[1] > p[0] && p[0] >= 0) out.push_back(p);
  }
  return out;
}

// A POST names its own stretches, while a GET asks about those already known to be late; from
// there both take the same path.
void mediaPreviewCache(Ctx& c, Media& m, const std::filesystem::path& data, const library::Project& p) {
  std::vector<Pair> asked;
  double fps;
  if (c.Method() == "POST") {
    jsval::Value body;
    if (!route::JsonBody(c, &body)) return;
    // The browser's destructuring of a null body, as the editor's own code would meet it.
    if (body.Kind() == jsval::kNull)
      return route::fail(c, 500,
                         "Cannot destructure property 'ranges' of '(intermediate value)' as it is null.");
    asked = FinitePairs(body.Get("ranges"));
    fps = jsval::ToNumber(body.Get("fps"));
  } else {
    asked = KnownLate(p.Path);
    // A missing rate becomes null, which JavaScript's rules convert to 0, so the check below
    // refuses it.
    fps = jsval::ToNumber(c.HasQuery("fps") ? jsval::Value::NewString(c.Query("fps"))
                                            : jsval::Value::NewNull());
  }
  std::vector<Pair> kept = keptStretches(asked);
  // Written as a negated condition so that NaN is refused too: every comparison with NaN is false,
  // and `fps <= 0 || fps > max` would let it through.
  if (!(fps > 0 && fps <= rate::kRenderFpsMax)) return route::fail(c, 400, "fps: a frame rate");
  std::vector<route::JSONValue> ranges;
  if (!kept.empty()) {
    // Previews are made at the height preferred for proxies; there is no separate setting for them
    // here.
    int height = library::ReadPrefs(data).ProxiesHeight;
    for (const PreviewRange& r : m.EnsurePreviews(p.Path, kept, height, fps))
      ranges.emplace_back(route::RawJSON{PreviewRangeJSON(r)});
  }
  // "late" gives back the stretches that were kept, which may be fewer than the caller sent.
  route::writeJSON(c, 200, route::Obj{{"late", route::RawJSON{RangesJSON(kept)}}, {"ranges", ranges}});
}

// Listed files come first, then sources found only in the film. If the film cannot be read, the
// listed files are still returned.
std::vector<std::string> mediaVideos(const std::filesystem::path& data, const std::filesystem::path& root) {
  std::vector<std::string> out;
  for (const auto& f : projectfiles::ListFiles(data, root).files)
    if (f.kind == "video") out.push_back(f.path);
  // The timeline may show videos from anywhere in the project, and each must play in the preview.
  auto film = filmwrite::ReadProjectFilm(root);
  if (!film || film->Value.Kind() != jsval::kObject) return out;
  jsval::Value tracks = film->Value.Get("tracks");
  if (tracks.Kind() != jsval::kArray) return out;
  for (const jsval::Value& t : tracks.Items()) {
    jsval::Value clips = t.Get("clips");
    if (clips.Kind() != jsval::kArray) continue;
    for (const jsval::Value& clip : clips.Items()) {
      jsval::Value src = clip.Get("src"), sound = clip.Get("sound");
      // A clip of a video's sound alone plays no picture.
      if (src.Kind() != jsval::kString || filmdoc::ClipKind(src.Str()) != "video") continue;
      // This skips the one clip, not the video: it still counts if it is listed or if another clip
      // shows its picture.
      if (sound.Kind() == jsval::kBoolean && sound.Bool()) continue;
      if (std::find(out.begin(), out.end(), src.Str()) == out.end()) out.push_back(src.Str());
    }
  }
  return out;
}

void mediaProxies(Ctx& c, Proxies& px, const std::filesystem::path& data, const library::Project& p, bool on,
                  int height) {
  jsval::Value body;
  if (!route::JsonBody(c, &body)) return;
  if (body.Kind() == jsval::kNull)
    return route::fail(c, 500,
                       "Cannot destructure property 'undecoded' of '(intermediate value)' as it is null.");
  const std::filesystem::path root = p.Path;
  std::vector<std::string> videos = mediaVideos(data, root), undecoded;
  // Only null is refused above; a body that is a number or an array simply reports no undecoded
  // videos.
  jsval::Value list = body.Kind() == jsval::kObject ? body.Get("undecoded") : jsval::Value();
  if (list.Kind() == jsval::kArray)
    for (std::size_t i = 0; i < list.Len(); ++i) {
      jsval::Value item = list.Index(static_cast<std::int64_t>(i));
      // The browser's list is matched against the project's own videos, so a path it makes up
      // never reaches the queue or leaves a mark there.
      if (item.Kind() == jsval::kString &&
          std::find(videos.begin(), videos.end(), item.Str()) != videos.end())
        undecoded.push_back(item.Str());
    }
  // Queuing comes first, but the checks do not depend on it: they cover the same videos even when
  // proxies are off.
  route::RawJSON states{px.EnsureProxies(root, videos, height, on, undecoded)};
  route::RawJSON checks{px.PlayChecks(root, videos)};
  route::writeJSON(c, 200,
                   route::Obj{{"on", on}, {"height", height}, {"states", states}, {"checks", checks}});
}

// Starts from the built-in services and replaces those the derivation can answer. The functions
// hold shared pointers, so derivation and queue live at least as long as the services that call
// them.
filmorigin::MediaServices filmOriginMedia(std::shared_ptr<Media> m, std::shared_ptr<Proxies> px) {
  filmorigin::MediaServices services = filmorigin::BuiltInMedia();
  services.SoundOf = [m](const std::filesystem::path& root, const std::string& rel) {
    return m->SoundOf(root, rel);
  };
  // The name is written only when there is a copy; on false the caller's string is left as it was.
  services.PlayableCopy = [m](const std::filesystem::path& root, const std::string& rel, std::string* name) {
    auto copy = m->PlayableCopy(root, rel);
    if (copy) *name = *copy;
    return copy.has_value();
  };
  // Without a queue, the two proxy services below keep whatever the built-in set gives them.
  if (!px) return services;
  // A ready proxy is served in place of its video.
  services.ReadyProxy = [px](const std::filesystem::path& root, const std::string& rel, int height) {
    return px->ReadyProxy(root, rel, height);
  };
  services.Undecodable = [px](const std::filesystem::path& root, const std::string& rel) {
    return px->Undecodable(root, rel);
  };
  return services;
}

void AddRoutes(route::Router::Group& api, const RouteDeps& d) {
  std::shared_ptr<Media> m = d.Derivation;
  // This is a plain pointer that the handlers keep, so the guard must outlive the routes.
  const guard::ProjectGuard* g = d.Projects;
  PagePictures pages = d.Pictures;
  // Given frames replace the supplied pictures altogether. Drawing needs the film origin to load
  // pages from, so without one the set is empty and page requests get a 501.
  if (d.Frames) pages = d.FilmOrigin ? DrawnPages(d.Frames, d.FilmOrigin) : PagePictures{};
  api.GET("/projects/:id/media", {[m, pages, g](Ctx& c) {
            library::Project p;
            if (g->Admit(c, true, &p)) mediaGet(c, *m, pages, p);
          }});
  const std::filesystem::path data = d.Data;
  // One handler serves both methods; mediaPreviewCache tells them apart by the request's method.
  auto previews = [m, g, data](Ctx& c) {
    library::Project p;
    if (g->Admit(c, true, &p)) mediaPreviewCache(c, *m, data, p);
  };
  api.GET("/projects/:id/preview-cache", {previews});
  api.POST("/projects/:id/preview-cache", {previews});
  std::shared_ptr<Proxies> px = d.ProxyQueue;
  // This comes before the return below, so the film origin gets the derivation's services even
  // when there is no proxy queue and no proxies route.
  if (filmorigin::FilmOrigin* served = d.FilmOrigin) served->setMedia(filmOriginMedia(m, px));
  if (!px) return;
  api.POST("/projects/:id/proxies", {[px, g, data](Ctx& c) {
             library::Project p;
             if (!g->Admit(c, true, &p)) return;
             // Preferences are read on each request, so a changed switch or height applies from
             // the next one without a restart.
             library::Prefs prefs = library::ReadPrefs(data);
             mediaProxies(c, *px, data, p, prefs.ProxiesOn, prefs.ProxiesHeight);
           }});
}

// The frames are shared, but the film origin is held as a plain pointer and must outlive the
// returned functions.
PagePictures DrawnPages(std::shared_ptr<PageFrames> frames, filmorigin::FilmOrigin* pages) {
  auto origin = [pages](const library::Project& p) { return pages->FolderOf(p); };
  PagePictures out;
  out.Facts = [frames, origin](const library::Project& p, const std::string& rel) {
    return frames->PageFacts(p.Path, origin(p), rel);
  };
  out.Frame = [frames, origin](const library::Project& p, const std::string& rel, double ms, double w,
                               const std::string& clip) {
    std::string overrides;
    std::optional<browser::Size> size;
    // The clip's look is read from the film for every picture, so it shows the overrides saved at
    // that moment; an empty clip id gives the plain page.
    clipLook(p.Path, clip, &overrides, &size);
    return frames->PageFrame(p.Path, origin(p), rel, overrides, ms, w, size);
  };
  return out;
}

}  // namespace fw::media

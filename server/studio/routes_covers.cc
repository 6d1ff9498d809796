// A project's picture in the library: the cover routes (a picture sent, a picture of the project, a
// moment of the film, or none) and the poster route, which answers the cover or the film's poster.
#include <cmath>

#include "base/files.h"
#include "filmwrite/filmwrite.h"
#include "filmwrite/paths.h"
#include "jsval/value.h"
#include "library/covers.h"
#include "studio/routes_library.h"
#include "studio/routes_library_internal.h"

namespace fw::studio {
using library::Project;
using route::Ctx;
using route::fail;
using route::JSONValue;
using route::Obj;
using route::ObjectBody;
using route::Router;
using route::writeJSON;
namespace fs = std::filesystem;
using jsval::Value;

namespace {

constexpr std::size_t kCoverBody = library::kCoverLimit + 1;
constexpr double kCoverWidth = 960;
constexpr double kPosterWidth = 480;

void coverReply(Ctx& c, const std::optional<library::CoverFile>& cover) {
  writeJSON(c, 200, Obj{{"cover", cover ? JSONValue(static_cast<double>(cover->At)) : JSONValue(nullptr)}});
}

void coverFail(Ctx& c, const Error& err) {
  fail(c, err.Is(library::ErrCover) ? err.HttpStatus() : 500, err.text());
}

void answerCover(Ctx& c, const Result<library::CoverFile>& r) {
  if (!r) return coverFail(c, r.error());
  coverReply(c, *r);
}

void posterFail(Ctx& c, const Error& err) {
  fail(c, err.Is(filmorigin::ErrPageMissing) ? 404 : 422, err.text());
}

// The project's folder address on the film origin, the project registered there first.
std::string filmAddress(const Editor& e, const Project& p) {
  filmorigin::Pages* pages = e.deps().Pages;
  return pages->FolderOf(p);
}

bool canDraw(const Editor& e, Ctx& c) {
  if (e.deps().PageFrame && e.deps().Pages) return true;
  fail(c, 501, "pictures of the film are not drawn by this build");
  return false;
}

void putCover(const Editor& e, Ctx& c) {
  Project p;
  if (!e.Admit(c, true, &p)) return;
  std::string bytes;
  bool tooLarge = false;
  if (!c.ReadBody(kCoverBody, &bytes, &tooLarge)) {
    // A body past the limit is a picture too large, however much larger it is.
    if (tooLarge) return fail(c, 413, "That picture is too large for a cover.");
    // A body that breaks off or whose framing is broken is the request's fault, as on every route.
    return fail(c, 400, "could not read the body");
  }
  answerCover(c, library::setCover(p.Path, bytes));
}

void postCover(const Editor& e, Ctx& c) {
  Project p;
  if (!e.Admit(c, true, &p)) return;
  Value b;
  if (!ObjectBody(c, &b)) return;
  Value path = b.Get("path"), ms = b.Get("ms");
  if (path.Kind() == jsval::kString && !path.Str().empty()) {
    auto file = filmwrite::ReadablePath(e.library().deps().Data, p.Path, path.Str());
    if (!file) return pathFail(c, file.error());
    return answerCover(c, library::setCoverFromFile(p.Path, *file));
  }
  if (ms.Kind() == jsval::kNumber && std::isfinite(ms.Num()) && ms.Num() >= 0) {
    if (!canDraw(e, c)) return;
    auto jpg = e.deps().PageFrame(p.Path, filmAddress(e, p), "film.html", ms.Num(), kCoverWidth);
    if (!jpg) return posterFail(c, jpg.error());
    return answerCover(c, library::setCover(p.Path, *jpg));
  }
  fail(c, 400, "a picture of the project (path) or a moment of the film (ms)");
}

void deleteCover(const Editor& e, Ctx& c) {
  Project p;
  if (!e.Admit(c, true, &p)) return;
  library::clearCover(p.Path);
  coverReply(c, std::nullopt);
}

void sendPicture(Ctx& c, std::string_view type, const std::string& bytes) {
  route::SetFileHeaders(c, type);
  c.SetHeader("Cache-Control", "private, max-age=60");
  c.Answer(200, "", bytes);
}

// Whether a film has something to draw: a track whose clips are a non-empty list (or an object with
// a key).
bool hasClips(const Value& film) {
  if (film.Kind() != jsval::kObject) return false;
  Value tracks = film.Get("tracks");
  if (tracks.Kind() != jsval::kArray) return false;
  for (const Value& t : tracks.Items()) {
    Value clips = t.Get("clips");
    if ((clips.Kind() == jsval::kArray || clips.Kind() == jsval::kObject) && clips.Len() > 0) return true;
  }
  return false;
}

void getPoster(const Editor& e, Ctx& c) {
  Project p;
  if (!e.Admit(c, true, &p)) return;
  if (auto cover = library::readCover(p.Path)) {
    auto bytes = ReadFile(cover->Path);
    if (!bytes) return fail(c, 500, bytes.error().text());
    return sendPicture(c, cover->Type, *bytes);
  }
  auto film = filmwrite::ReadProjectFilm(p.Path);
  if (!film) return fail(c, 500, film.error().text());
  if (!hasClips(film->Value.Kind() == jsval::kObject ? film->Value : film->Doc))
    return fail(c, 404, "the film is empty");
  if (!canDraw(e, c)) return;
  PageDrawing draw = e.deps().PageFrame;
  std::string root = p.Path, origin = filmAddress(e, p);
  auto jpg = library::filmPoster(
      p.Path, [draw, root, origin] { return draw(root, origin, "film.html", -1, kPosterWidth); });
  if (!jpg) return posterFail(c, jpg.error());
  if (jpg->empty()) {
    c.SetHeader("Retry-After", "5");
    c.SetHeader("Cache-Control", "no-store");
    Obj body{{"error", "the film's poster is being drawn; ask again in a few seconds"}, {"code", "drawing"}};
    return writeJSON(c, 503, body);
  }
  sendPicture(c, "image/jpeg", *jpg);
}

}  // namespace

void coverRoutes(Router::Group& api, const std::shared_ptr<Editor>& e) {
  api.PUT("/projects/:id/cover", {[e](Ctx& c) { putCover(*e, c); }});
  api.POST("/projects/:id/cover", {[e](Ctx& c) { postCover(*e, c); }});
  api.DELETE("/projects/:id/cover", {[e](Ctx& c) { deleteCover(*e, c); }});
  api.GET("/projects/:id/poster", {[e](Ctx& c) { getPoster(*e, c); }});
}

}  // namespace fw::studio

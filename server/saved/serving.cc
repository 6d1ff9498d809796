// The Saved library's media: a file's bytes, a bundle's poster and what the media derivation makes
// of a file, with the Saved root standing where a project's root would.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>

#include "media/routes.h"
#include "projectfiles/imports.h"
#include "route/answer.h"
#include "route/files.h"
#include "saved/internal.h"
#include "saved/listing.h"
#include "saved/listing_internal.h"
#include "saved/routes.h"
#include "saved/steps.h"
#include "saved/store_internal.h"

namespace fw::saved {
namespace fs = std::filesystem;
using jsval::Value;
using projectfiles::fileFail;
using route::Ctx;

namespace {

// The type a file is sent as: by its ending in any case, else "application/octet-stream".
std::string typeOf(const std::string& path) {
  auto dot = path.rfind('.');
  if (dot == std::string::npos || path.find_first_of("/\\", dot) != std::string::npos)
    return "application/octet-stream";
  std::string ext = path.substr(dot);
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char ch) { return std::tolower(ch); });
  std::string_view t = route::mediaType(ext);
  return t.empty() ? "application/octet-stream" : std::string(t);
}

// Sends the regular file at `path` with ranges and conditional requests and the headers of a file
// on the editor's origin; 404 "no such file" for anything else. No Cache-Control or entity tag: the
// editor's `v` parameter changes with the file.
void sendMedia(Ctx& c, const std::string& path) {
  if (path.empty()) return route::fail(c, 404, "no such file");
  // Without waiting, so that a pipe in the library never holds the request.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return route::fail(c, 404, "no such file");
  auto owned = std::make_shared<filmserve::OpenFile>(fd);
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return route::fail(c, 404, "no such file");
  filmserve::Response res;
  route::SetFileHeaders(res, typeOf(path));
  res.set("Accept-Ranges", "bytes");
  std::int64_t mtimeMs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
  route::ServeContent(c, {.File = owned, .Size = static_cast<std::uint64_t>(st.st_size), .MtimeMs = mtimeMs},
                      std::move(res));
}

// The Saved root and the relative part the query's path names; answers and gives none on failure.
std::optional<std::pair<fs::path, std::string>> rootAndRel(Ctx& c, const RouteDeps& d) {
  auto root = savedLib(c, d);
  if (!root) return std::nullopt;
  auto rel = savedRel(c, Value::NewString(c.Query("path")));
  if (!rel) return std::nullopt;
  return std::make_pair(*root, *rel);
}

void file(Ctx& c, const RouteDeps& d) {
  auto at = rootAndRel(c, d);
  if (!at) return;
  auto full = placeInside(at->first, at->second);
  if (!full) return fileFail(c, full.error());
  sendMedia(c, full->string());
}

void poster(Ctx& c, const RouteDeps& d) {
  auto jpg = bundlePoster(d.Library, Value::NewString(c.Query("path")));
  if (!jpg) return fileFail(c, jpg.error());
  sendMedia(c, *jpg);
}

void derived(Ctx& c, const RouteDeps& d) {
  auto at = rootAndRel(c, d);
  if (!at) return;
  const auto& [root, rel] = *at;
  std::string what = c.Query("what");
  bool page = media::isPage(rel);
  bool known = what == "probe" || what == "wave" || ((what == "poster" || what == "frame") && !page);
  if (!known) return route::fail(c, 400, "what: probe, poster, frame or wave, of a media file");
  if (!d.Media) return route::fail(c, 501, "media are not made by this build");
  if (what == "probe" && page) return route::writeJSON(c, 200, route::Obj{});
  if (what == "probe") return media::mediaJSON(c, d.Media->Probe(root, rel));
  if (what == "wave") return media::mediaJSON(c, d.Media->Waveform(root, rel));
  if (what == "poster") return media::MediaPicture(c, d.Media->Poster(root, rel));
  media::MediaPicture(
      c, d.Media->Frame(root, rel, media::mediaNumber(c.Query("ms")), media::mediaNumber(c.Query("w"))));
}

}  // namespace

void mediaRoutes(route::Router::Group& api, const RouteDeps& d) {
  api.GET("/saved/file", {[d](Ctx& c) { file(c, d); }});
  api.GET("/saved/poster", {[d](Ctx& c) { poster(c, d); }});
  api.GET("/saved/media", {[d](Ctx& c) { derived(c, d); }});
}

}  // namespace fw::saved

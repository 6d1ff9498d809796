/*
 * Serves project folders over a loopback HTTP server. A request first has its Host checked, then
 * page() turns the token into a project root, lets servable judge the path, offers the request to
 * derived() for sounds, previews and proxies, and otherwise hands it to the folder's file handler,
 * which gets the scripts to inject. Requests share two maps, each behind its own mutex: token to
 * root path, and editor origin to built scripts. StartPages fills in the whole object before it
 * starts serving.
 */
#include "filmorigin/pages.h"

#include <re2/re2.h>
#include <sys/stat.h>

#include "base/ascii.h"
#include "base/digest.h"
#include "base/encode.h"
#include "base/format.h"
#include "filmdoc/markup.h"
#include "filmorigin/internal.h"
#include "filmserve/filmserve.h"
#include "filmwrite/filmwrite.h"
#include "jsassets/assets.h"
#include "medialinks/medialinks.h"
#include "route/reply.h"
#include "route/wire.h"

namespace fw::filmorigin {

using route::Ctx;

namespace {

// A fixed label that only proves the address came from this studio.
constexpr std::string_view kTokenLabel = "fw-film-tok:";
// The label is part of the message each token is computed from, so changing its text changes every
// project's address.
static_assert(kTokenLabel.size() == 12);

namespace fs = std::filesystem;

void plain(Ctx& c, int status, std::string_view text) {
  c.Answer(status, "text/plain; charset=utf-8", std::string(text) + "\n");
}

void empty(Ctx& c, int status) {
  c.Status(status);
  c.Write("");
}

// A decoded path written back as a request target: only the characters that stand for themselves
// in a path stay as they are.
std::string escapePath(std::string_view p) { return PercentEncode(p, "-._~/!$&'()*+,;=:@"); }

// The request as the film folder handler should see it: the same header with another path.
filmserve::Request withPath(const Ctx& c, std::string_view path) {
  filmserve::Request req = route::RequestHeader(c);
  // The path arrives decoded and must be escaped again: a "?" in a file name would otherwise start
  // the query, and a "%" would be read as an escape. The query is passed on exactly as sent.
  std::string target = escapePath(path.empty() ? "/" : path);
  if (!c.RawQuery().empty()) target += "?" + c.RawQuery();
  req.target(target);
  return req;
}

bool isDir(const fs::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A page inside a frame takes the pixel ratio the editor put on its parent's address; a page the
// editor frames directly, or one on its own, keeps its own.
constexpr std::string_view kFrameRatio =
    "(function(){try{if(window.parent===window)return;"
    "var r=Number(new URL(window.parent.location.href).searchParams.get('film-dpr'));"
    "if(r>0)Object.defineProperty(window,'devicePixelRatio',{configurable:true,get:function(){return r}})"
    "}catch(e){}})();";

}  // namespace

// A foreign host name that resolves to loopback still arrives in the Host header under its own
// name, so only exact loopback names pass. With port 4748, "LOCALHOST:4748" passes and a bare
// "localhost" does not; the bare name counts only on port 80, which browsers leave out.
bool OwnHostText(std::string host, std::uint16_t port) {
  host = AsciiLower(host);
  std::string p = ":" + std::to_string(port);
  for (const char* name : {"127.0.0.1", "localhost", "[::1]"}) {
    if (host == std::string(name) + p) return true;
    if (port == 80 && host == name) return true;
  }
  return false;
}

bool OwnHost(const Ctx& c, std::uint16_t port) { return OwnHostText(c.Get("Host"), port); }

std::string scriptsFor(const std::string& editorOrigin, const std::vector<std::string>& scripts) {
  // The quoted form brings its own quotation marks, so a script writes __EDITOR__ bare, where an
  // expression belongs.
  std::string quoted = route::QuoteJSON(editorOrigin);
  std::string out;
  for (const auto& script : scripts) {
    out += "<script>";
    std::size_t at = 0;
    for (;;) {
      auto hit = script.find("__EDITOR__", at);
      if (hit == std::string::npos) break;
      out.append(script, at, hit - at);
      out += quoted;
      // Skips the 10 characters of the placeholder. The search goes on in the script, not in the
      // output, so inserted text is never searched again.
      at = hit + 10;
    }
    out.append(script, at, std::string::npos);
    out += "</script>";
  }
  return out;
}

Injection buildInjection(const std::string& editorOrigin) {
  const std::string& flag = jsassets::HostFlag;
  std::string bridge = jsassets::Bridge(), stage = jsassets::Stage();
  Injection inj;
  // The flag comes first because scripts run in document order and the later ones may look for it.
  // Pages also get the frame's pixel ratio, timelines the stage script instead.
  inj.page = "<script>" + flag + std::string(kFrameRatio) + "</script>" + scriptsFor(editorOrigin, {bridge});
  inj.timeline = "<script>" + flag + "</script>" + scriptsFor(editorOrigin, {bridge, stage});
  return inj;
}

// Building happens under the lock, so each editor origin is built once even when requests arrive
// together. The InjectionBuilt hook runs with injMu_ held and must not call back into this method,
// or it would deadlock.
Injection Pages::injectionFor() {
  std::string origin = editorOrigin_ ? editorOrigin_() : "";
  std::lock_guard<std::mutex> l(injMu_);
  auto it = inj_.find(origin);
  if (it != inj_.end()) return it->second;
  if (hooks_.InjectionBuilt) hooks_.InjectionBuilt(origin);
  return inj_.emplace(origin, buildInjection(origin)).first->second;
}

// Judges the path twice: first the segments as written, then the place they lead to once links are
// resolved. Both are needed, since a harmless name can be a link to a hidden folder or out of the
// root.
bool servable(const fs::path& home, const fs::path& root, const std::string& rest) {
  std::vector<std::string> segs;
  std::size_t i = 0;
  while (i <= rest.size()) {
    // A backslash separates too, so "a\..\b" is split and its ".." segment is found.
    auto j = rest.find_first_of("/\\", i);
    if (j == std::string::npos) j = rest.size();
    std::string seg = rest.substr(i, j - i);
    if (!seg.empty()) {
      // The leading dot covers ".", ".." and hidden names alike. It also keeps the .film caches
      // out of reach by path; derived() serves from them by its own rules.
      if (seg[0] == '.' || seg.find(':') != std::string::npos) return false;
      if (filmwrite::IsWriteTemp(seg)) return false;  // a write under way, or one a crash left behind
      segs.push_back(std::move(seg));
    }
    i = j + 1;
  }
  fs::path joined = root;
  for (const auto& seg : segs) joined /= seg;
  std::error_code ec;
  fs::path resolved = fs::canonical(joined, ec);
  if (ec) return true;  // the file handler answers a missing file itself
  fs::path realRoot = fs::canonical(root, ec);
  if (ec) return false;
  fs::path rel = resolved.lexically_relative(realRoot);
  std::string relText = rel.string();
  // A target beside the root shows up as a relative path that climbs: for root /w/film, the target
  // /w/media/a.mp4 gives "../media/a.mp4".
  bool outside = rel.empty() || rel.is_absolute() || relText == ".." || relText.starts_with("../");
  bool inHome = !home.empty() && library::within(resolved, home);
  if (outside) {
    // At least two segments are required, so the assets folder itself cannot be a link to the
    // outside; only something below it can.
    return segs.size() >= 2 && segs[0] == "assets" && !home.empty() &&
           medialinks::ReadableLink(home, root, joined) && !inHome;
  }
  if (inHome) return false;
  // The root itself resolves to ".", which the check for dot names below would refuse.
  if (relText == ".") return true;
  for (const auto& part : rel)
    if (part.string().starts_with(".")) return false;
  return true;
}

std::string Pages::tokenOf(const std::string& id) const {
  std::string msg = std::string(kTokenLabel) + id;
  // The first 18 bytes of the digest become 24 characters without padding. The same secret and id
  // give the same token each time, which lets rootOf recognise a token that is not in the map yet.
  return Base64URL(HmacSha256(secret_, msg).substr(0, 18));
}

std::string Pages::serve(const library::Project& p) {
  std::string tok = tokenOf(p.ID);
  std::lock_guard<std::mutex> l(mu_);
  // Overwrites an earlier entry, so a project served again from a new path keeps its address.
  byToken_[tok] = p.Path;
  return tok;
}

bool Pages::rootOf(const std::string& token, std::string* root) {
  {
    // The lock ends with this block: serve() below takes the same mutex, and std::mutex cannot be
    // locked twice by one thread.
    std::lock_guard<std::mutex> l(mu_);
    auto it = byToken_.find(token);
    if (it != byToken_.end()) {
      *root = it->second;
      return true;
    }
  }
  if (!projects_) return false;
  auto list = projects_();
  if (!list) return false;
  // A token cannot be turned back into an id, so the token of each listed project is computed and
  // compared. A match is registered, and later requests find it in the map.
  for (const auto& p : *list) {
    if (tokenOf(p.ID) == token) {
      serve(p);
      *root = p.Path;
      return true;
    }
  }
  return false;
}

std::map<std::string, std::string> Pages::policyHeaders() const {
  return {{"X-Content-Type-Options", "nosniff"},
          {"Access-Control-Allow-Origin", editorOrigin_ ? editorOrigin_() : ""}};
}

void Pages::policy(Ctx& c) const {
  for (const auto& [k, v] : policyHeaders()) c.SetHeader(k, v);
}

Result<filmserve::Handler> Pages::filesOf(const fs::path& root) {
  filmserve::Options o;
  o.Ffprobe = hooks_.Ffprobe;
  o.Headers = policyHeaders();
  // Both callbacks hold this object by pointer, so the handler must not outlive it. They ask for
  // the injection when called, so a changed editor origin is picked up.
  o.InjectFn = [this] { return injectionFor().page; };
  o.TimelineInjectFn = [this] { return injectionFor().timeline; };
  // The handler asks with where the link leads; the link itself was let through by servable.
  o.Outside = [home = data_](const fs::path& resolved) {
    return !home.empty() && medialinks::Allowed(home, resolved) && !library::within(resolved, home);
  };
  return filmserve::Files(root, o);
}

// The folder that holds the file becomes the root of a handler of its own, with no scripts to
// inject and no outside places set. This is how cached files are sent although servable refuses
// paths into .film.
void Pages::filmServeOne(Ctx& c, const fs::path& folder, const std::string& name) const {
  filmserve::Options o;
  o.Ffprobe = hooks_.Ffprobe;
  o.Headers = policyHeaders();
  auto h = filmserve::Files(folder, o);
  if (!h) return empty(c, 403);
  route::Adopt(c, (*h)(withPath(c, "/" + name)));
}

void Pages::addRoutes() {
  router_.Use([this](Ctx& c) {
    // The headers are set before the host check, so refusals carry them too.
    policy(c);
    if (OwnHost(c, port_)) return;
    plain(c, 403, "not this address");
    c.Abort();
  });
  for (const char* method : {"GET", "HEAD"})
    router_.Handle(method, "/p/:token/*rest", {[this](Ctx& c) { page(c); }});
  router_.NoRoute({[](Ctx& c) {
    if (c.Method() != "GET" && c.Method() != "HEAD") return empty(c, 405);
    plain(c, 404, "not found");
  }});
}

// Returns true once it has answered the request; false sends page() on to the ordinary files. The
// sound query is looked at first, so it wins for any file type.
bool Pages::derived(Ctx& c, const fs::path& root, const std::string& rest, const std::string& rel) const {
  if (c.HasQuery("film-sound")) {
    auto sound = media_.SoundOf ? media_.SoundOf(root, rel) : Result<std::string>(std::string());
    // A source that is not there carries 404, whichever package's error says so.
    if (!sound && sound.error().HttpStatus() == 404) {
      plain(c, 404, "not found");
    } else if (!sound || sound->empty()) {
      // Failures other than 404 end here as well: a large file, for which the built-in service
      // reports 503, is answered as having no sound.
      empty(c, 204);
    } else {
      fs::path file = *sound;
      filmServeOne(c, file.parent_path(), file.filename().string());
    }
    return true;
  }

  static const RE2 preview(R"(^/__film/preview/([0-9a-f]+)\.mp4$)");
  std::string key;
  // The pattern takes any number of hex digits and IsPreviewKey insists on 20; a key of 19 digits
  // falls through to the ordinary files.
  if (RE2::FullMatch(rest, preview, &key) && IsPreviewKey(key)) {
    fs::path dir = PreviewDir(root);
    if (isDir(dir)) {
      filmServeOne(c, dir, key + ".mp4");
    } else {
      plain(c, 404, "not found");
    }
    return true;
  }

  static const RE2 aiff(R"((?i)\.(aif|aiff|aifc)$)");
  if (RE2::PartialMatch(rest, aiff)) {
    std::string name;
    if (media_.PlayableCopy && media_.PlayableCopy(root, rel, &name)) {
      filmServeOne(c, PlayableDir(root), name);
      return true;
    }
    // Without a copy the sound itself goes out: some browsers play AIFF.
  }

  if (c.HasQuery("film-facts") || filmdoc::ClipKind(rest) != "video") return false;
  // The proxy lookup gets one spelling of each path: "/clips//a.mp4" becomes "clips/a.mp4".
  std::string clean = fs::path("/" + rest).lexically_normal().generic_string();
  for (char& ch : clean)
    if (ch == '\\') ch = '/';
  if (clean.starts_with('/')) clean.erase(0, 1);
  MediaPrefs prefs = readMediaPrefs(data_);
  // With proxies switched off, a video the browser failed to decode still gets one, since the
  // source would not play.
  if (!prefs.ProxiesOn && !(media_.Undecodable && media_.Undecodable(root, clean))) return false;
  std::string proxy = media_.ReadyProxy ? media_.ReadyProxy(root, clean, prefs.ProxiesHeight) : "";
  if (proxy.empty()) return false;
  fs::path p = proxy;
  filmServeOne(c, p.parent_path(), p.filename().string());
  return true;
}

void Pages::page(Ctx& c) {
  // The token and the rest are taken from the path as sent: a token written with escapes names no
  // project.
  std::string token = c.Param("token");
  std::string_view raw = c.RawPath();
  std::string head = "/p/" + token;
  // The prefix must end at a slash or at the end of the path, so that a token which is only the
  // start of a longer segment does not match.
  if (!raw.starts_with(head) || (raw.size() > head.size() && raw[head.size()] != '/'))
    return plain(c, 404, "not found");
  std::string rawRest(raw.substr(head.size()));
  std::string rootText;
  if (!rootOf(token, &rootText)) return plain(c, 404, "not found");
  fs::path root = rootText;
  std::string rest;
  if (!route::Unescape(rawRest, false, &rest) || !servable(data_, root, rest))
    return plain(c, 404, "not found");
  // A rest of only slashes has no such position; the minimum then gives an empty rel, where npos
  // itself would make substr throw.
  std::string rel = rest.substr(std::min(rest.find_first_not_of('/'), rest.size()));

  if (derived(c, root, rest, rel)) return;

  // The strings are joined because rest starts with "/", and the path operator would let such a
  // path replace the root. The redirect adds the slash so that relative links in the folder's page
  // resolve inside the folder; it reuses the path as sent, with its escapes intact.
  if (!rest.ends_with('/') && isDir(fs::path(root.string() + rest))) {
    c.SetHeader("Location", "/p/" + token + rawRest + "/");
    return empty(c, 302);
  }

  auto files = filesOf(root);
  if (!files) return plain(c, 404, "not found");
  route::Adopt(c, (*files)(withPath(c, rest)));
}

Pages::~Pages() = default;

Status Pages::Close() {
  if (srv_) srv_->Shutdown(std::chrono::milliseconds(0));
  return {};
}

Result<std::unique_ptr<Pages>> StartPages(std::uint16_t port, std::function<std::string()> editorOrigin,
                                          std::string secret, ProjectLister projects, fs::path data,
                                          PageHooks hooks) {
  auto srv = route::HttpServer::Listen(port);
  if (!srv) return Fail(Errorf("studio: 影片源监听失败: %w", srv.error()));
  std::unique_ptr<Pages> p(new Pages());
  p->srv_ = std::move(*srv);
  // Read back from the server, because the host check must compare with the port really in use.
  p->port_ = p->srv_->Port();
  p->origin_ = "http://localhost:" + std::to_string(p->port_);
  p->editorOrigin_ = std::move(editorOrigin);
  p->secret_ = std::move(secret);
  p->projects_ = std::move(projects);
  p->data_ = std::move(data);
  p->hooks_ = std::move(hooks);
  p->addRoutes();
  // The raw pointer stays valid when the unique_ptr is returned, since only the pointer moves and
  // not the object. Everything a request reads is set by now, as requests can arrive as soon as
  // Serve is called.
  Pages* self = p.get();
  // Answers may stream long media, so writing has no limit; but a client must send its request
  // header promptly, and an idle connection is closed after a while, so slow or forgotten clients
  // cannot pile up.
  p->srv_->Serve([self](Ctx& c) { self->router_.Serve(c); },
                 route::ServerLimits{std::chrono::seconds(10), std::chrono::seconds(300)});
  return p;
}

}  // namespace fw::filmorigin

/*
 * Decides, for each request to the editor's loopback address, whether it is refused, redirected,
 * answered with a page or file, or passed to an API route. newEditor wires a Router around a
 * shared Editor: the host check joins first, health and open stand outside the key guard, and the
 * /api group runs requireKey before its handlers. The launch key is accepted as a header, a cookie
 * or a query parameter; open and fallback turn it into cookies and a redirect to an address that
 * carries it, which page then answers. A guard refuses by writing the answer through fail, so code
 * that calls one directly must stop when it has refused.
 */
#include "studio/editor.h"

#include <execinfo.h>
#include <re2/re2.h>
#include <unistd.h>

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include "base/format.h"
#include "base/utf16.h"
#include "editorui/editorui.h"
#include "jsval/value.h"
#include "runinfo/runinfo.h"
#include "studio/agents.h"
#include "studio/internal.h"
#include "studio/routes.h"
#include "studio/routes_project.h"

namespace fw::studio {
using guard::RequireReason;
using library::ErrNoSuchProject;
using library::Project;
using route::AbortResponse;
using route::Ctx;
using route::fail;
using route::Obj;
using route::Router;
using route::writeJSON;
using routehost::Event;

namespace {

// An empty configured key matches nothing, so an editor set up without a key admits nobody through
// an empty value. The comparison takes constant time, so its duration does not tell how much of a
// guess was right.
bool keyMatches(std::string_view given, std::string_view key) {
  return !key.empty() && runinfo::ConstantTimeEqual(given, key);
}

// Dot segments of an absolute path resolved as reference resolution does: ".." never climbs above
// the root.
std::string removeDots(std::string_view path) {
  // Works as a stack of segments: "/a/b/../c" pushes a and b, pops b and pushes c, giving "/a/c".
  // Empty segments are kept, so "/.//x" comes out as "//x", a case keyed has to catch.
  std::vector<std::string_view> out;
  bool trailing = false;
  std::size_t i = path.starts_with('/') ? 1 : 0;
  // The bound includes path.size() so that a final slash yields one last empty segment: "/a/" has
  // i = 3 = size, pushes "" and keeps its slash.
  while (i <= path.size()) {
    auto j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view seg = path.substr(i, j - i);
    trailing = false;
    if (seg == "..") {
      if (!out.empty()) out.pop_back();
      trailing = true;
    } else if (seg == ".") {
      trailing = true;
    } else {
      out.push_back(seg);
    }
    i = j + 1;
  }
  std::string r;
  for (auto seg : out) {
    r += '/';
    r += seg;
  }
  // A path ending in a dot segment names a folder: "/a/b/.." becomes "/a/". An emptied stack, as
  // from "/..", becomes the root.
  if (trailing || r.empty()) r += '/';
  return r;
}

}  // namespace

// Accepts only text that starts with exactly one slash and holds no white space or backslash.
// Browsers read a second slash as the start of a host and treat a backslash like a slash, so
// either could lead a redirect off this origin. U+0085 is named by itself because JavaScript does
// not count it as space.
bool localTo(std::string_view s) {
  if (s.empty() || s[0] != '/' || s.starts_with("//")) return false;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t len;
    std::uint32_t r = DecodeRune(s, i, &len);
    if (IsJSSpace(r) || r == 0x85 || r == '\\') return false;
    i += len;
  }
  return true;
}

// Puts the new pair where the name first stood, drops its later repeats, and appends it if the
// name was absent: "x=1&key=old&y=2" becomes "x=1&key=K&y=2". Other pieces keep their exact bytes;
// empty ones disappear.
std::string setQuery(std::string_view raw, std::string_view name, std::string_view value) {
  std::string pair = route::QueryEscape(name) + "=" + route::QueryEscape(value);
  std::vector<std::string> out;
  bool placed = false;
  std::string_view rest = raw;
  while (true) {
    auto amp = rest.find('&');
    std::string_view piece = rest.substr(0, amp);
    if (!piece.empty()) {
      std::string_view rawName = piece.substr(0, piece.find('='));
      std::string n;
      // Names are compared decoded, so "k%65y" counts as "key"; one with a broken escape is
      // compared as written.
      if (!route::Unescape(rawName, true, &n)) n = std::string(rawName);
      if (n == name) {
        if (!placed) out.push_back(pair);
        placed = true;
      } else {
        out.emplace_back(piece);
      }
    }
    if (amp == std::string_view::npos) break;
    rest.remove_prefix(amp + 1);
  }
  if (!placed) out.push_back(pair);
  std::string joined;
  for (std::size_t i = 0; i < out.size(); i++) {
    if (i) joined += '&';
    joined += out[i];
  }
  return joined;
}

// Browsers do not separate cookies by port, so the port goes into the name to keep two Studios on
// one host apart. signIn relies on the order: the plain name first, the framed one second.
std::vector<std::string> Editor::cookieNames() const {
  std::string base = "frindlewick_studio_" + std::to_string(d_.Port ? d_.Port() : 0);
  if (d_.NoFramed) return {base};
  return {base, base + "_framed"};
}

// Both cookies carry the same key. The Strict one stays out of cross-site requests; the
// Partitioned one is for an editor framed by another site, where a Strict cookie would not be
// sent.
std::vector<std::string> Editor::signIn() const {
  auto names = cookieNames();
  std::vector<std::string> out{names[0] + "=" + d_.Key + "; Path=/; HttpOnly; SameSite=Strict"};
  if (names.size() > 1)
    out.push_back(names[1] + "=" + d_.Key + "; Path=/; HttpOnly; Secure; SameSite=None; Partitioned");
  return out;
}

// A browser attaches cookies by itself, so its own statement of where the request comes from is
// checked first. "same-site" is refused too, because pages on other ports of the same host count
// as same-site and bring the Strict cookie along. A request without the header goes on to the
// cookie test.
bool Editor::cookieKey(const Ctx& c) const {
  std::string site = c.Get("Sec-Fetch-Site");
  if (!site.empty() && site != "same-origin" && site != "none") return false;
  auto headers = c.GetAll("Cookie");
  for (const auto& name : cookieNames()) {
    // Goes on past a wrong value, through every header, so a stale cookie of the same name cannot
    // hide the current one.
    for (const auto& h : headers) {
      std::string_view rest = h;
      while (!rest.empty()) {
        auto semi = rest.find(';');
        std::string_view part = rest.substr(0, semi);
        rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
        while (!part.empty() && (part.front() == ' ' || part.front() == '\t')) part.remove_prefix(1);
        while (!part.empty() && (part.back() == ' ' || part.back() == '\t')) part.remove_suffix(1);
        auto eq = part.find('=');
        if (eq == std::string_view::npos || part.substr(0, eq) != name) continue;
        std::string_view raw = part.substr(eq + 1);
        if (raw.size() >= 2 && raw.front() == '"' && raw.back() == '"') raw = raw.substr(1, raw.size() - 2);
        std::string v;
        if (!route::Unescape(raw, true, &v)) v = std::string(raw);
        if (keyMatches(v, d_.Key)) return true;
      }
    }
  }
  return false;
}

// The header is tried first and ends the matter: a browser never adds it by itself, so neither the
// site nor the origin is asked. Without a valid cookie the answer is 401; with one but a different
// Origin it is 403. msg is written only on refusal.
int Editor::authorized(const Ctx& c, bool originTest, std::string* msg) const {
  if (keyMatches(c.Get("x-studio-key"), d_.Key)) return 0;
  if (!cookieKey(c)) {
    *msg = "open Studio from the address `frindlewick studio` prints";
    return 401;
  }
  if (originTest && c.Get("Origin") != (d_.Origin ? d_.Origin() : "")) {
    *msg = "not from Studio";
    return 403;
  }
  return 0;
}

// GET and HEAD skip the origin test because browsers commonly send no Origin with them, even from
// the editor's own pages. On refusal the context is aborted, which fallback checks.
void Editor::requireKey(Ctx& c) const {
  std::string msg;
  bool originTest = c.Method() != "GET" && c.Method() != "HEAD";
  if (int status = authorized(c, originTest, &msg); status != 0) fail(c, status, msg);
}

// A foreign name that resolves to loopback still reaches this port, but the Host header keeps that
// name and is refused here.
void Editor::ownHost(Ctx& c) const {
  if (!filmorigin::OwnHost(c, d_.Port ? d_.Port() : 0)) fail(c, 403, "not this address");
}

// Needs no key. The proof lets a caller that knows the launch key check that this server holds it
// too, without the key being sent. A nonce that is absent, longer than 128 characters or outside
// the pattern only leaves the proof out; the status stays 200.
void Editor::health(Ctx& c) const {
  Obj o;
  o.Add("product", "frindlewick-studio");
  o.Add("version", "0.4.0");
  o.Add("home", runinfo::HomeTagOf(library().deps().Data));
  o.Add("filmOrigin", d_.Pages ? d_.Pages->Origin() : "");
  static const RE2 nonceRe("^[A-Za-z0-9_-]{1,128}$");
  std::string nonce = c.Query("nonce");
  if (RE2::FullMatch(nonce, nonceRe))
    o.Add("proof", runinfo::HealthProof(d_.Key, d_.Origin ? d_.Origin() : "", nonce));
  writeJSON(c, 200, o);
}

// Resolves the target against a dummy base and keeps just path and query, so a scheme, host or
// fragment never gets into the result: "/../../settings#frag" gives "/settings?key=K". A target
// that does not parse counts as "/".
std::string Editor::keyed(const std::string& target) const {
  boost::urls::url base("http://127.0.0.1/");
  boost::urls::url dest;
  auto ref = boost::urls::parse_uri_reference(target);
  boost::urls::url_view refView = ref ? *ref : boost::urls::url_view("/");
  if (!boost::urls::resolve(base, refView, dest))
    boost::urls::resolve(base, boost::urls::url_view("/"), dest);
  std::string path = removeDots(dest.encoded_path());
  if (path.empty()) path = "/";
  // A Location starting with two slashes would be read as a host, so such a path is replaced by
  // the start page.
  if (path.size() > 1 && path.starts_with("//")) return "/?" + setQuery("", "key", d_.Key);
  return path + "?" + setQuery(std::string(dest.encoded_query()), "key", d_.Key);
}

// A wrong key ends here before any cookie is set. A missing or non-local "to" is not an error; it
// leads to the start page.
void Editor::open(Ctx& c) const {
  if (!keyMatches(c.Query("key"), d_.Key)) {
    fail(c, 403, "this link is from another Studio launch; use the one `frindlewick studio` printed");
    return;
  }
  std::string target = "/";
  if (c.HasQuery("to") && localTo(c.Query("to"))) target = c.Query("to");
  for (const auto& cookie : signIn()) c.AddHeader("Set-Cookie", cookie);
  c.SetHeader("Location", keyed(target));
  // The address now contains the key, and this keeps it out of the Referer header of later
  // requests.
  c.SetHeader("Referrer-Policy", "no-referrer");
  c.Status(302);
  c.Write("");
}

bool Editor::keyIs(std::string_view given) const { return keyMatches(given, d_.Key); }

// The order of the branches matters. API paths come first, so without the key an unknown route
// gives the same 401 as a known one. Assets and root files need no key, and the cookie is tried
// only after both keys in the address.
void Editor::fallback(Ctx& c) const {
  const std::string& path = c.Path();
  if (path.starts_with("/api/")) {
    requireKey(c);
    if (c.Aborted()) return;
    fail(c, 404, "no such API");
    return;
  }
  if (path.starts_with("/assets/")) return asset(c, path);
  if (rootStatic(c, path)) return;
  if (keyIs(c.Query("key"))) return page(c, true, signIn());
  // An agent's Studio link carries a single-use key in place of the launch key: used once, it opens
  // the address it was made for as the launch key would.
  if (c.HasQuery("openkey") && d_.Opens) {
    if (auto to = d_.Opens->Take(c.Query("openkey"))) {
      for (const auto& cookie : signIn()) c.AddHeader("Set-Cookie", cookie);
      c.SetHeader("Location", keyed(*to));
      c.SetHeader("Referrer-Policy", "no-referrer");
      c.Status(302);
      c.Write("");
      return;
    }
  }
  // With a valid cookie the browser is sent to the same address with the key added, and the key
  // branch above answers that request, so there is one redirect and no loop.
  if (!cookieKey(c)) return page(c, false, {});
  std::string target = c.RawPath();
  if (!c.RawQuery().empty()) target += "?" + c.RawQuery();
  c.SetHeader("Location", keyed(target));
  c.SetHeader("Referrer-Policy", "no-referrer");
  c.Status(302);
  c.Write("");
}

void Editor::page(Ctx& c, bool framing, const std::vector<std::string>& cookies) const {
  std::string body;
  if (!ui_.Read("index.html", &body)) body = editorui::Placeholder();
  c.SetHeader("Content-Type", "text/html; charset=utf-8");
  c.SetHeader("X-Content-Type-Options", "nosniff");
  c.SetHeader("Cache-Control", "no-store");
  c.SetHeader("Referrer-Policy", "no-referrer");
  // Without the key in the address, only the editor's own origin may frame the page.
  // X-Frame-Options says the same to browsers that do not know frame-ancestors.
  if (!framing || d_.NoFramed) {
    c.SetHeader("Content-Security-Policy", "frame-ancestors 'self'");
    c.SetHeader("X-Frame-Options", "SAMEORIGIN");
  }
  for (const auto& cookie : cookies) c.AddHeader("Set-Cookie", cookie);
  c.Status(200);
  c.Write(body);
}

void Editor::asset(Ctx& c, const std::string& path) const {
  std::string name;
  // Assets lie in one flat folder: 7 is the length of "assets/", so "assets/a.js" passes and
  // "assets/x/a.js" is a 404.
  if (path.ends_with('/') || !safeName(path, &name) || !name.starts_with("assets/") ||
      name.find('/', 7) != std::string::npos) {
    c.Answer(404, "", "");
    return;
  }
  serveFile(c, name, true);
}

// Returns false without touching the answer, so fallback can go on. index.html is left out because
// it must go through page, which sets its framing headers and cookies.
bool Editor::rootStatic(Ctx& c, const std::string& path) const {
  std::string name, data;
  if (!safeName(path, &name) || name.find('/') != std::string::npos) return false;
  if (name == "index.html" || name == "placeholder.html" || editorType(name).empty()) return false;
  if (!ui_.Read(name, &data)) return false;
  serveFile(c, name, false);
  return true;
}

void Editor::serveFile(Ctx& c, const std::string& name, bool immutable) const {
  std::string data;
  if (!ui_.Read(name, &data)) {
    c.Answer(404, "", "");
    return;
  }
  std::string_view type = editorType(name);
  route::SetFileHeaders(c, type.empty() ? "application/octet-stream" : type);
  // An immutable file is not asked for again for a year, so changed content needs a new name;
  // no-cache makes the browser check back before each reuse.
  c.SetHeader("Cache-Control", immutable ? "public, max-age=31536000, immutable" : "no-cache");
  c.Status(200);
  c.Write(data);
}

// On false the answer is already written and the caller must return at once. out may be filled
// even then, since the missing-folder or missing-film check comes after the copy.
bool Editor::Admit(Ctx& c, bool needFilm, Project* out) const {
  auto p = library().ProjectByID(c.Param("id"));
  if (!p) {
    if (p.error().Is(ErrNoSuchProject)) {
      fail(c, 404, "no such project");
    } else {
      fail(c, 500, p.error().text());
    }
    return false;
  }
  *out = *p;
  // The reason found with the path: a second look could fall between a rename's two steps.
  return RequireReason(c, p->MissingReason, needFilm);
}

// AbortResponse must be caught ahead of the general handlers, or it would be reported as a crash
// instead of reaching the server.
void Editor::recover(Ctx& c, const std::function<void()>& rest) const {
  std::string what;
  try {
    rest();
    return;
  } catch (const AbortResponse&) {
    throw;  // the server drops the connection
  } catch (const std::exception& e) {
    what = e.what();
  } catch (...) {
    what = "unknown failure";
  }
  d_.Log.Tell(
      {.area = "studio", .step = "uncaught", .what = what, .where = c.Method() + " " + c.Path() + " panic"});
  // The stack goes straight to standard error: symbolising it into a text could fail as well.
  void* frames[32];
  int n = ::backtrace(frames, 32);
  ::backtrace_symbols_fd(frames, n, 2);
  // Once an answer has been written its status cannot change, so a late crash is only logged and
  // the handlers after it are stopped.
  if (!c.Written()) fail(c, 500, "internal error: " + what);
  c.Abort();
}

// The handlers hold the shared pointer, so the Editor lives at least as long as the router.
std::shared_ptr<Router> newEditor(std::shared_ptr<Editor> e) {
  auto r = std::make_shared<Router>();
  r->Recover = [e](Ctx& c, const std::function<void()>& rest) { e->recover(c, rest); };
  r->Use([e](Ctx& c) { e->ownHost(c); });
  r->Any("/api/health", {[e](Ctx& c) { e->health(c); }});
  r->Any("/open", {[e](Ctx& c) { e->open(c); }});
  // The two event sockets (GET /api/events, GET /api/projects/:id/events) join here, outside the key
  // group: they ask the key rule themselves, with the origin test always on.
  eventRoutes(*r, e);

  auto api = r->MakeGroup("/api", {[e](Ctx& c) { e->requireKey(c); }});
  AddRoutes(api, e);
  // The routes of the packages above the studio (project files, media, history); the router picks
  // the most specific pattern, so joining after the studio's own changes no match.
  const EditorDeps& d = e->deps();
  // Holds plain pointers into the Editor, its deps and the router, and is itself a local: an adder
  // that needs it later must copy it, not keep the reference.
  routehost::RouteHost host{.Projects = e.get(),
                            .Events = d.Watchers,
                            .FilmOrigin = d.Pages,
                            .Writes = d.Writes.get(),
                            .Log = d.Log,
                            .Library = d.Library.get(),
                            .Key = d.Key,
                            .Origin = d.Origin,
                            .Reveal = d.Reveal,
                            .Root = r.get()};
  if (!host.Reveal)
    host.Reveal = [desktop = d.Desktop](const std::filesystem::path& item) {
      platform::RevealItem(desktop, item);
    };
  EditorState* state = d.State;
  // Without a State, telling the pages does nothing and the page count is 0. The captured pointer
  // is not owned, so State must outlive these hooks.
  host.TellPages = [state](const std::string& type) {
    if (!state) return;
    Event ev;
    ev.type = type;
    state->Send(ev);
  };
  host.OpenPages = [state] { return state ? state->Pages() : 0; };
  for (const routehost::RouteAdder& add : d.Routes) add(api, host);

  r->NoRoute({[e](Ctx& c) { e->fallback(c); }});
  return r;
}

}  // namespace fw::studio

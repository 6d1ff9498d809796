/*
 * Answers the HTTP requests about skills: listing them, reading their text, installing, switching
 * on or off, removing, and setting or sending covers and previews. AddRoutes binds each path to a
 * handler, which reads the library and the skill folders anew, so no state is kept here between
 * requests. Handlers that take a project turn its id into a folder first and then look the skill
 * up by name. Media pass through a KeptOpener that yields a KeptFile, from a descriptor or from
 * memory, which skillSendKept tags and serves. The descriptor changes hands along the way and has
 * one owner at a time.
 */
#include "skills/routes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>

#include "base/ascii.h"
#include "base/encode.h"
#include "base/files.h"
#include "base/paths.h"
#include "filmserve/filmserve.h"
#include "guard/recycle.h"
#include "route/answer.h"
#include "route/files.h"
#include "skills/internal.h"
#include "skills/store.h"
#include "skills/store_internal.h"
#include "trash/trash.h"

namespace fw::skills {

namespace {

using route::Ctx;
using route::JSONValue;
using route::Obj;

// 7 MiB for the whole JSON body, not for the picture alone.
constexpr std::size_t kCoverBodyLimit = 7340032;
// 256 KiB, counted in bytes; cutText may end a few bytes earlier.
constexpr std::size_t kTextMax = 262144;

// The folder of the project named by the `project` query: none for an empty id, an id of no
// project or a project whose folder is missing.
fs::path skillProjectPath(const Ctx& c, const RouteDeps& d) {
  // An id that cannot be resolved is not an error: the empty path makes the caller go on without a
  // project's skills.
  std::string id = c.Query("project");
  if (id.empty()) return {};
  auto all = d.Library->ListProjects();
  if (!all) return {};
  for (const auto& p : *all)
    if (p.ID == id && !p.Missing) return p.Path;
  return {};
}

// The first match wins. It can be moved out because the list is a temporary that ends with the
// loop.
std::optional<Skill> listedNamed(const library::Library& lib, const fs::path& root, std::string_view name) {
  for (auto& s : List(root, MyDir(lib)))
    if (s.Name == name) return std::move(s);
  return std::nullopt;
}

Obj langObj(const LangMap& m) {
  Obj o;
  for (const auto& [k, v] : m) o.Add(k, v);
  return o;
}

// `v` carries the cover's file reference, so a cover with a new name gets a new address and the
// copy a browser holds for an hour is not shown for it. skillMedia does not read it. Without a
// project, skill a with c.png gives /api/skills/a/cover?v=c.png.
std::string coverAddress(std::string_view name, std::string_view project, std::string_view ref) {
  std::string out = "/api/skills/" + encodeURIComponent(name) + "/cover";
  out += project.empty() ? "?" : "?project=" + encodeURIComponent(project) + "&";
  return out + "v=" + encodeURIComponent(ref);
}

// `installed` and `off` must be sorted, as both are searched with binary_search. Fields without a
// value are left out of the answer rather than sent empty.
Obj listed(const Skill& s, std::string_view project,
           const std::vector<std::pair<std::string, SkillOrigin>>& origins,
           const std::vector<std::string>& installed, const std::vector<std::string>& off) {
  Obj o{{"name", s.Name},
        {"description", s.Description},
        {"source", SourceName(s.Source)},
        {"scripts", static_cast<std::int64_t>(s.Scripts.size())}};
  if (!s.Title.empty() || !s.Summary.empty()) {
    Obj shown{{"title", langObj(s.Title)}, {"summary", langObj(s.Summary)}};
    if (!s.Details.empty()) shown.Add("details", langObj(s.Details));
    o.Add("shown", shown);
  }
  if (!s.Version.empty()) o.Add("version", s.Version);
  if (!s.Kind.empty()) o.Add("kind", s.Kind);
  if (s.Order) o.Add("order", *s.Order);
  if (!s.Icon.empty()) o.Add("icon", s.Icon);
  if (!s.Repository.empty()) o.Add("repository", s.Repository);
  if (!s.Cover.empty()) o.Add("cover", coverAddress(s.Name, project, s.Cover));
  if (!s.Preview.empty()) {
    std::string p = "/api/skills/" + encodeURIComponent(s.Name) + "/preview";
    if (!project.empty()) p += "?project=" + encodeURIComponent(project);
    o.Add("preview", p);
  }
  if (s.Source == Source::kMine) {
    // Origins are kept by folder name, which can differ from the skill's name. A personal skill
    // with no entry counts as made by the user.
    std::string folder = fs::path(s.Dir).filename().string();
    auto it = std::find_if(origins.begin(), origins.end(), [&](const auto& e) { return e.first == folder; });
    if (it == origins.end()) {
      o.Add("origin", Obj{{"from", "made"}});
    } else {
      Obj origin{{"from", it->second.From}, {"address", it->second.Address}};
      if (!it->second.Added.empty()) origin.Add("added", it->second.Added);
      o.Add("origin", origin);
    }
  }
  // Only an official skill can be not installed; skills from the other sources always report true.
  bool isInstalled =
      s.Source != Source::kOfficial || std::binary_search(installed.begin(), installed.end(), s.Name);
  o.Add("installed", isInstalled);
  if (std::binary_search(off.begin(), off.end(), s.Name)) o.Add("off", true);
  return o;
}

// Origins and both name lists are read once for the whole list instead of once per skill.
void skillList(Ctx& c, const RouteDeps& d) {
  std::string project = c.Query("project");
  fs::path mine = MyDir(*d.Library);
  auto skills = List(skillProjectPath(c, d), mine);
  auto origins = skillOrigins(mine);
  auto installed = skillsInstalled(*d.Library), off = skillsOff(*d.Library);
  std::vector<JSONValue> items;
  for (const auto& s : skills) items.emplace_back(listed(s, project, origins, installed, off));
  route::writeJSON(c, 200, Obj{{"skills", items}, {"mine", mine.string()}});
}

// The text cut to at most n bytes, never inside a UTF-8 character.
std::string cutText(std::string text, std::size_t n) {
  // This return also keeps text[n] in range below. The loop steps back while the first byte to be
  // cut is a continuation byte: a two-byte character cut at 1 leaves n at 0.
  if (text.size() <= n) return text;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xc0) == 0x80) n--;
  text.resize(n);
  return text;
}

void skillText(Ctx& c, const RouteDeps& d) {
  std::string name = c.Param("name");
  fs::path root = skillProjectPath(c, d);
  // Being listed is not enough: the skill must be among the usable ones, and otherwise the answer
  // is the same 404 as for an unknown name.
  auto usable = UsableSkills(*d.Library, root);
  if (std::none_of(usable.begin(), usable.end(), [&](const Skill& s) { return s.Name == name; }))
    return route::fail(c, 404, "no such skill");
  auto got = Read(root, MyDir(*d.Library), name);
  if (!got) return route::fail(c, 404, "no such skill");
  route::writeJSON(c, 200,
                   Obj{{"name", got->Record.Name},
                       {"folder", got->Record.Dir},
                       {"text", cutText(std::move(got->Text), kTextMax)}});
}

// The boolean `key` of the body, or the answer `refusal`.
std::optional<bool> boolField(Ctx& c, std::string_view key, std::string_view refusal) {
  // An empty result means that the request has been answered, so callers just return. They must
  // test the optional for presence and read the boolean with `*`, since a given false is a valid
  // value.
  jsval::Value body;
  if (!skillReadBody(c, route::kBodyLimit, &body)) return std::nullopt;
  jsval::Value v = body.Get(key);
  if (v.Kind() != jsval::kBoolean) {
    route::fail(c, 400, refusal);
    return std::nullopt;
  }
  return v.Bool();
}

void skillInstalled(Ctx& c, const RouteDeps& d) {
  auto installed = boolField(c, "installed", "installed: true or false");
  if (!installed) return;
  std::string name = c.Param("name");
  // The empty root leaves project skills out of the lookup, as only official ones can be
  // installed.
  auto s = listedNamed(*d.Library, {}, name);
  if (!s || s->Source != Source::kOfficial) return route::fail(c, 404, "no such official skill");
  if (auto st = skillSetInstalled(*d.Library, name, *installed); !st)
    return route::fail(c, 500, st.error().text());
  route::writeJSON(c, 200, Obj{{"installed", *installed}});
}

void skillOn(Ctx& c, const RouteDeps& d) {
  auto on = boolField(c, "on", "on: true or false");
  if (!on) return;
  // The library keeps the names that are off, hence the negation: turning a skill on takes its
  // name out of that list.
  if (auto st = skillKeepName(*d.Library, kOffKey, c.Param("name"), !*on); !st)
    return route::fail(c, 400, st.error().text());
  route::writeJSON(c, 200, Obj{{"on", *on}});
}

// recycleFail has the first say and returns true when it has answered; a second answer must not
// follow.
void removeFail(Ctx& c, const Error& err) {
  if (guard::recycleFail(c, err)) return;
  route::fail(c, 500, err.text());
}

void skillDelete(Ctx& c, const RouteDeps& d) {
  std::string name = c.Param("name");
  auto s = listedNamed(*d.Library, skillProjectPath(c, d), name);
  if (!s) return route::fail(c, 404, "no such skill");
  if (s->Source == Source::kOfficial)
    return route::fail(c, 400, "An official skill is uninstalled, not removed.");
  // Personal skills go through skillRemove. A skill from any other source left at this point has
  // its folder moved to the trash, by its absolute path.
  if (s->Source == Source::kMine) {
    Removed r = skillRemove(*d.Library, name);
    if (!r.status) return removeFail(c, r.status.error());
  } else if (auto st = trash::Move(fs::absolute(s->Dir), d.Library->deps().Trash); !st) {
    return removeFail(c, st.error());
  }
  route::writeJSON(c, 200, Obj{});
}

void skillCoverSet(Ctx& c, const RouteDeps& d) {
  std::string name = c.Param("name");
  auto s = listedNamed(*d.Library, skillProjectPath(c, d), name);
  if (!s) return route::fail(c, 404, "no such skill");
  if (s->Source != Source::kMine)
    return route::fail(c, 403, "Only your own skills can have their cover changed.");
  // Stays empty for DELETE and for a PUT whose cover is null, and skillSetCover takes that as
  // removing the cover. A value that is neither a string nor null is refused.
  std::optional<std::string> cover;
  if (c.Method() == "PUT") {
    jsval::Value body;
    if (!skillReadBody(c, kCoverBodyLimit, &body)) return;
    jsval::Value v = body.Get("cover");
    if (v.Kind() == jsval::kString) {
      cover = v.Str();
    } else if (v.Kind() != jsval::kNull) {
      return route::fail(c, 400, "Skill cover exceeds 5 MB.");
    }
  }
  auto now = skillSetCover(*d.Library, name, cover);
  if (!now) return route::fail(c, 400, now.error().text());
  // With no cover left the answer is an explicit null, so the client can tell it from an address.
  if (now->Cover.empty()) return route::writeJSON(c, 200, Obj{{"cover", nullptr}});
  route::writeJSON(c, 200,
                   Obj{{"cover", "/api/skills/" + encodeURIComponent(name) +
                                     "/cover?v=" + encodeURIComponent(now->Cover)}});
}

// The kept file of an open descriptor, which it owns from here on; none (and closed) for anything
// but a regular file.
std::optional<KeptFile> keptOf(int fd, const fs::path& p) {
  // A negative descriptor is a failed open, so callers can pass the result of open straight in.
  if (fd < 0) return std::nullopt;
  struct stat st;
  // Asks the descriptor and not the path, so the type, size and time belong to the very file that
  // will be sent, even if the path is replaced meanwhile.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  // The time is in whole milliseconds: 5 s and 250000000 ns give 5250.
  return KeptFile{
      .name = p.filename().string(),
      .fd = fd,
      .size = static_cast<std::uint64_t>(st.st_size),
      .mtimeMs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000};
}

// Unlike openInSkill, this follows links, so it suits only paths that do not come from a skill's
// own files.
std::optional<KeptFile> openDisk(const fs::path& p) {
  return keptOf(::open(p.c_str(), O_RDONLY | O_CLOEXEC), p);
}

// A file of a skill's own folder, reached through no link below it: a cover or preview that is a
// link (to the data folder's key, to the system's files) belongs to a damaged skill and is not served.
std::optional<KeptFile> openInSkill(const fs::path& dir, const std::string& ref) {
  auto fd = OpenBeneath(dir, ref);
  return fd ? keptOf(*fd, dir / fs::path(ref)) : std::nullopt;
}

std::optional<KeptFile> openOfficial(const std::string& rel) {
  auto info = OfficialFS().Stat(rel);
  if (!info || !info->regular) return std::nullopt;
  auto bytes = OfficialFS().ReadFile(rel);
  if (!bytes) return std::nullopt;
  std::size_t slash = rel.rfind('/');
  // With no slash in `rel`, npos + 1 wraps to 0 and the whole string is the name.
  return KeptFile{.name = rel.substr(slash + 1),
                  .text = std::move(*bytes),
                  .inMemory = true,
                  .size = info->size,
                  .mtimeMs = 0};
}

void skillMedia(Ctx& c, const RouteDeps& d, bool cover) {
  std::string name = c.Param("name");
  auto s = listedNamed(*d.Library, skillProjectPath(c, d), name);
  std::string ref = !s ? "" : cover ? s->Cover : s->Preview;
  // Stays empty for an unknown skill or one without that file, which skillSendKept answers with
  // 404. The lambdas hold copies, so they do not depend on the local skill record.
  KeptOpener open;
  if (!ref.empty()) {
    if (s->Source == Source::kOfficial) {
      std::string rel = OfficialDir(name) + "/" + ref;
      open = [rel] { return openOfficial(rel); };
    } else {
      open = [dir = fs::path(s->Dir), ref] { return openInSkill(dir, ref); };
    }
  }
  skillSendKept(c, open);
}

// Digits come out lowest first and are reversed at the end: 71 gives z, then 1, so "1z". Zero is
// handled apart because the loop would leave an empty string.
std::string base36(std::uint64_t v) {
  if (v == 0) return "0";
  std::string out;
  while (v) {
    out.push_back("0123456789abcdefghijklmnopqrstuvwxyz"[v % 36]);
    v /= 36;
  }
  std::reverse(out.begin(), out.end());
  return out;
}

}  // namespace

std::string encodeURIComponent(std::string_view s) { return PercentEncode(s, "-_.!~*'()"); }

std::string_view mediaType(std::string_view ext) { return route::mediaType(ext); }

std::optional<KeptFile> KeptOnDisk(const fs::path& p) { return openDisk(p); }

bool skillReadBody(Ctx& c, std::size_t limit, jsval::Value* out) { return route::ObjectBody(c, out, limit); }

void skillSendKept(Ctx& c, const KeptOpener& open) {
  std::optional<KeptFile> f = open ? open() : std::nullopt;
  if (!f) return route::fail(c, 404, "no such file");
  std::shared_ptr<filmserve::OpenFile> owned;
  if (!f->inMemory) owned = std::make_shared<filmserve::OpenFile>(f->fd);  // closes it in every case
  // The tag joins size and time, so a change of either makes a new one: 1296 bytes at time 0 give
  // "100-0". A time before 1970 is raised to 0, as the unsigned cast would turn it into a huge
  // number.
  std::string tag = "\"" + base36(f->size) + "-" +
                    base36(static_cast<std::uint64_t>(std::max<std::int64_t>(0, f->mtimeMs))) + "\"";
  filmserve::Response res;
  res.version(11);
  // Both headers are set before the tag is compared, so a 304 carries them too and the browser can
  // renew its copy.
  res.set("ETag", tag);
  res.set("Cache-Control", "private, max-age=3600");
  if (c.Get("If-None-Match") == tag) {
    res.result(boost::beast::http::status::not_modified);
    return route::Adopt(c, std::move(res));
  }
  // Lower-cased because mediaType knows only lower-case extensions. An unknown type is sent as
  // plain bytes.
  std::string ext = AsciiLower(FileExtension(f->name));
  std::string_view type = mediaType(ext);
  route::SetFileHeaders(res, type.empty() ? "application/octet-stream" : type);
  res.set("Accept-Ranges", "bytes");
  route::Content content{.Size = f->size, .MtimeMs = f->mtimeMs};
  // Exactly one of Text and File is filled. Moving `owned` into the content keeps the descriptor
  // open for as long as the content holds it.
  if (f->inMemory) {
    content.Text = std::move(f->text);
  } else {
    content.File = std::move(owned);
  }
  route::ServeContent(c, std::move(content), std::move(res), tag);
}

// Each handler captures its own copy of `d`, so the caller's object need not outlive this call.
void AddRoutes(route::Router::Group& api, const RouteDeps& d) {
  api.GET("/skills", {[d](Ctx& c) { skillList(c, d); }});
  api.PUT("/skills/:name/installed", {[d](Ctx& c) { skillInstalled(c, d); }});
  api.DELETE("/skills/:name", {[d](Ctx& c) { skillDelete(c, d); }});
  api.PUT("/skills/:name/on", {[d](Ctx& c) { skillOn(c, d); }});
  api.PUT("/skills/:name/cover", {[d](Ctx& c) { skillCoverSet(c, d); }});
  // PUT and DELETE share one handler, which tells them apart by the request's method.
  api.DELETE("/skills/:name/cover", {[d](Ctx& c) { skillCoverSet(c, d); }});
  api.GET("/skills/:name/cover", {[d](Ctx& c) { skillMedia(c, d, true); }});
  api.GET("/skills/:name/preview", {[d](Ctx& c) { skillMedia(c, d, false); }});
  api.GET("/skills/:name/text", {[d](Ctx& c) { skillText(c, d); }});
}

}  // namespace fw::skills

/*
 * Stages a skill from a link or a folder, then moves the stage in or throws it away. previewURL
 * and previewFolder check their input, resolve the person's skills folder and hand
 * SkillAdds::stage a callback that yields the folder to read: a link's callback fetches into the
 * staging folder, a folder's returns the resolved pick. commit and discard find the stage again
 * from its id alone, as a folder under the skills folder, and hold the adder's mutex while they
 * sweep, check and consume it. skillCovers has to run before commit, which takes pictures already
 * parsed.
 */
#include "skilladd/adding.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>

#include "base/ascii.h"
#include "base/files.h"
#include "base/paths.h"
#include "base/times.h"
#include "base/utf16.h"
#include "filmwrite/paths.h"
#include "library/browse.h"
#include "medialinks/medialinks.h"
#include "skilladd/adding_internal.h"
#include "skilladd/staging_internal.h"
#include "trash/trash.h"

namespace fw::skilladd {

namespace {

// commit and discard share this refusal and the next, so a malformed id (400) is told apart from a
// well-formed one with no stage behind it (404).
Error idErr() { return skillAddErr(400, "id", "That is not something waiting to be added."); }
Error noneErr() { return skillAddErr(404, "none", "Nothing is waiting to be added."); }
Error folderErr(std::string msg) { return skillAddErr(400, "folder", std::move(msg)); }

// The adder's project library, or one over no data folder when it was given none.
std::shared_ptr<const library::Library> projectsOf(const SkillAdds& adds) {
  return adds.library ? adds.library : std::make_shared<const library::Library>(library::FromDirs({}));
}

// The id is glued to the stage prefix to make a folder name, so it may hold only lower-case
// letters and digits, 8 to 32 of them. No accepted id can contain a slash or a dot; "../x" already
// fails on its length.
bool stageID(std::string_view id) {
  if (id.size() < 8 || id.size() > 32) return false;
  return std::all_of(id.begin(), id.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); });
}

// lstat does not follow a final symbolic link, so a link standing where a stage should be counts
// as no folder, like a missing path.
bool realFolder(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The address without user information, query and fragment: what the skill's origin records.
std::string recordedAddress(std::string_view address) {
  std::string s(address);
  // Cut first, so that a slash or an @ inside the query cannot be mistaken for part of the address
  // in the searches below.
  if (auto at = s.find_first_of("?#"); at != std::string::npos) s.resize(at);
  auto scheme = s.find("://");
  if (scheme == std::string::npos) return s;
  // Lower-casing keeps the length, so `scheme` still marks the "://" afterwards.
  s.replace(0, scheme, AsciiLower(std::string_view(s).substr(0, scheme)));
  auto hostStart = scheme + 3;
  auto pathStart = s.find('/', hostStart);
  auto userEnd = s.rfind('@', pathStart == std::string::npos ? std::string::npos : pathStart);
  if (userEnd != std::string::npos && userEnd >= hostStart) s.erase(hostStart, userEnd + 1 - hostStart);
  return s;
}

// Scheme and host with port, lower-cased, of an address; empty when it has none.
std::string originOf(std::string_view address) {
  auto scheme = address.find("://");
  if (scheme == std::string_view::npos) return "";
  auto end = address.find_first_of("/?#", scheme + 3);
  return AsciiLower(address.substr(0, end));
}

// Fetches the link into the staging folder's `.raw` under the adder's limit.
Result<fs::path> fetchLink(SkillAdds& adds, const Context& ctx, const fetch::RepoSource& src,
                           const fs::path& staging) {
  // Read once, so that the bound, the engine's own timeout and the error text agree on one value.
  auto limit = adds.limit();
  TimeLimit bound(ctx, limit);
  fetch::FetchOptions opts;
  // Kept apart from the stage's `content`, the folder commit reads skills from.
  opts.Library = staging / ".raw";
  opts.MaxBytes = static_cast<std::int64_t>(kMaxBytes);
  opts.Timeout = limit;
  opts.Hosts = adds.hosts;
  opts.Git = noGitRedirects(adds.git);
  opts.RetryWait = adds.retryWait;
  opts.Client = skillClient();
  opts.Skill = true;
  opts.MaxFiles = kMaxFiles;
  opts.MaxFileBytes = static_cast<std::int64_t>(kMaxFileBytes);
  opts.SkillsHeld = [](const fs::path& folder) { return !skills::skillDirs(folder).empty(); };
  auto got = fetch::fetchFilm(bound.Ctx(), src, opts);
  // Once the limit has run out a failure is reported as the timeout, whatever the engine said; a
  // fetch that succeeded is returned even then.
  if (!got && bound.Expired()) return Fail(timeoutErr(limit));
  return got;
}

}  // namespace

std::shared_ptr<const httpclient::HttpClient> skillClient() {
  // Built on the first call and shared from then on; it is handed out as const because all callers
  // get the same object.
  static const auto client = [] {
    auto c = std::make_shared<httpclient::HttpClient>();
    c->FollowRedirect = [](int made, const std::string& first, const std::string& next) {
      // The comparison is with the first address, not the previous hop, so a chain cannot drift to
      // another host step by step. The emptiness test matters because two addresses without a
      // scheme would both give "" and count as equal.
      return made < 5 && !originOf(first).empty() && originOf(first) == originOf(next);
    };
    return std::shared_ptr<const httpclient::HttpClient>(c);
  }();
  return client;
}

fetch::GitRunner noGitRedirects(fetch::GitRunner git) {
  if (!git) git = fetch::GitRunnerOf("git");
  return [git](const Context& ctx, const std::vector<std::string>& args, const fetch::GitCall& call) {
    // Git takes its own options ahead of the subcommand, so the setting goes before the caller's
    // arguments: {"clone", x} runs as -c http.followRedirects=false clone x.
    std::vector<std::string> all{"-c", "http.followRedirects=false"};
    all.insert(all.end(), args.begin(), args.end());
    return git(ctx, all, call);
  };
}

Result<Staged> previewURL(SkillAdds& adds, const Context& ctx, std::string_view address) {
  std::string trimmed = JSTrim(address);
  if (!RE2::PartialMatch(trimmed, R"((?i)^https://)"))
    return Fail(skillAddErr(400, "url", "Paste the https address of a skill on GitHub or GitLab."));
  auto src = fetch::parseRepoURL(trimmed);
  if (!src) return Fail(src.error());
  std::string recorded = recordedAddress(trimmed);
  auto mine = skillMine(skills::MyDir(*projectsOf(adds)));
  if (!mine) return Fail(mine.error());
  // The callback captures locals by reference, so it must have run by the time this function
  // returns.
  return adds.stage(*mine, "link", recorded,
                    [&](const fs::path& staging) { return fetchLink(adds, ctx, *src, staging); });
}

namespace {

// Refuses a folder a skill may not be copied from: Studio's own data folder, anything in it or
// holding it (the copy would carry the launch key and the session along), and the system's places.
Status notAGuardedFolder(const fs::path& data, const fs::path& real) {
  // `real` has to be resolved already: a symbolic link elsewhere would otherwise hide where the
  // folder lies.
  switch (medialinks::GuardOf(data, real)) {
    case medialinks::Guard::kSystem:
      return Fail(
          folderErr("This folder is one of the system\u2019s own places: pick the skill\u2019s own folder."));
    case medialinks::Guard::kHoldsData:
      return Fail(
          folderErr("This folder holds Studio\u2019s own data folder: pick the skill\u2019s own folder."));
    case medialinks::Guard::kInData:
      return Fail(folderErr(
          "This folder is in Studio\u2019s own data folder: pick a skill\u2019s folder elsewhere."));
    case medialinks::Guard::kFree:
      break;
  }
  return {};
}

}  // namespace

Result<Staged> previewFolder(SkillAdds& adds, std::string_view path) {
  // Before anything looks at it: the system would read the path cut short and stage another folder.
  if (auto why = Unholdable(path); !why.empty())
    return Fail(folderErr("That folder\u2019s path " + std::string(why) + "."));
  fs::path given(path);
  if (path.empty() || !given.is_absolute()) return Fail(folderErr("Pick a folder that holds a SKILL.md."));
  // Normalizing keeps a trailing slash, which shows as an empty file name, so "/a/b/" is stepped
  // back to "/a/b". For "/" the parent is "/" itself.
  fs::path chosen = given.lexically_normal();
  if (chosen.has_parent_path() && chosen.filename().empty()) chosen = chosen.parent_path();
  std::error_code ec;
  auto st = fs::status(chosen, ec);
  if (ec || !fs::exists(st)) return Fail(folderErr("That folder is not there."));
  if (!fs::is_directory(st)) {
    // A picked SKILL.md stands for the folder it was picked in: "/a/k/SKILL.md" becomes "/a/k".
    if (chosen.filename() != "SKILL.md" || !fs::is_regular_file(st))
      return Fail(folderErr("Pick a folder, or a SKILL.md, not another file."));
    chosen = chosen.parent_path();
  }
  auto mine = skillMine(skills::MyDir(*projectsOf(adds)));
  if (!mine) return Fail(mine.error());
  // Both sides are resolved before they are compared, so a link that leads into the skills folder
  // is recognized.
  fs::path realChosen = fs::canonical(chosen, ec);
  if (ec) return Fail(folderErr("That folder is not there."));
  fs::path realMine = fs::canonical(*mine, ec);
  if (ec) return Fail(folderErr("That folder is not there."));
  if (library::underRoot(realMine, realChosen))
    return Fail(folderErr("This folder is among your skills already."));
  // The stage is made inside the skills folder, so copying a folder above it would take in the
  // stage being written.
  if (library::underRoot(realChosen, realMine))
    return Fail(folderErr("This folder holds your skills folder: pick the skill\u2019s own folder."));
  if (auto st = notAGuardedFolder(projectsOf(adds)->deps().Data, realChosen); !st) return Fail(st.error());
  // The origin records the path as picked, while the copy is read from the resolved one that
  // passed the checks.
  return adds.stage(*mine, "folder", chosen.string(),
                    [realChosen](const fs::path&) -> Result<fs::path> { return realChosen; });
}

Result<SkillCovers> skillCovers(const jsval::Value& covers) {
  SkillCovers out;
  // Anything but an object means no covers and is no error here.
  if (covers.Kind() != jsval::kObject) return out;
  // One bad value refuses the whole set, so a commit never starts with part of its covers.
  for (const auto& name : covers.Keys()) {
    jsval::Value v = covers.Get(name);
    if (v.Kind() != jsval::kString) return Fail(skillAddErr(400, "cover", "Invalid skill covers."));
    auto pic = skills::skillCoverPicture(v.Str());
    if (!pic) return Fail(skillAddErr(400, "cover", pic.error().text()));
    out[name] = std::move(*pic);
  }
  return out;
}

namespace {

// Moves one staged skill into place; notes its origin changes.
Status commitOne(const trash::Places& trash, const fs::path& mine, const fs::path& staging,
                 const StagedSkill& s, const SkillCovers& covers,
                 const std::optional<skills::SkillOrigin>& origin,
                 std::map<std::string, std::optional<skills::SkillOrigin>>& origins,
                 std::vector<skills::Skill>& moved) {
  const std::string& name = s.skill.Name;
  fs::path target = mine / name;
  // The name comes from the skill's own text and becomes a folder name here, so the target is
  // checked before anything is written or trashed.
  if (!skillInside(mine, target) || !skillInside(staging, s.dir))
    return Fail(skillAddErr(422, "name", "The skill\u2019s name \u201c" + name + "\u201d cannot be used."));
  // The cover goes into the staged copy before an old skill is touched, so a failed write leaves
  // the person's skills as they were. Covers for names that are not staged are never looked up.
  if (auto it = covers.find(name); it != covers.end())
    if (auto st = skills::skillWriteCover(s.dir, it->second, trash); !st) return st;
  // Old skills are found by skill name, so the folder may be called otherwise. The empty origin
  // noted for it means its record is to be dropped.
  for (const auto& old : mineNamed(mine, name)) {
    if (auto st = trash::Move(old, trash); !st) return st;
    origins[old.filename().string()] = std::nullopt;
  }
  std::error_code ec;
  fs::rename(s.dir, target, ec);
  if (ec) return Fail("rename " + s.dir.string() + ": " + ec.message());
  if (auto skill = skills::At(target, skills::Source::kMine)) {
    moved.push_back(std::move(*skill));
    // Has to follow the loop above: when the old folder had the same name, this replaces the empty
    // origin noted there.
    if (origin) origins[name] = origin;
  }
  return {};
}

// A missing or unreadable `.from` is no failure: the commit goes on without recording an origin.
// Added stays empty for commit to fill in.
std::optional<skills::SkillOrigin> readOrigin(const fs::path& staging) {
  auto text = ReadFile(staging / ".from");
  if (!text) return std::nullopt;
  auto v = jsval::Parse(*text);
  if (!v || v->Kind() != jsval::kObject) return std::nullopt;
  std::string from = v->Get("from").Str();
  if (from != "link" && from != "folder") return std::nullopt;
  return skills::SkillOrigin{from, v->Get("address").Str(), ""};
}

}  // namespace

Committed commit(SkillAdds& adds, std::string_view id, const SkillCovers& covers) {
  Committed out;
  if (!stageID(id)) return {{}, idErr()};
  auto mine = skillMine(skills::MyDir(*projectsOf(adds)));
  if (!mine) return {{}, mine.error()};
  std::lock_guard lock(adds.mu);
  // Sweeping comes before the lookup, so a stage it removes is answered with 404 instead of being
  // moved in halfway.
  sweep(*mine);
  fs::path staging = *mine / (std::string(kStagePrefix) + std::string(id));
  // Up to this return the stage is left alone, since Ending does not exist yet.
  if (!realFolder(staging) || !skillInside(*mine, staging)) return {{}, noneErr()};
  std::map<std::string, std::optional<skills::SkillOrigin>> origins;
  // Held for the whole commit, because Ending keeps a reference to it and each commitOne uses its
  // trash.
  std::shared_ptr<const library::Library> lib = projectsOf(adds);
  // However the commit ends, the origins noted so far are written and the stage is consumed.
  struct Ending {
    const library::Library& lib;
    const fs::path& mine;
    const fs::path& staging;
    std::map<std::string, std::optional<skills::SkillOrigin>>& origins;
    // Runs at each return below and before `lock` is released, as locals are destroyed in reverse
    // order. What it refers to must therefore be declared above it.
    ~Ending() {
      if (!origins.empty())
        (void)skills::skillNoteOrigins(lib, mine, origins);  // the skills moved regardless
      (void)removeAllRetry(staging, 3);                      // a leftover is swept within the hour
    }
  } ending{*lib, *mine, staging, origins};

  auto origin = readOrigin(staging);
  auto staged = skillsStaged(staging / "content");
  if (!staged) {
    out.failure = staged.error();
    return out;
  }
  // Stamped once, so all skills of one commit carry the same time.
  if (origin)
    origin->Added = FormatRFC3339(std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::chrono::system_clock::now().time_since_epoch())
                                      .count());
  // Stops at the first failure. If the second of three skills fails, `out.skills` holds the first,
  // and the third goes with the stage.
  for (const auto& s : *staged) {
    if (auto st = commitOne(lib->deps().Trash, *mine, staging, s, covers, origin, origins, out.skills); !st) {
      out.failure = st.error();
      return out;
    }
  }
  return out;
}

// Takes the same mutex as commit, so a stage cannot be removed while its skills are being moved.
// Unlike commit, it reports a removal that failed.
Status discard(SkillAdds& adds, std::string_view id) {
  if (!stageID(id)) return Fail(idErr());
  auto mine = skillMine(skills::MyDir(*projectsOf(adds)));
  if (!mine) return Fail(mine.error());
  std::lock_guard lock(adds.mu);
  sweep(*mine);
  fs::path staging = *mine / (std::string(kStagePrefix) + std::string(id));
  if (!realFolder(staging) || !skillInside(*mine, staging)) return Fail(noneErr());
  return removeAllRetry(staging, 3);
}

}  // namespace fw::skilladd

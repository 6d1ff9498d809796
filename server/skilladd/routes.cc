/*
 * Answers three POST routes by reading a size-capped JSON body, calling the shared SkillAdds
 * through previewFolder, previewURL, commit or discard, and writing the result as JSON. A
 * preview's answer carries an id, and commit and discard take that id back to find the stage. When
 * skillReadBody gives false the handler returns at once and writes nothing itself. Failures after
 * that point go through skillAddFail, so they share one shape.
 */
#include "skilladd/routes.h"

#include "route/answer.h"
#include "skilladd/adding_internal.h"
#include "skilladd/staging_internal.h"
#include "skills/routes.h"

namespace fw::skilladd {

namespace {

using route::Ctx;
using route::JSONValue;
using route::Obj;

// 4 MiB for a preview body, and discard uses the same cap. A commit gets 32 MiB because its body
// may also carry covers.
constexpr std::size_t kPreviewBodyLimit = 4194304;
constexpr std::size_t kCommitBodyLimit = 33554432;

void skillAddFail(Ctx& c, const Error& e, const std::vector<std::pair<std::string, JSONValue>>& extras = {}) {
  // A skill add's own refusals are fetch failures with their status and code; anything else is 500.
  bool coded = e.Is(fetch::ErrFetch);
  Obj body{
      {"ok", false}, {"error", coded ? e.AnswerText() : e.text()}, {"code", coded ? e.Code() : "failed"}};
  // Extras follow the fixed keys; a failed commit uses them to list the skills it had already
  // moved.
  for (const auto& [k, v] : extras) body.Add(k, v);
  route::writeJSON(c, coded ? e.HttpStatus() : 500, body);
}

JSONValue lookedJSON(const std::vector<SkillLooked>& list) {
  std::vector<JSONValue> items;
  for (const auto& s : list)
    items.emplace_back(Obj{{"name", s.Name},
                           {"description", s.Description},
                           {"scripts", s.Scripts},
                           {"scriptsTruncated", s.ScriptsTruncated},
                           {"files", s.Files},
                           {"size", s.Size},
                           {"replaces", s.Replaces}});
  return items;
}

JSONValue movedJSON(const std::vector<skills::Skill>& list) {
  std::vector<JSONValue> items;
  for (const auto& s : list)
    items.emplace_back(Obj{{"name", s.Name},
                           {"description", s.Description},
                           {"source", "mine"},
                           {"folder", s.Dir},
                           {"scripts", s.Scripts}});
  return items;
}

void previewRoute(Ctx& c, SkillAdds& adds) {
  jsval::Value body;
  if (!skills::skillReadBody(c, kPreviewBodyLimit, &body)) return;
  // The presence of the folder key decides, not its value: a body with both folder and url stages
  // the folder and ignores url.
  Result<Staged> got = body.Has("folder") ? previewFolder(adds, body.Get("folder").Str())
                                          : previewURL(adds, Context::Background(), body.Get("url").Str());
  if (!got) return skillAddFail(c, got.error());
  Obj out{{"ok", true}, {"id", got->id}, {"skills", lookedJSON(got->skills)}};
  // Left out when zero, so an answer without it means that nothing was skipped.
  if (got->skipped > 0) out.Add("skipped", got->skipped);
  route::writeJSON(c, 200, out);
}

void commitRoute(Ctx& c, SkillAdds& adds) {
  jsval::Value body;
  if (!skills::skillReadBody(c, kCommitBodyLimit, &body)) return;
  jsval::Value coversValue = body.Get("covers");
  auto kind = coversValue.Kind();
  // A missing or null covers goes on to skillCovers; a string or a number, say, is refused with
  // 400 before commit is called.
  if (kind != jsval::kUndefined && kind != jsval::kNull && kind != jsval::kObject)
    return skillAddFail(c, skillAddErr(400, "cover", "Invalid skill covers."));
  auto covers = skillCovers(coversValue);
  if (!covers) return skillAddFail(c, covers.error(), {{"skills", std::vector<JSONValue>{}}});
  Committed done = commit(adds, body.Get("id").Str(), *covers);
  if (done.failure) return skillAddFail(c, *done.failure, {{"skills", movedJSON(done.skills)}});
  route::writeJSON(c, 200, Obj{{"ok", true}, {"skills", movedJSON(done.skills)}});
}

}  // namespace

void AddRoutes(route::Router::Group& api, const RouteDeps& d) {
  std::shared_ptr<SkillAdds> adds = d.Adds;
  // A studio killed while staging leaves its stage behind: the start sweeps the old ones, not only
  // the next staging, which may never come. A skills folder that is a link is not entered.
  if (adds->library) {
    fs::path mine = skills::MyDir(*adds->library);
    std::error_code ec;
    // A missing folder fails this test as well, so the start neither creates the skills folder nor
    // reports its absence.
    if (fs::symlink_status(mine, ec).type() == fs::file_type::directory) adds->sweepNow(mine);
  }
  // The handlers capture the shared_ptr by value, so the adder lives as long as the routes do.
  api.POST("/skills/preview", {[adds](Ctx& c) { previewRoute(c, *adds); }});
  api.POST("/skills/commit", {[adds](Ctx& c) { commitRoute(c, *adds); }});
  api.POST("/skills/discard", {[adds](Ctx& c) {
             jsval::Value body;
             if (!skills::skillReadBody(c, kPreviewBodyLimit, &body)) return;
             if (auto st = discard(*adds, body.Get("id").Str()); !st) return skillAddFail(c, st.error());
             route::writeJSON(c, 200, Obj{{"ok", true}});
           }});
}

}  // namespace fw::skilladd

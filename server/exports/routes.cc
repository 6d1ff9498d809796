/*
 * Answers the requests for a project's exports: listing the jobs, starting one or a batch,
 * cancelling, and showing or opening a finished file. AddRoutes wraps each handler in a guard that
 * admits the request and fills in the project, and the handlers then work on the shared Queue.
 * Roots is the way back: starting an export records the project's folder, and a later job change
 * looks that folder up to send its event. The folder therefore has to be stored before the job
 * starts.
 */
#include "exports/routes.h"

#include <filesystem>

#include "exports/project.h"
#include "platform/desktop.h"
#include "route/answer.h"

namespace fw::exports {

namespace {

using route::Ctx;
namespace fs = std::filesystem;

// JobJSON already gives finished JSON text, so it is wrapped as raw JSON to land in the reply as
// an object and not as a quoted string.
std::vector<route::JSONValue> jobsJSON(const std::vector<Job>& jobs) {
  std::vector<route::JSONValue> out;
  out.reserve(jobs.size());
  for (const Job& j : jobs) out.emplace_back(route::RawJSON{JobJSON(j)});
  return out;
}

// An ErrExport error keeps its own status, with 400 used when that status is 0; other errors
// answer 500.
void exportFail(Ctx& c, const Error& e) {
  if (e.Is(ErrExport)) return route::fail(c, e.HttpStatus() ? e.HttpStatus() : 400, e.text());
  route::fail(c, 500, e.text());
}

// What the list route reads of the machine besides the queue.
struct ListFacts {
  std::shared_ptr<ffmpeg::EncoderCache> encoders;
  drafts::DraftsEnv drafts;
};

void exportList(Ctx& c, Queue& q, const ListFacts& facts, const library::Project& p) {
  drafts::DraftAppsFound apps = drafts::DraftApps(facts.drafts);
  route::Obj drafts{{"jianying", apps.Jianying}, {"capcut", apps.Capcut}};
  OutsideCheck outside = [&q, root = p.Path](const std::string& path) {
    return q.MayReadOutside(root, path);
  };
  route::writeJSON(c, 200,
                   route::Obj{{"exports", jobsJSON(q.List(p.ID))},
                              {"folder", q.DefaultFolder()},
                              {"can", Capabilities(facts.encoders->Get())},
                              {"drafts", drafts},
                              {"subtitles", q.Subtitles(p.Path)},
                              {"project", route::RawJSON{jsval::Stringify(ProjectSizes(p.Path, outside))}}});
}

void exportStart(Ctx& c, Queue& q, Roots& roots, const library::Project& p) {
  // Stored before either start call, because Roots::Send drops the changes of a project it has no
  // folder for. Doing it on each start also picks up a folder that a rename has moved.
  roots.Set(p.ID, p.Path);
  jsval::Value body;
  if (!route::JsonBody(c, &body)) return;
  // The key alone picks the batch, whatever its value: {"jobs":null} goes to StartAll and is
  // refused there, not read as a single export.
  if (body.Kind() == jsval::kObject && body.Has("jobs")) {
    auto jobs = q.StartAll(p.ID, p.Name, p.Path, body);
    if (!jobs) return exportFail(c, jobs.error());
    return route::writeJSON(c, 200, route::Obj{{"exports", jobsJSON(*jobs)}});
  }
  jsval::Value folder = body.Kind() == jsval::kObject ? body.Get("folder") : jsval::Value();
  auto job = q.Start(p.ID, p.Name, p.Path, body, folder);
  if (!job) return exportFail(c, job.error());
  route::writeJSON(c, 200, route::Obj{{"export", route::RawJSON{JobJSON(*job)}}});
}

// Searches this project's own list, so a job id of another project ends in the same 404 as an
// unknown one. So does a job without outputs, or one whose first output has since been deleted.
void exportShow(Ctx& c, Queue& q, const library::Project& p, bool reveal,
                const std::function<void(const fs::path&)>& reveals) {
  std::string path;
  for (const Job& j : q.List(p.ID))
    if (j.ID == c.Param("job") && !j.Outputs.empty()) path = j.Outputs.front();
  // With an error code exists() reports trouble by returning false instead of throwing, so an
  // unreadable path also answers 404.
  std::error_code ec;
  if (path.empty() || !fs::exists(path, ec)) return route::fail(c, 404, "that export is not there any more");
  if (reveal) {
    if (reveals) {
      reveals(path);
    } else {
      platform::RevealItem(platform::FromEnvironment(), path);
    }
  } else {
    // The opener given a file opens it in the person's default application.
    platform::Desktop d = platform::FromEnvironment();
    d.sessionBus = false;
    platform::OpenFolder(d, path);
  }
  route::writeJSON(c, 200, route::Obj{});
}

}  // namespace

// Where two encoders are named, either is enough; hevcAlpha needs the VideoToolbox one. A set
// holding just libx265 gives hevc true and hevcAlpha false.
route::Obj Capabilities(const std::set<std::string>& e) {
  const std::pair<const char*, bool> offers[] = {
      {"h264", e.contains("libx264")},
      {"hevc", e.contains("libx265") || e.contains("hevc_videotoolbox")},
      {"hevcAlpha", e.contains("hevc_videotoolbox")},
      {"vp9", e.contains("libvpx-vp9")},
      {"prores", e.contains("prores_ks") || e.contains("prores_videotoolbox")},
      {"proresChip", false},
      {"mp3", e.contains("libmp3lame")},
  };
  route::Obj can;
  for (const auto& [key, on] : offers) can.Add(key, on);
  return can;
}

void Roots::Set(const std::string& project, const std::string& folder) {
  std::lock_guard<std::mutex> l(mu_);
  m_[project] = folder;
}

void Roots::SetWatchers(route::ProjectEvents* w) {
  std::lock_guard<std::mutex> l(mu_);
  watchers_ = w;
}

// The hub and the folder are copied under the lock and the event is sent after it is released, so
// a slow send does not hold up Set on a request's task.
void Roots::Send(const Job& j) {
  route::ProjectEvents* w;
  std::string root;
  {
    std::lock_guard<std::mutex> l(mu_);
    w = watchers_;
    auto it = m_.find(j.Project);
    if (it != m_.end()) root = it->second;
  }
  if (!w || root.empty()) return;
  auto job = jsval::Parse(JobJSON(j));
  if (!job) return;
  w->ExportChanged(root, *job);
}

void AddRoutes(route::Router::Group& api, const RouteDeps& d) {
  std::shared_ptr<Queue> q = d.Jobs;
  std::shared_ptr<Roots> roots = d.Folders;
  std::function<void(const fs::path&)> reveal = d.Reveal;
  // Roots keeps this as a raw pointer, so the hub must live for as long as jobs can still report
  // changes.
  roots->SetWatchers(d.Events);
  auto guarded = [g = d.Projects](std::function<void(Ctx&, const library::Project&)> fn) {
    return route::HandlerFn([g, fn](Ctx& c) {
      library::Project p;
      if (g->Admit(c, true, &p)) fn(c, p);
    });
  };
  // Built once and shared by the list requests, so they use one encoder cache.
  auto facts = std::make_shared<ListFacts>(
      ListFacts{d.Encoders ? d.Encoders : std::make_shared<ffmpeg::EncoderCache>(d.Tools),
                d.Drafts ? *d.Drafts : drafts::HostDraftsEnv("", std::nullopt)});
  api.GET("/projects/:id/exports",
          {guarded([q, facts](Ctx& c, const library::Project& p) { exportList(c, *q, *facts, p); })});
  api.POST("/projects/:id/exports",
           {guarded([q, roots](Ctx& c, const library::Project& p) { exportStart(c, *q, *roots, p); })});
  api.DELETE("/projects/:id/exports/:job", {guarded([q](Ctx& c, const library::Project& p) {
               // Cancel takes a job id without a project, so the id is first looked up in this
               // project's list; otherwise the route could stop another project's job.
               for (const Job& j : q->List(p.ID))
                 if (j.ID == c.Param("job")) (void)q->Cancel(j.ID);  // the answer is {} whatever it found
               route::writeJSON(c, 200, route::Obj{});
             })});
  api.POST("/projects/:id/exports/:job/reveal",
           {guarded([q, reveal](Ctx& c, const library::Project& p) { exportShow(c, *q, p, true, reveal); })});
  api.POST(
      "/projects/:id/exports/:job/open",
      {guarded([q, reveal](Ctx& c, const library::Project& p) { exportShow(c, *q, p, false, reveal); })});
}

}  // namespace fw::exports

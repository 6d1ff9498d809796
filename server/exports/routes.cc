#include "exports/routes.h"

#include <filesystem>

#include "platform/desktop.h"
#include "studio/reply.h"

namespace fw::exports {

namespace {

using studio::Ctx;
namespace fs = std::filesystem;


std::string jobsJSON(const std::vector<Job>& jobs) {
  std::string s = "[";
  for (std::size_t i = 0; i < jobs.size(); ++i) s += (i ? "," : "") + JobJSON(jobs[i]);
  return s + "]";
}

void exportFail(Ctx& c, const Error& e) {
  if (e.Is(ErrExport)) return studio::fail(c, e.HttpStatus() ? e.HttpStatus() : 400, e.text());
  studio::fail(c, 500, e.text());
}

void exportList(Ctx& c, Queue& q, const studio::Project& p) {
  studio::writeJSON(c, 200, studio::Obj{{"exports", studio::RawJSON{jobsJSON(q.List(p.ID))}}, {"folder", ExportsRoot()}});
}

void exportStart(Ctx& c, Queue& q, Roots& roots, const studio::Project& p) {
  roots.Set(p.ID, p.Path);
  jsval::Value body;
  if (!studio::jsonBody(c, &body)) return;
  jsval::Value folder = body.Kind() == jsval::kObject ? body.Get("folder") : jsval::Value();
  auto job = q.Start(p.ID, p.Name, p.Path, body, folder);
  if (!job) return exportFail(c, job.error());
  studio::writeJSON(c, 200, studio::Obj{{"export", studio::RawJSON{JobJSON(*job)}}});
}

void exportShow(Ctx& c, Queue& q, const studio::Project& p, bool reveal, const studio::Editor& e) {
  std::string path;
  for (const Job& j : q.List(p.ID))
    if (j.ID == c.Param("job") && !j.Outputs.empty()) path = j.Outputs.front();
  std::error_code ec;
  if (path.empty() || !fs::exists(path, ec)) return studio::fail(c, 404, "that export is not there any more");
  if (reveal) {
    if (e.deps().Reveal) e.deps().Reveal(path);
    else platform::RevealItem(platform::FromEnvironment(), path);
  } else {
    // The opener given a file opens it in the person's default application.
    platform::Desktop d = platform::FromEnvironment();
    d.sessionBus = false;
    platform::OpenFolder(d, path);
  }
  studio::writeJSON(c, 200, studio::Obj{});
}

}  // namespace

void Roots::Set(const std::string& project, const std::string& folder) {
  std::lock_guard<std::mutex> l(mu_);
  m_[project] = folder;
}

void Roots::SetWatchers(studio::Watchers* w) {
  std::lock_guard<std::mutex> l(mu_);
  watchers_ = w;
}

void Roots::Send(const Job& j) {
  studio::Watchers* w;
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
  studio::Event ev;
  ev.type = "export";
  ev.job = *job;
  w->Emit(root, ev);
}

studio::RouteAdder Routes(std::shared_ptr<Queue> q, std::shared_ptr<Roots> roots) {
  return [q, roots](studio::Router::Group& api, const std::shared_ptr<studio::Editor>& e) {
    roots->SetWatchers(e->deps().watchers);
    auto guarded = [e](std::function<void(Ctx&, const studio::Project&)> fn) {
      return studio::HandlerFn([e, fn](Ctx& c) {
        studio::Project p;
        if (e->project(c, true, &p)) fn(c, p);
      });
    };
    api.GET("/projects/:id/exports", {guarded([q](Ctx& c, const studio::Project& p) { exportList(c, *q, p); })});
    api.POST("/projects/:id/exports",
             {guarded([q, roots](Ctx& c, const studio::Project& p) { exportStart(c, *q, *roots, p); })});
    api.DELETE("/projects/:id/exports/:job", {guarded([q](Ctx& c, const studio::Project& p) {
                 for (const Job& j : q->List(p.ID))
                   if (j.ID == c.Param("job")) q->Cancel(j.ID);
                 studio::writeJSON(c, 200, studio::Obj{});
               })});
    api.POST("/projects/:id/exports/:job/reveal",
             {guarded([q, e](Ctx& c, const studio::Project& p) { exportShow(c, *q, p, true, *e); })});
    api.POST("/projects/:id/exports/:job/open",
             {guarded([q, e](Ctx& c, const studio::Project& p) { exportShow(c, *q, p, false, *e); })});
  };
}

}  // namespace fw::exports

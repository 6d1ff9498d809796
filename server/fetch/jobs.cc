/*
 * Keeps a mutex-guarded table of fetch jobs and runs each job on a detached thread. A start parses
 * the address, stores a record and launches the thread, which fetches the folder, opens it as a
 * project and writes the outcome back; progress reaches the record through a callback in between.
 * Lookups and cancels go by id and first drop finished jobs past their keep time. The threads
 * share ownership of the table, so it outlives the Fetches object while a job runs.
 */
#include "fetch/jobs.h"

#include <thread>

#include "base/encode.h"
#include "base/random.h"
#include "base/utf16.h"
#include "fetch/internal.h"
#include "jsval/object.h"
#include "jsval/raw.h"
#include "jsval/value.h"

namespace fw::fetch {

std::string FetchJobJSON(const FetchJob& j) {
  jsval::Value o = jsval::Object({{"id", j.ID},
                                  {"url", j.URL},
                                  {"label", j.Label},
                                  {"state", j.State},
                                  {"phase", j.Phase},
                                  {"percent", j.Percent},
                                  {"bytes", j.Bytes},
                                  {"total", j.Total}});
  if (j.State == "failed") jsval::SetAll(o, {{"error", j.Error}, {"code", j.Code}});
  if (!j.Project) return jsval::Stringify(o);
  // The project's record as the library writes it.
  return jsval::StringifyWithRaw(o, {{"project", library::MarshalJSON(*j.Project)}});
}

std::string fetchLabel(const RepoSource& src) {
  std::string path = src.Web;
  if (path.starts_with("https://")) path = path.substr(8);
  size_t slash = path.find('/');
  path = slash == std::string::npos ? "" : path.substr(slash + 1);
  std::string label = path;
  if (src.Tree)
    for (size_t i = 1; i < src.Tree->size(); i++) label += " / " + (*src.Tree)[i];
  return label;
}

Fetches::Fetches(FetchSettings s) : t_(std::make_shared<Table>()) { t_->s = std::move(s); }

std::chrono::steady_clock::time_point Fetches::Table::now() const {
  return s.now ? s.now() : std::chrono::steady_clock::now();
}

// The caller holds mu. A running job has no endedAt and so is never dropped; a finished one goes
// as soon as its age equals keep.
void Fetches::Table::forgetOldLocked() {
  auto at = now();
  std::erase_if(jobs, [&](const auto& kv) { return kv.second.endedAt && at - *kv.second.endedAt >= s.keep; });
}

Result<FetchJob> Fetches::start(std::string_view address) {
  auto src = parseRepoURL(address);
  if (!src) return Fail(src.error());
  FetchJob job;
  job.ID = RandomBase64URL(8);
  job.URL = std::string(JSTrimView(address));
  job.Label = fetchLabel(*src);
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  FetchOptions opts;
  FetchJob copy;
  {
    std::lock_guard<std::mutex> l(t_->mu);
    t_->forgetOldLocked();
    // The entry must be in the table before the thread starts, because run and the progress
    // callback find the record by id and do nothing when it is absent.
    t_->jobs[job.ID] = Entry{job, cancel, std::nullopt};
    copy = job;
    // Called with mu held, so the library function must not call back into this object.
    opts.Library = t_->s.library ? t_->s.library() : std::filesystem::path();
    opts.MaxBytes = t_->s.maxBytes;
    opts.Timeout = t_->s.timeout;
    opts.Hosts = t_->s.hosts;
    opts.Git = t_->s.git;
    opts.RetryWait = t_->s.retryWait;
    opts.Client = t_->s.client;
    std::weak_ptr<Table> weak = t_;
    std::string id = job.ID;
    // Holds the table weakly and looks the record up on each report, so one that comes after the
    // table or the entry is gone is dropped.
    opts.OnProgress = [weak, id](const FetchProgress& p) {
      auto t = weak.lock();
      if (!t) return;
      std::lock_guard<std::mutex> l(t->mu);
      auto it = t->jobs.find(id);
      if (it == t->jobs.end()) return;
      FetchJob& j = it->second.job;
      j.Phase = p.Phase;
      j.Percent = p.Percent;
      j.Bytes = p.Bytes;
      j.Total = p.Total;
    };
  }
  std::thread(run, t_, job.ID, ctx, std::move(*src), std::move(opts)).detach();
  return copy;
}

void Fetches::run(const std::shared_ptr<Table>& t, const std::string& id, Context ctx, RepoSource src,
                  FetchOptions opts) {
  // Fetching and opening happen without the lock, so get and cancel can go on meanwhile.
  auto folder = fetchFilm(ctx, src, opts);
  Result<library::Project> project = Fail(Error("not opened"));
  if (folder) {
    project = t->s.open ? t->s.open(*folder) : Result<library::Project>(Fail(Error("no project opener")));
  }
  CancelFunc cancel;
  {
    std::lock_guard<std::mutex> l(t->mu);
    auto it = t->jobs.find(id);
    if (it != t->jobs.end()) {
      FetchJob& j = it->second.job;
      const Error* err = !folder ? &folder.error() : !project ? &project.error() : nullptr;
      if (err) {
        // Only fetch failures bring their own code word; other errors, such as one from the
        // project opener, get "failed".
        bool fetchFailure = err->Is(ErrFetch);
        j.State = "failed";
        j.Error = fetchFailure ? err->AnswerText() : err->text();
        j.Code = fetchFailure ? err->Code() : "failed";
      } else {
        j.State = "done";
        j.Project = *project;
      }
      it->second.endedAt = t->now();
      cancel = it->second.cancel;
    }
  }
  if (cancel) cancel();  // releases the job's context
}

Result<FetchJob> Fetches::get(const std::string& id) {
  std::lock_guard<std::mutex> l(t_->mu);
  t_->forgetOldLocked();
  auto it = t_->jobs.find(id);
  if (it == t_->jobs.end()) return Fail(FetchError("No such fetch.", 404, "none"));
  return it->second.job;
}

void Fetches::cancel(const std::string& id) {
  CancelFunc cancel;
  {
    std::lock_guard<std::mutex> l(t_->mu);
    t_->forgetOldLocked();
    auto it = t_->jobs.find(id);
    if (it != t_->jobs.end() && !it->second.endedAt) cancel = it->second.cancel;
  }
  // Called after mu is released, since whatever cancelling sets off may need the lock. The record
  // is not touched here: run marks it failed once the fetch returns.
  if (cancel) cancel();
}

}  // namespace fw::fetch

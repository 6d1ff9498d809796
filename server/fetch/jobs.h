// Background fetches of films into the projects library, as the editor's "Get from GitHub" runs
// them: a job per address, asked for again and again for its progress, cancellable, and on success
// holding the project the fetched folder was opened as. Finished jobs are kept for a while.
//   fetch::Fetches jobs({.library = libraryRoot, .open = openAsProject, .keep = 10min});
//   auto job = jobs.start("https://github.com/ann/films/tree/main/intro");   // "running", "lookup"
//   auto now = jobs.get(job->ID);  jobs.cancel(job->ID);
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/error.h"
#include "fetch/fetch.h"
#include "library/project.h"

namespace fw::fetch {

// One job's record as the routes show it.
struct FetchJob {
  std::string ID;                 // 11 characters: 8 random bytes in unpadded base64url
  std::string URL;                // the address as given, trimmed
  std::string Label;              // "owner/repo / films / intro"
  std::string State = "running";  // then "done" or "failed"
  std::string Phase = "lookup";
  std::optional<int> Percent;
  std::int64_t Bytes = 0;
  std::optional<std::int64_t> Total;
  std::string Error;                        // when failed
  std::string Code;                         // when failed
  std::optional<library::Project> Project;  // when done
};

// The job's JSON: id, url, label, state, phase, percent, bytes, total, then error and code when
// failed, then project when there is one.
std::string FetchJobJSON(const FetchJob& job);

// What a job table needs; every function may be called from several tasks at once.
struct FetchSettings {
  // The folder fetched films land in, asked once when a job starts.
  std::function<std::filesystem::path()> library;
  // Opens a fetched folder as a listed project; called on the job's task.
  std::function<Result<library::Project>(const std::filesystem::path& folder)> open;
  // Passed to the fetch engine as Hosts, Git, RetryWait, Client, MaxBytes and Timeout.
  GithubHosts hosts;
  GitRunner git;
  std::chrono::milliseconds retryWait{0};
  std::shared_ptr<const httpclient::HttpClient> client;
  std::int64_t maxBytes = 0;
  std::chrono::milliseconds timeout{0};
  // How long a finished job stays readable.
  std::chrono::milliseconds keep{0};
  // The clock finished jobs are timed by; null: the steady clock.
  std::function<std::chrono::steady_clock::time_point()> now;
};

// The studio's table of fetch jobs. Jobs run on tasks of their own and outlive the request that
// started them (and this object: they hold the table's state).
class Fetches {
 public:
  explicit Fetches(FetchSettings s);

  // Starts a job for the address and gives a copy of its record ("running", "lookup"). Errors:
  // parseRepoURL's refusal (fetch failure 400 "url" or "host"); no job is made then.
  Result<FetchJob> start(std::string_view address);
  // A copy of the job's present record. Errors: fetch failure 404 "none" "No such fetch." for an id
  // never started or already forgotten.
  Result<FetchJob> get(const std::string& id);
  // Cancels the job when it runs (it then ends "failed", "Cancelled."); anything else is left.
  void cancel(const std::string& id);

 private:
  struct Entry {
    FetchJob job;
    CancelFunc cancel;
    std::optional<std::chrono::steady_clock::time_point> endedAt;
  };
  struct Table {
    FetchSettings s;
    std::mutex mu;  // guards jobs and every record in it
    std::map<std::string, Entry> jobs;
    std::chrono::steady_clock::time_point now() const;
    void forgetOldLocked();
  };
  static void run(const std::shared_ptr<Table>& t, const std::string& id, Context ctx, RepoSource src,
                  FetchOptions opts);
  std::shared_ptr<Table> t_;
};

}  // namespace fw::fetch

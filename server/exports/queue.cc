#include "exports/queue.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "base/encode.h"
#include "base/random.h"
#include "exports/kinds.h"
#include "exports/names.h"

namespace fw::exports {
namespace fs = std::filesystem;
using jsval::Value;

namespace {

std::int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string newID() { return RandomHex(6); }

std::string str(const std::string& s) { return jsval::Stringify(Value::NewString(s)); }
std::string num(double n) { return jsval::FormatNumber(n); }
template <class T>
std::string opt(const std::optional<T>& v, std::string (*f)(T)) {
  return v ? f(*v) : "null";
}
std::string strOf(std::string s) { return str(s); }
std::string intOf(std::int64_t n) { return std::to_string(n); }
std::string etaOf(std::int64_t n) { return num(static_cast<double>(n)); }

std::int64_t steadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// How a render's reports are paced: when its first frame was drawn and when the last change was made.
struct Pace {
  std::int64_t start = 0;
  std::optional<std::int64_t> last;
};

Error refused(const std::string& msg) { return Error(msg, ErrExport, 400); }

}  // namespace

std::string JobJSON(const Job& j) {
  std::string s =
      "{\"id\":" + str(j.ID) + ",\"project\":" + str(j.Project) + ",\"name\":" + str(j.Name) +
      ",\"label\":" + str(j.Label) + ",\"kind\":" + str(j.Kind) +
      ",\"ask\":" + (j.Ask.IsUndefined() ? "null" : jsval::Stringify(j.Ask)) +
      ",\"status\":" + str(j.Status) + ",\"progress\":" + num(j.Progress) +
      ",\"phase\":" + opt(j.Phase, strOf) + ",\"framesDone\":" + num(static_cast<double>(j.FramesDone)) +
      ",\"framesTotal\":" + num(static_cast<double>(j.FramesTotal)) + ",\"rate\":" + num(j.Rate) +
      ",\"etaMs\":" + opt(j.EtaMs, etaOf) + ",\"encoder\":" + opt(j.Encoder, strOf) + ",\"outputs\":[";
  for (std::size_t i = 0; i < j.Outputs.size(); ++i) s += (i ? "," : "") + str(j.Outputs[i]);
  s += "],\"bytes\":" + opt(j.Bytes, intOf) +
       ",\"alpha\":" + (j.Alpha ? (*j.Alpha ? "true" : "false") : "null") +
       ",\"at\":" + std::to_string(j.At) + ",\"startedAt\":" + opt(j.StartedAt, intOf) +
       ",\"finishedAt\":" + opt(j.FinishedAt, intOf);
  for (const auto& k : j.Added) {
    if (k == "out" && j.Out) s += ",\"out\":" + str(*j.Out);
    if (k == "error") s += ",\"error\":" + str(j.Error.value_or(""));
    if (k == "diskFull") s += std::string(",\"diskFull\":") + (j.DiskFull ? "true" : "false");
    if (k == "cancelling") s += std::string(",\"cancelling\":") + (j.Cancelling ? "true" : "false");
    if (k == "draftsRefused") s += ",\"draftsRefused\":" + str(j.DraftsRefused);
  }
  return s + "}";
}

void Job::mark(const std::string& key) {
  if (std::find(Added.begin(), Added.end(), key) == Added.end()) Added.push_back(key);
}
void Job::setOut(const std::string& path) {
  Out = path;
  mark("out");
}
void Job::setError(const std::string& text) {
  Error = text;
  mark("error");
}
void Job::setCancelling(bool on) {
  Cancelling = on;
  mark("cancelling");
}
void Job::setDiskFull(bool on) {
  DiskFull = on;
  mark("diskFull");
}
void Job::setDraftsRefused(const std::string& text) {
  DraftsRefused = text;
  mark("draftsRefused");
}

Queue::Queue(QueueDeps d) : d_(std::move(d)) {
  if (!d_.Run) d_.Run = RunKind;
}

Queue::~Queue() {
  StopAll();
  if (worker_.joinable()) worker_.join();
}

void Queue::changed(const Job& j) { pending_.push_back(j); }

void Queue::flush() {
  std::unique_lock<std::mutex> l(mu_);
  if (dispatching_) return;  // that caller hands this change on too
  dispatching_ = true;
  while (!pending_.empty()) {
    Job j = std::move(pending_.front());
    pending_.pop_front();
    l.unlock();
    try {
      if (d_.Changed) d_.Changed(j);
    } catch (...) {
      l.lock();
      dispatching_ = false;
      throw;
    }
    l.lock();
  }
  dispatching_ = false;
}

Result<Job> Queue::Start(const std::string& project, const std::string& name, const std::string& folder,
                         const Value& ask, const Value& outFolder) {
  auto checked = Checked(ask);
  if (!checked) return Fail(checked.error());
  if (auto no = NotBuilt(*checked)) return Fail(refused(*no));
  auto out = FolderOf(outFolder, d_.Home);
  if (!out) return Fail(out.error());
  auto j = std::make_shared<Job>();
  j->ID = newID();
  j->Project = project;
  j->Name = name.empty() ? "film" : name;
  if (Value l = ask.Get("label"); l.Kind() == jsval::kString) j->Label = l.Str();
  j->Kind = ask.Get("kind").Str();
  j->Ask = ask;
  j->At = nowMs();
  j->Folder = folder;
  j->OutFolder = *out;
  j->Parsed = std::make_shared<const Ask>(std::move(*checked));
  Job made;
  {
    std::lock_guard<std::mutex> l(mu_);
    if (stopped_) return Fail(refused("Studio is closing"));
    jobs_.push_back(j);
    changed(*j);
    made = *j;
    if (!running_) {
      if (worker_.joinable()) worker_.join();  // the last task has ended: running_ is false
      running_ = true;
      worker_ = std::thread([this] { work(); });
    }
  }
  flush();
  return made;
}

void Queue::work() {
  std::unique_lock<std::mutex> l(mu_);
  for (;;) {
    std::shared_ptr<Job> job;
    for (auto& j : jobs_)
      if (j->Status == "waiting") {
        job = j;
        break;
      }
    if (!job || stopped_) break;
    job->Status = "running";
    job->Phase = "preparing";
    job->StartedAt = nowMs();
    std::error_code ec;
    fs::create_directories(job->OutFolder, ec);
    changed(*job);
    auto [ctx, cancel] = Context::WithCancel(Context::Background());
    cancel_ = cancel;
    Job copy = *job;
    l.unlock();
    flush();
    // Leftovers of studios that ended mid-export; this process's own partials are kept.
    Sweep(copy.OutFolder, PartialLeftover());
    Sweep(fs::path(copy.Folder) / ".film" / "cache" / "export", ScratchLeftover());
    Status st = d_.Run(ctx, copy, sinkFor(job));
    bool cancelled = ctx.Done();
    cancel();
    l.lock();
    cancel_ = nullptr;
    std::optional<std::string> failed = finish(*job, st, cancelled);
    Job ended = *job;
    l.unlock();
    flush();
    if (failed && d_.Failed) d_.Failed(ended, *failed);
    l.lock();
  }
  running_ = false;
  idle_.notify_all();
}

Sink Queue::sinkFor(const std::shared_ptr<Job>& job) {
  Sink k;
  k.Folder = job->OutFolder;
  // Each report changes the job under the lock and hands the change on.
  auto with = [this, job](auto&& change) {
    {
      std::lock_guard<std::mutex> g(mu_);
      if (!change(*job)) return;
      changed(*job);
    }
    flush();
  };
  k.Frames = [with](std::int64_t done, std::int64_t total) {
    with([&](Job& j) {
      j.Phase = "rendering";
      j.FramesDone = done;
      j.FramesTotal = total;
      j.Progress = total > 0 ? std::min(0.99, static_cast<double>(done) / static_cast<double>(total)) : 0;
      return true;
    });
  };
  k.Rendered = [with, pace = std::make_shared<Pace>()](std::int64_t done, std::int64_t total, double weight) {
    with([&](Job& j) {
      std::int64_t now = steadyMs();
      if (done <= 1) pace->start = now;
      double rate = done > 1 ? static_cast<double>(done - 1) /
                                   std::max(0.001, static_cast<double>(now - pace->start) / 1000)
                             : 0;
      if (pace->last && now - *pace->last < 200 && done > 1 && done < total) return false;
      pace->last = now;
      j.Phase = done < total ? "rendering" : "finishing";
      j.FramesDone = done;
      j.FramesTotal = total;
      j.Rate = rate;
      if (rate > 0)
        j.EtaMs = static_cast<std::int64_t>(std::round(static_cast<double>(total - done) / rate * 1000));
      else
        j.EtaMs.reset();
      j.Progress =
          total > 0 ? std::floor(static_cast<double>(done) / static_cast<double>(total) * weight * 100) / 100
                    : 0;
      return true;
    });
  };
  k.Share = [with](double share) {
    with([&](Job& j) {
      j.Progress = std::clamp(share, 0.0, 0.99);
      return true;
    });
  };
  k.Phase = [with](const std::string& phase) {
    with([&](Job& j) {
      j.Phase = phase;
      return true;
    });
  };
  k.Encoder = [with](const std::string& encoder) {
    with([&](Job& j) {
      j.Encoder = encoder;
      return true;
    });
  };
  k.Outputs = [with](const std::vector<std::string>& outputs) {
    with([&](Job& j) {
      j.Outputs = outputs;
      if (outputs.empty())
        j.Out.reset();
      else
        j.setOut(outputs.front());
      return true;
    });
  };
  return k;
}

std::optional<std::string> Queue::finish(Job& j, const Status& st, bool cancelled) {
  j.Phase.reset();
  j.EtaMs.reset();
  j.FinishedAt = nowMs();
  std::error_code ec;
  if (st.has_value() && !cancelled) {
    j.Status = "done";
    j.Progress = 1;
    std::int64_t bytes = 0;
    for (const auto& o : j.Outputs) {
      auto n = fs::file_size(o, ec);
      if (!ec) bytes += static_cast<std::int64_t>(n);
    }
    j.Bytes = bytes;
    changed(j);
    return std::nullopt;
  }
  for (const auto& o : j.Outputs) fs::remove(o, ec);
  j.Outputs.clear();
  j.Out.reset();
  if (cancelled) {
    j.Status = "cancelled";
    changed(j);
    return std::nullopt;
  }
  j.Status = "failed";
  j.setError(st.error().text());
  if (exports::DiskFull(st.error())) j.setDiskFull(true);
  changed(j);
  return j.Error;
}

std::vector<Job> Queue::List(const std::string& project) {
  std::lock_guard<std::mutex> l(mu_);
  std::vector<Job> out;
  for (auto it = jobs_.rbegin(); it != jobs_.rend(); ++it)
    if ((*it)->Project == project) out.push_back(**it);
  return out;
}

bool Queue::Cancel(const std::string& id) {
  bool asked = false;
  {
    std::lock_guard<std::mutex> l(mu_);
    for (auto& j : jobs_) {
      if (j->ID != id) continue;
      if (j->Status == "waiting") {
        j->Status = "cancelled";
        j->FinishedAt = nowMs();
        changed(*j);
        asked = true;
      } else if (j->Status == "running" && cancel_ && !j->Cancelling) {
        j->setCancelling(true);
        j->EtaMs.reset();
        changed(*j);
        cancel_();
        asked = true;
      }
      break;
    }
  }
  flush();
  return asked;
}

bool Queue::Running(const std::string& project) {
  std::lock_guard<std::mutex> l(mu_);
  for (auto& j : jobs_)
    if (j->Project == project && (j->Status == "waiting" || j->Status == "running")) return true;
  return false;
}

bool Queue::Busy() {
  std::lock_guard<std::mutex> l(mu_);
  if (running_ || dispatching_ || !pending_.empty()) return true;
  for (auto& j : jobs_)
    if (j->Status == "waiting") return true;
  return false;
}

void Queue::StopAll() {
  std::unique_lock<std::mutex> l(mu_);
  stopped_ = true;
  for (auto& j : jobs_)
    if (j->Status == "waiting") {
      j->Status = "cancelled";
      j->FinishedAt = nowMs();
      changed(*j);
    }
  if (cancel_) cancel_();
  l.unlock();
  flush();
  l.lock();
  idle_.wait_for(l, std::chrono::seconds(8), [&] { return !running_; });
  bool ended = !running_;
  l.unlock();
  // A render that outlives the wait is waited for when the queue goes, since it still uses it.
  if (ended && worker_.joinable()) worker_.join();
}

}  // namespace fw::exports

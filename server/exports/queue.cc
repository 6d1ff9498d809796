#include "exports/queue.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <mutex>
#include <thread>

#include "base/encode.h"
#include "base/files.h"
#include "base/random.h"
#include "base/utf16.h"
#include "drafts/drafts.h"
#include "exports/kinds.h"
#include "exports/names.h"
#include "jsval/object.h"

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
Error cancelledError() { return Error("cancelled", ErrCancelled); }

// The bytes an output takes: a file's size, a folder's files together; 0 for what is gone.
std::int64_t bytesOf(const std::string& path) {
  std::error_code ec;
  auto st = fs::symlink_status(path, ec);
  if (ec) return 0;
  if (!fs::is_directory(st)) {
    auto n = fs::file_size(path, ec);
    return ec ? 0 : static_cast<std::int64_t>(n);
  }
  std::int64_t sum = 0;
  for (fs::recursive_directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code fe;
    if (it->is_regular_file(fe) && !it->is_symlink(fe)) {
      auto n = it->file_size(fe);
      if (!fe) sum += static_cast<std::int64_t>(n);
    }
  }
  return sum;
}

// The value written with the key list of the ask, as TwinKey compares asks.
void twinText(const Value& v, const std::vector<std::string>& keys, std::string& out) {
  if (v.Kind() == jsval::kObject) {
    out += '{';
    bool first = true;
    for (const auto& k : keys) {
      const Value* m = v.Member(k);
      if (!m || m->IsUndefined()) continue;
      if (!first) out += ',';
      first = false;
      out += str(k) + ":";
      twinText(*m, keys, out);
    }
    out += '}';
  } else if (v.Kind() == jsval::kArray) {
    out += '[';
    for (std::size_t i = 0; i < v.Len(); ++i) {
      if (i) out += ',';
      twinText(v.Index(static_cast<std::int64_t>(i)), keys, out);
    }
    out += ']';
  } else {
    out += v.IsUndefined() ? "null" : jsval::Stringify(v);
  }
}

}  // namespace

class Queue::Core : public std::enable_shared_from_this<Queue::Core> {
 public:
  explicit Core(QueueDeps d);
  Result<Job> Start(const std::string& project, const std::string& name, const std::string& folder,
                    const jsval::Value& ask, const jsval::Value& outFolder);
  Result<std::vector<Job>> StartAll(const std::string& project, const std::string& name,
                                    const std::string& folder, const jsval::Value& request);
  std::vector<Job> List(const std::string& project);
  Status Cancel(const std::string& id);
  bool Running(const std::string& project);
  bool Busy();
  void StopAll();
  // After StopAll: waits for the task when its run has ended, else lets it go on by itself.
  void release();
  Result<captions::ExportSubtitles> SubtitlesOf(const std::string& root);
  int Subtitles(const std::string& root);
  bool MayReadOutside(const std::string& root, const std::string& path) const;
  std::string DefaultFolder() const { return d_.Root(); }

 private:
  // One job's run: its cancellable context (made when it is queued) and the id of the earlier
  // job of its batch whose files it copies (empty for none).
  struct Work {
    Context ctx;
    CancelFunc cancel;
    std::string twin;
  };
  Result<std::shared_ptr<Job>> make(const std::string& project, const std::string& name,
                                    const std::string& folder, const jsval::Value& ask,
                                    const std::string& outFolder);
  void queue(const std::shared_ptr<Job>& j, std::string twin);  // under mu_
  void kick();                                                  // under mu_: starts the task when idle
  void work();
  // Without mu_: the job's files made (its kind, or its twin's copied); the run's error.
  Status perform(const std::shared_ptr<Job>& job, const Work& w);
  const RunFunc& runOf(const std::string& kind) const;  // the kind's own run, else Run
  Status cloneOf(const Context& ctx, const std::shared_ptr<Job>& job, const Job& twin, const Sink& sink);
  void changed(const Job& j);  // under mu_: keeps a copy for flush
  void flush();                // without mu_: hands the kept copies on, in order, one caller at a time
  // Without mu_: flush on the queue's or a drawing task, where a hearer that throws ends neither the
  // task nor the job it heard of; the next change finds the queue usable.
  void flushOnTask();
  void failed(const Job& j, const std::string& text);  // without mu_: tells Failed, unless gone_
  // Under mu_: the job's end recorded, its outputs' `bytes` when done; the failure's text when it
  // failed (for Failed, told after the lock is let go).
  std::optional<std::string> finish(Job& j, const Status& st, bool cancelled, std::int64_t bytes);
  Sink sinkFor(const std::shared_ptr<Job>& job);  // reports that take mu_, then flush

  QueueDeps d_;
  // Guards jobs_ (and every field of every job), work_, pending_, dispatching_, running_, stopped_,
  // stopBy_, gone_, hearing_ and worker_; never held while a change is handed on or a run works.
  std::mutex mu_;
  std::condition_variable idle_;
  std::deque<Job> pending_;                 // changes not handed on yet, oldest first
  bool dispatching_ = false;                // a caller of flush is handing pending_ on
  std::vector<std::shared_ptr<Job>> jobs_;  // in the order they came
  std::map<std::string, Work> work_;        // by job id, from queueing until its run ends
  bool running_ = false;
  bool stopped_ = false;
  std::chrono::steady_clock::time_point stopBy_;  // how long StopAll waits, set by its first call
  bool gone_ = false;                             // the queue itself went: its hearers are no longer called
  int hearing_ = 0;                               // calls into Changed or Failed under way
  std::thread worker_;
};

std::string JobJSON(const Job& j) {
  auto opt = [](const auto& v) { return v ? jsval::Field("", *v).V : Value::NewNull(); };
  Value outputs = Value::NewArray();
  for (const auto& o : j.Outputs) outputs.Append(Value::NewString(o));
  Value job = jsval::Object({{"id", j.ID},
                             {"project", j.Project},
                             {"name", j.Name},
                             {"label", j.Label},
                             {"kind", j.Kind},
                             {"ask", j.Ask.IsUndefined() ? Value::NewNull() : j.Ask},
                             {"status", j.Status},
                             {"progress", j.Progress},
                             {"phase", opt(j.Phase)},
                             {"framesDone", j.FramesDone},
                             {"framesTotal", j.FramesTotal},
                             {"rate", j.Rate},
                             {"etaMs", opt(j.EtaMs)},
                             {"encoder", opt(j.Encoder)},
                             {"outputs", outputs},
                             {"bytes", opt(j.Bytes)},
                             {"alpha", opt(j.Alpha)},
                             {"at", j.At},
                             {"startedAt", opt(j.StartedAt)},
                             {"finishedAt", opt(j.FinishedAt)}});
  // The keys a job gained after it began, in the order it gained them.
  for (const auto& k : j.Added) {
    if (k == "out" && j.Out) job.Set(k, Value::NewString(*j.Out));
    if (k == "error") job.Set(k, Value::NewString(j.Error.value_or("")));
    if (k == "diskFull") job.Set(k, Value::NewBool(j.DiskFull));
    if (k == "cancelling") job.Set(k, Value::NewBool(j.Cancelling));
    if (k == "draftsRefused") job.Set(k, Value::NewString(j.DraftsRefused));
  }
  return jsval::Stringify(job);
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

Queue::Core::Core(QueueDeps d) : d_(std::move(d)) {
  if (!d_.Run) d_.Run = RunKind;
  if (!d_.Root) d_.Root = [home = d_.UserHome] { return ExportsRoot("", "", home); };
  if (!d_.Copies) d_.Copies = std::make_shared<engine::CopyJobs>();
  if (!d_.Drafts)
    d_.Drafts = [env = drafts::HostDraftsEnv(d_.UserHome, std::nullopt)](const std::string& app) {
      return drafts::DraftsRoot(app, env);
    };
  if (!d_.Captions)
    d_.Captions = [tools = d_.Tools](const std::string& root) {
      return captions::SubtitlesForExport(tools, root);
    };
  // Scratch folders of studios that ended mid-export.
  std::error_code ec;
  SweepLeftovers(fs::temp_directory_path(ec), TempLeftover());
}

Queue::Queue(QueueDeps d) : c_(std::make_shared<Core>(std::move(d))) {}

Queue::~Queue() {
  c_->StopAll();
  c_->release();
}

Result<Job> Queue::Start(const std::string& project, const std::string& name, const std::string& folder,
                         const Value& ask, const Value& outFolder) {
  return c_->Start(project, name, folder, ask, outFolder);
}
Result<std::vector<Job>> Queue::StartAll(const std::string& project, const std::string& name,
                                         const std::string& folder, const Value& request) {
  return c_->StartAll(project, name, folder, request);
}
std::vector<Job> Queue::List(const std::string& project) { return c_->List(project); }
Status Queue::Cancel(const std::string& id) { return c_->Cancel(id); }
bool Queue::Running(const std::string& project) { return c_->Running(project); }
bool Queue::Busy() { return c_->Busy(); }
void Queue::StopAll() { c_->StopAll(); }
Result<captions::ExportSubtitles> Queue::SubtitlesOf(const std::string& root) {
  return c_->SubtitlesOf(root);
}
int Queue::Subtitles(const std::string& root) { return c_->Subtitles(root); }
bool Queue::MayReadOutside(const std::string& root, const std::string& path) const {
  return c_->MayReadOutside(root, path);
}
std::string Queue::DefaultFolder() const { return c_->DefaultFolder(); }

std::string TwinKey(const Value& ask) {
  std::vector<std::string> keys;
  if (ask.Kind() == jsval::kObject)
    for (const auto& k : ask.Keys())
      if (k != "preset" && k != "label") keys.push_back(k);
  std::sort(keys.begin(), keys.end());
  std::string out;
  twinText(ask, keys, out);
  return out;
}

void Queue::Core::changed(const Job& j) { pending_.push_back(j); }

void Queue::Core::flushOnTask() {
  try {
    flush();
  } catch (...) {
  }
}

void Queue::Core::flush() {
  std::unique_lock<std::mutex> l(mu_);
  if (dispatching_) return;  // that caller hands this change on too
  dispatching_ = true;
  while (!pending_.empty() && !gone_) {
    Job j = std::move(pending_.front());
    pending_.pop_front();
    ++hearing_;
    l.unlock();
    try {
      if (d_.Changed) d_.Changed(j);
    } catch (...) {
      l.lock();
      --hearing_;
      dispatching_ = false;
      idle_.notify_all();
      throw;
    }
    l.lock();
    --hearing_;
  }
  if (gone_) pending_.clear();
  dispatching_ = false;
  idle_.notify_all();
}

void Queue::Core::failed(const Job& j, const std::string& text) {
  {
    std::lock_guard<std::mutex> g(mu_);
    if (gone_ || !d_.Failed) return;
    ++hearing_;
  }
  struct Heard {
    Core* c;
    ~Heard() {
      std::lock_guard<std::mutex> g(c->mu_);
      --c->hearing_;
      c->idle_.notify_all();
    }
  } heard{this};
  d_.Failed(j, text);
}

Result<std::shared_ptr<Job>> Queue::Core::make(const std::string& project, const std::string& name,
                                               const std::string& folder, const Value& ask,
                                               const std::string& outFolder) {
  auto checked = Checked(ask);
  if (!checked) return Fail(checked.error());
  if (auto no = NotBuilt(*checked); no && !d_.Kinds.contains(checked->Kind)) return Fail(refused(*no));
  auto j = std::make_shared<Job>();
  j->Project = project;
  j->Name = name.empty() ? "film" : name;
  if (Value l = ask.Get("label"); l.Kind() == jsval::kString) j->Label = l.Str();
  j->Kind = ask.Get("kind").Str();
  j->Ask = ask;
  j->Folder = folder;
  j->OutFolder = outFolder;
  j->Parsed = std::make_shared<const Ask>(std::move(*checked));
  return j;
}

void Queue::Core::queue(const std::shared_ptr<Job>& j, std::string twin) {
  j->ID = newID();
  j->At = nowMs();
  jobs_.push_back(j);
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  work_[j->ID] = Work{ctx, cancel, std::move(twin)};
  changed(*j);
}

void Queue::Core::kick() {
  if (running_ || stopped_) return;
  if (worker_.joinable()) worker_.join();  // the last task has ended: running_ is false
  running_ = true;
  // The task keeps the queue's state while it runs, should the queue go first.
  worker_ = std::thread([self = shared_from_this()] { self->work(); });
}

Result<Job> Queue::Core::Start(const std::string& project, const std::string& name, const std::string& folder,
                               const Value& ask, const Value& outFolder) {
  auto j = make(project, name, folder, ask, "");
  if (!j) return Fail(j.error());
  auto out = FolderOf(outFolder, d_.UserHome, d_.Root());
  if (!out) return Fail(out.error());
  (*j)->OutFolder = *out;
  Job made;
  {
    std::lock_guard<std::mutex> l(mu_);
    if (stopped_) return Fail(refused("Studio is closing"));
    queue(*j, "");
    made = **j;
    kick();
  }
  flush();
  return made;
}

Result<std::vector<Job>> Queue::Core::StartAll(const std::string& project, const std::string& name,
                                               const std::string& folder, const Value& request) {
  Value items = request.Kind() == jsval::kObject ? request.Get("jobs") : Value();
  if (items.Kind() != jsval::kArray || items.Len() < 1 || items.Len() > 2400)
    return Fail(refused(kBatchRefusal));
  std::vector<std::shared_ptr<Job>> batch;
  for (std::size_t i = 0; i < items.Len(); ++i) {
    auto j = make(project, name, folder, items.Index(static_cast<std::int64_t>(i)), "");
    if (!j) return Fail(j.error());
    batch.push_back(std::move(*j));
  }
  auto out = FolderOf(request.Get("folder"), d_.UserHome, d_.Root());
  if (!out) return Fail(out.error());
  std::vector<Job> made;
  {
    std::lock_guard<std::mutex> l(mu_);
    if (stopped_) return Fail(refused("Studio is closing"));
    std::map<std::string, std::string> twins;  // twin key -> the first job of its group
    for (auto& j : batch) {
      j->OutFolder = *out;
      std::string key, twin;
      if (j->Kind == "video" || j->Kind == "gif") {
        key = TwinKey(j->Ask);
        if (auto it = twins.find(key); it != twins.end()) twin = it->second;
      }
      queue(j, twin);
      if (!key.empty() && twin.empty()) twins[key] = j->ID;
      made.push_back(*j);
    }
    kick();
  }
  flush();
  return made;
}

void Queue::Core::work() {
  std::unique_lock<std::mutex> l(mu_);
  for (;;) {
    if (stopped_) break;
    std::shared_ptr<Job> job;
    Work w;
    for (auto& j : jobs_)
      if (auto it = work_.find(j->ID); j->Status == "waiting" && it != work_.end()) {
        job = j;
        w = it->second;
        break;
      }
    if (!job) break;
    l.unlock();
    Status st = perform(job, w);
    bool cancelled = w.ctx.Done();
    std::int64_t bytes = 0;
    l.lock();
    std::vector<std::string> outputs = job->Outputs;
    l.unlock();
    // Files are removed and measured without the lock: a slow disk holds up no route.
    std::error_code ec;
    if (!st || cancelled)
      for (const auto& o : outputs) fs::remove_all(o, ec);
    else
      for (const auto& o : outputs) bytes += bytesOf(o);
    l.lock();
    std::optional<std::string> failed = finish(*job, st, cancelled, bytes);
    Job ended = *job;
    l.unlock();
    flushOnTask();
    if (failed) this->failed(ended, *failed);
    l.lock();
    work_.erase(job->ID);
    w.cancel();
  }
  running_ = false;
  idle_.notify_all();
}

Status Queue::Core::perform(const std::shared_ptr<Job>& job, const Work& w) {
  try {
    if (w.ctx.Done()) return Fail(cancelledError());
    std::error_code ec;
    fs::create_directories(job->OutFolder, ec);
    if (ec || !fs::is_directory(job->OutFolder, ec))
      return Fail(Error("export: " + job->OutFolder + ": " + (ec ? ec.message() : "not a folder")));
    // Leftovers of studios that ended mid-export; this process's own are kept.
    fs::path cache = fs::path(job->Folder) / ".film" / "cache";
    SweepLeftovers(job->OutFolder, PartialLeftover());
    SweepLeftovers(cache / "export", ScratchLeftover());
    SweepLeftovers(cache / "render", RenderPartsLeftover());
    SweepLeftovers(cache / "seek", SeekLeftover());
    SweepLeftovers(fs::temp_directory_path(ec), TempLeftover());
    Sink sink = sinkFor(job);
    std::optional<Job> twin;
    {
      std::lock_guard<std::mutex> g(mu_);
      job->Status = "running";
      job->Phase = "preparing";
      job->StartedAt = nowMs();
      changed(*job);
      for (auto& j : jobs_)
        if (!w.twin.empty() && j->ID == w.twin && j->Status == "done" && !j->Outputs.empty()) twin = *j;
    }
    flushOnTask();
    Status st = twin ? cloneOf(w.ctx, job, *twin, sink) : runOf(job->Kind)(w.ctx, *job, sink);
    if (!st) return st;
    if (w.ctx.Done()) return Fail(cancelledError());
    return {};
  } catch (const std::exception& e) {
    return Fail(Error(e.what()));
  } catch (...) {
    return Fail(Error("export: the export stopped on an unknown exception"));
  }
}

const RunFunc& Queue::Core::runOf(const std::string& kind) const {
  auto it = d_.Kinds.find(kind);
  return it == d_.Kinds.end() ? d_.Run : it->second;
}

Status Queue::Core::cloneOf(const Context& ctx, const std::shared_ptr<Job>& job, const Job& twin,
                            const Sink& sink) {
  const std::string first = twin.Outputs.front(), ext = Extname(first);
  auto free = FreeFile(job->OutFolder, BaseName(job->Name, *job->Parsed), ext);
  if (!free) return Fail(free.error());
  const fs::path dest = *free;
  std::string stem = dest.string().substr(0, dest.string().size() - ext.size());
  std::vector<std::string> list;
  for (const auto& o : twin.Outputs) {
    // A sidecar keeps what followed the main file's stem: "Film.srt" beside "Film.mp4".
    std::string target = o == first ? dest.string() : stem + o.substr(first.size() - ext.size());
    if (ctx.Done()) return Fail(cancelledError());  // a copy of a long film is no instant either
    list.push_back(target);
    sink.Outputs(list);
    if (auto st = CopyFile(o, target); !st) return st;
  }
  {
    std::lock_guard<std::mutex> g(mu_);
    job->Encoder = twin.Encoder;
    job->Alpha = twin.Alpha;
    changed(*job);
  }
  flushOnTask();
  return {};
}

Sink Queue::Core::sinkFor(const std::shared_ptr<Job>& job) {
  Sink k;
  k.Folder = job->OutFolder;
  k.Subtitles = [this, root = job->Folder] { return SubtitlesOf(root); };
  k.Captions = [this, root = job->Folder] { return d_.Captions(root); };
  k.Outside = [this, root = job->Folder](const std::string& path) { return MayReadOutside(root, path); };
  // Each report changes the job under the lock and hands the change on.
  auto with = [this, job](auto&& change) {
    {
      std::lock_guard<std::mutex> g(mu_);
      if (!change(*job)) return;
      changed(*job);
    }
    flushOnTask();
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
  k.Step = [with](const std::string& phase, double share) {
    with([&](Job& j) {
      j.Phase = phase;
      j.Progress = std::clamp(share, 0.0, 0.99);
      return true;
    });
  };
  k.StepRated = [with](const std::string& phase, double share, double rate) {
    with([&](Job& j) {
      j.Phase = phase;
      j.Progress = std::clamp(share, 0.0, 0.99);
      j.Rate = rate;
      return true;
    });
  };
  k.Phase = [with](const std::string& phase) {
    with([&](Job& j) {
      j.Phase = phase;
      return true;
    });
  };
  k.Drafts = d_.Drafts;
  k.ClipFilm = d_.ClipFilm;
  k.Copies = d_.Copies;
  k.Tools = d_.Tools;
  k.DraftsRefused = [with](const std::string& path) {
    with([&](Job& j) {
      j.setDraftsRefused(path);
      return true;
    });
  };
  k.Alpha = [with](std::optional<bool> alpha) {
    with([&](Job& j) {
      j.Alpha = alpha;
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

std::optional<std::string> Queue::Core::finish(Job& j, const Status& st, bool cancelled, std::int64_t bytes) {
  // A job cancelled while it was being picked up ended then.
  if (j.Status == "cancelled" || j.Status == "done" || j.Status == "failed") return std::nullopt;
  j.Phase.reset();
  j.EtaMs.reset();
  j.FinishedAt = nowMs();
  if (st.has_value() && !cancelled) {
    j.Status = "done";
    j.Progress = 1;
    j.Bytes = bytes;
    changed(j);
    return std::nullopt;
  }
  j.Outputs.clear();
  j.Out.reset();
  j.mark("out");
  if (cancelled) {
    j.Status = "cancelled";
    changed(j);
    return std::nullopt;
  }
  j.Status = "failed";
  const bool full = exports::DiskFull(st.error());
  j.setError(full ? kDiskFullText : st.error().text());
  if (full) j.setDiskFull(true);
  changed(j);
  return st.error().text();
}

std::vector<Job> Queue::Core::List(const std::string& project) {
  std::lock_guard<std::mutex> l(mu_);
  std::vector<Job> out;
  for (auto it = jobs_.rbegin(); it != jobs_.rend(); ++it)
    if ((*it)->Project == project) out.push_back(**it);
  return out;
}

Status Queue::Core::Cancel(const std::string& id) {
  {
    std::lock_guard<std::mutex> l(mu_);
    auto it = std::ranges::find_if(jobs_, [&](const auto& j) { return j->ID == id; });
    if (it == jobs_.end()) return Fail(Error("no such export", ErrExport, 404));
    Job& j = **it;
    auto w = work_.find(id);
    if (j.Status == "waiting") {
      if (w != work_.end()) {
        w->second.cancel();
        work_.erase(w);
      }
      j.Status = "cancelled";
      j.FinishedAt = nowMs();
      changed(j);
    } else if (j.Status == "running" && w != work_.end() && !w->second.ctx.Done()) {
      j.setCancelling(true);
      j.EtaMs.reset();
      changed(j);
      w->second.cancel();
    }
  }
  flush();
  return {};
}

bool Queue::Core::Running(const std::string& project) {
  std::lock_guard<std::mutex> l(mu_);
  for (auto& j : jobs_)
    if (j->Project == project && (j->Status == "waiting" || j->Status == "running")) return true;
  return false;
}

bool Queue::Core::Busy() {
  std::lock_guard<std::mutex> l(mu_);
  if (running_ || dispatching_ || !pending_.empty() || !work_.empty()) return true;
  for (auto& j : jobs_)
    if (j->Status == "waiting") return true;
  return false;
}

void Queue::Core::StopAll() {
  std::unique_lock<std::mutex> l(mu_);
  if (!stopped_) stopBy_ = std::chrono::steady_clock::now() + std::chrono::seconds(8);
  stopped_ = true;
  for (auto& j : jobs_)
    if (j->Status == "waiting") {
      if (auto w = work_.find(j->ID); w != work_.end()) {
        w->second.cancel();
        work_.erase(w);
      }
      j->Status = "cancelled";
      j->FinishedAt = nowMs();
      changed(*j);
    }
  for (auto& [id, w] : work_) w.cancel();
  l.unlock();
  flush();
  l.lock();
  idle_.wait_until(l, stopBy_, [&] { return !running_; });
}

void Queue::Core::release() {
  std::thread t;
  {
    std::unique_lock<std::mutex> l(mu_);
    // The hearers are the studio's, which may go right after the queue: none is called from now on,
    // and one under way is waited for.
    gone_ = true;
    idle_.wait(l, [&] { return hearing_ == 0; });
    t = std::move(worker_);
    // A run that outlived the wait ends by itself; its task lets go of the state last.
    if (running_ && t.joinable()) t.detach();
  }
  if (t.joinable()) t.join();
}

Result<captions::ExportSubtitles> Queue::Core::SubtitlesOf(const std::string& root) {
  auto subs = d_.Captions(root);
  if (!subs) return Fail(subs.error());
  std::vector<captions::Cue> kept;
  for (auto& c : captions::SubtitleShown(subs->Cues, subs->Style))
    if (c.DurMs > 0 && !JSBlank(c.Text)) kept.push_back(std::move(c));
  subs->Cues = std::move(kept);
  return subs;
}

bool Queue::Core::MayReadOutside(const std::string& root, const std::string& path) const {
  return d_.Outside && d_.Outside(root, path);
}

int Queue::Core::Subtitles(const std::string& root) {
  auto subs = SubtitlesOf(root);
  return subs ? static_cast<int>(subs->Cues.size()) : 0;
}

}  // namespace fw::exports

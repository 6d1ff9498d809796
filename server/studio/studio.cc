/*
 * Builds a running studio in Start and takes it down in Close. Start refuses beside a live studio,
 * gets the launch key, binds the editor port, starts the film origin, wires the services into one
 * EditorDeps and only then serves; run.json comes last. The watchers and the routes share one
 * write pipeline and one log. When a later step fails, the half-built studio is released and its
 * destructor runs Close.
 */
#include "studio/studio.h"

#include <unistd.h>

#include "base/files.h"
#include "base/format.h"
#include "filmwrite/filmwrite.h"
#include "history/stores.h"
#include "problems/problems.h"
#include "route/wire.h"
#include "runinfo/runinfo.h"
#include "studio/internal.h"

namespace fw::studio {
using route::Ctx;
using route::HttpServer;
using routehost::Event;
namespace fs = std::filesystem;

// After an explicit Close this does nothing more, since the body runs once; a destructor cannot
// return the error, so it is dropped.
Studio::~Studio() { (void)Close(); }

namespace {

// The kept-note hooks the caller did not bring, from the studio's own person-edit store.
KeptDeps keptOfStore(KeptDeps kept, const std::shared_ptr<filmwrite::Pipeline>& writes) {
  // Each hook filled in here holds the pipeline by shared_ptr, so the store it asks lives as long
  // as the hook.
  if (!kept.NoteFor)
    kept.NoteFor = [writes](const std::string& folder, const std::string& agent) -> std::optional<KeptNote> {
      auto note = writes->edits().NoteFor(folder, agent);
      if (!note) return std::nullopt;
      return KeptNote{note->ID, note->Line};
    };
  if (!kept.NoteSaid)
    kept.NoteSaid = [writes](const std::string& id) { return writes->edits().NoteSaid(id); };
  if (!kept.MadeFrom)
    kept.MadeFrom = [writes](const std::string& folder, const std::string& rev, const std::string& from) {
      writes->edits().FilmMadeFrom(folder, rev, from);
    };
  return kept;
}

}  // namespace

Result<std::unique_ptr<Studio>> Start(const StartOptions& opts) {
  std::shared_ptr<const library::Library> lib =
      opts.Library ? opts.Library : std::make_shared<const library::Library>(library::FromDirs({}));
  const fs::path home = lib->deps().Data;
  // Asked before a key is fetched or a port bound, so a refused start leaves the live studio
  // undisturbed.
  if (opts.Advertise) {
    runinfo::RunInfo live;
    if (runinfo::RunningIn(home, &live)) return Fail(Errorf("%w: %s", Error(ErrAlreadyRunning), live.Origin));
  }
  problems::Log log = opts.Log ? *opts.Log : problems::StudioLog(home, lib->deps().HomeEnv.string());
  std::shared_ptr<history::Stores> stores =
      opts.History ? opts.History : std::make_shared<history::Stores>(opts.Tools.Git);
  auto writes = std::make_shared<filmwrite::Pipeline>(filmwrite::PipelineDeps{
      .Log = log, .History = stores, .MergeWait = opts.Watch.Merge, .SettlesAgentWrites = true});
  // An empty data folder ends the start with an error, as the launch key is looked up in that
  // folder.
  auto key =
      home.empty() ? Result<std::string>(Fail(std::string(runinfo::kNoDataFolder))) : runinfo::KeyIn(home);
  if (!key) return Fail(Errorf("studio: launch key: %w", key.error()));
  // The problem log entries of this studio and of its library hide this key by value from here on,
  // whatever form it is written in; the diagnostics are handed it with the routes.
  log.HideKey(*key);
  lib->deps().Log.HideKey(*key);
  // Checked before the cast to 16 bits, where 65536 would wrap to 0 and mean any free port.
  if (opts.Port < 0 || opts.Port > 65535) return Fail(Sprintf("studio: port %d out of range", opts.Port));
  // Every connection and socket holds a descriptor; the usual soft limit of 1,024 would let idle
  // connections use them all up. A limit that cannot be raised is left as it is.
  (void)httpserve::RaiseOpenFileLimit();
  auto srv = HttpServer::Listen(static_cast<std::uint16_t>(opts.Port));
  if (!srv) return Fail(Errorf("studio: 编辑器源监听失败: %w", srv.error()));

  std::unique_ptr<Studio> s(new Studio());
  s->srv_ = std::move(*srv);
  // Read back from the server, since a requested 0 becomes a real port only on listening.
  s->Port = s->srv_->Port();
  s->Origin = "http://127.0.0.1:" + std::to_string(s->Port);
  s->Key = *key;
  s->writes_ = writes;
  s->watchers_ = std::make_unique<Watchers>(log, writes, opts.Watch);
  s->state_ = std::make_unique<EditorState>();
  s->advertise_ = opts.Advertise;
  s->home_ = home;

  std::string origin = s->Origin;
  std::uint16_t boundPort = static_cast<std::uint16_t>(s->Port);
  // With a fixed port the film origin asks for the next one, so 4747 gives 4748; with 0 it asks
  // for any free one.
  auto pages = filmorigin::StartPages(
      opts.Port != 0 ? static_cast<std::uint16_t>(s->Port + 1) : 0, [origin] { return origin; }, s->Key,
      [lib] { return lib->ListProjects(); }, home, filmorigin::PageHooks{.Ffprobe = opts.Tools.Ffprobe});
  // The destructor still runs Close after this; it then finds no server or pages, and with
  // advertise_ false it leaves run.json alone.
  if (!pages) {
    s->srv_->Shutdown(std::chrono::milliseconds(0));
    s->state_->Close();
    s->watchers_->CloseAll();
    s->advertise_ = false;
    s->srv_.reset();
    return Fail(pages.error());
  }
  s->pages_ = std::move(*pages);
  s->FilmOrigin = s->pages_->Origin();
  // Outside agents turning busy or idle are told to the project's watchers as agent events.
  Watchers* watchers = s->watchers_.get();
  // The callback's raw watchers pointer stays valid because agents_ is declared after watchers_
  // and so is destroyed first.
  s->agents_ = std::make_unique<ExternalAgents>(
      std::chrono::seconds(10), [watchers](const std::string& key, bool busy, const std::string& name) {
        Event e;
        e.type = "agent";
        e.agent = jsval::Value::NewObject();
        e.agent.Set("busy", jsval::Value::NewBool(busy));
        e.agent.Set("kind", jsval::Value::NewString("external"));
        e.agent.Set("name", jsval::Value::NewString(name));
        watchers->Emit(key, e);
      });
  s->opens_ = std::make_unique<OpenKeys>();

  // The raw pointers lend out services the studio owns. The destructor runs Close, which shuts the
  // server down, before any of those members is freed.
  EditorDeps deps;
  deps.Key = s->Key;
  deps.Origin = [origin] { return origin; };
  deps.Port = [boundPort] { return boundPort; };
  deps.Pages = s->pages_.get();
  deps.Watchers = s->watchers_.get();
  deps.State = s->state_.get();
  deps.EditorDir = opts.EditorDir;
  deps.NoFramed = opts.NoFramed;
  deps.Agents = s->agents_.get();
  deps.Opens = s->opens_.get();
  deps.Routes = opts.Routes;
  deps.Kept = keptOfStore(opts.Kept, writes);
  deps.PageFrame = opts.PageFrame;
  deps.Fetch = opts.Fetch;
  deps.ExportRunning = opts.ExportRunning;
  deps.Log = log;
  deps.Writes = writes;
  deps.Library = lib;
  deps.Git = stores->Git();
  deps.Desktop = opts.Desktop;
  s->editor_ = std::make_shared<Editor>(std::move(deps));
  s->router_ = newEditor(s->editor_);
  auto router = s->router_;
  // Serving starts once the services the routes use are in place. The handler holds the router,
  // not the studio.
  s->srv_->Serve([router](Ctx& c) { router->Serve(c); },
                 route::ServerLimits{std::chrono::seconds(10), std::chrono::seconds(120)});

  // Written last, so a program that finds run.json finds an origin already serving. If the write
  // fails, the whole studio is closed again.
  if (opts.Advertise) {
    runinfo::RunInfo info{.PID = ::getpid(), .Origin = s->Origin, .FilmOrigin = s->FilmOrigin, .Key = s->Key};
    runinfo::recordedDeps(opts.Tools, &info.Chromium, &info.FFmpegDir);
    std::error_code ec;
    fs::create_directories(home, ec);
    // A failed mkdir skips the write and supplies the error. Mode 0600 keeps the file, which holds
    // the key, to its owner.
    Status w = ec ? Status(Fail(Sprintf("mkdir %s: %s", home.string(), ec.message())))
                  : WriteFileAtomic(runinfo::runFile(home), runinfo::RunJSON(info), 0600);
    if (!w) {
      s->advertise_ = false;
      (void)s->Close();
      return Fail(Errorf("studio: 写 run.json: %w", w.error()));
    }
  }
  return s;
}

void Studio::Unadvertise() {
  std::call_once(unadvertised_, [this] {
    if (!advertise_) return;
    runinfo::RunInfo r;
    // Another studio may have replaced run.json since; a different process id or origin means the
    // file is no longer this studio's to remove.
    if (runinfo::advertised(home_, &r) && r.PID == ::getpid() && r.Origin == Origin) {
      std::error_code ec;
      fs::remove(runinfo::runFile(home_), ec);
      if (ec && ec != std::errc::no_such_file_or_directory)
        unadvertiseErr_ = Error(Sprintf("studio: %s", ec.message()));
    }
  });
}

Status Studio::Close() {
  // A second caller on another thread waits here until the first has finished, so closeErr_ is
  // settled when it is read below.
  std::call_once(once_, [this] {
    Unadvertise();
    closeErr_ = unadvertiseErr_;
    // The outside agents stop sending and the editor-wide sockets close before the server shuts down,
    // so its wait for open connections does not wait on them.
    if (agents_) agents_->Close();
    if (state_) state_->Close();
    if (srv_) srv_->Shutdown(std::chrono::milliseconds(2000));
    // Requests reach the watchers through the editor's deps, so the watchers close after the
    // server.
    if (watchers_) watchers_->CloseAll();
    if (pages_) {
      Status p = pages_->Close();
      // The first error wins: a failed removal of run.json is reported ahead of a failure of the
      // pages.
      if (!p && !closeErr_) closeErr_ = p.error();
    }
  });
  if (closeErr_) return Fail(*closeErr_);
  return {};
}

}  // namespace fw::studio

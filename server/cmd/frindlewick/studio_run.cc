#include <unistd.h>

#include <cstdlib>

#include "agentroutes/routes.h"
#include "base/format.h"
#include "base/process.h"
#include "captionroutes/routes.h"
#include "cmd/frindlewick/cli.h"
#include "cmd/frindlewick/commands.h"
#include "cmd/frindlewick/internal.h"
#include "desktopapp/routes.h"
#include "diagnostics/routes.h"
#include "drafts/drafts.h"
#include "engine/doctor.h"
#include "engine/seekable.h"
#include "examples/routes.h"
#include "exports/routes.h"
#include "fetch/git.h"
#include "ffmpeg/encoders.h"
#include "fonts/routes.h"
#include "gen/routes.h"
#include "historyroutes/routes.h"
#include "home/routes.h"
#include "library/library.h"
#include "mcpserver/server.h"
#include "media/routes.h"
#include "medialinks/medialinks.h"
#include "nle/clipfilm.h"
#include "nle/export.h"
#include "platform/desktop.h"
#include "problems/log.h"
#include "projectfiles/routes.h"
#include "route/web.h"
#include "runinfo/runinfo.h"
#include "saved/routes.h"
#include "skilladd/routes.h"
#include "skilladd/staging.h"
#include "skills/routes.h"
#include "studio/studio.h"
#include "update/routes.h"

extern char** environ;

namespace fw::cli {

namespace {

class Running : public RunningStudio {
 public:
  Running(std::unique_ptr<studio::Studio> s, std::shared_ptr<historyroutes::HistoryService> h,
          std::shared_ptr<media::PageFrames> frames, std::shared_ptr<media::Media> m,
          std::shared_ptr<media::Proxies> px, std::shared_ptr<exports::Queue> q)
      : s_(std::move(s)),
        history_(std::move(h)),
        frames_(std::move(frames)),
        media_(std::move(m)),
        proxies_(std::move(px)),
        exports_(std::move(q)) {}
  // The app card, written once the studio serves; removed first at close.
  void setCard(std::shared_ptr<home::AppsCard> card) { card_ = std::move(card); }
  void setAssistant(std::shared_ptr<agentroutes::Assistant> a) { assistant_ = std::move(a); }
  // The spend questions, settled as timed out once the exports have stopped.
  void setSpends(std::shared_ptr<gen::Spending> spends) { spends_ = std::move(spends); }
  ~Running() override { history_->StopAutos(); }
  std::string Origin() const override { return s_->Origin; }
  std::string FilmOrigin() const override { return s_->FilmOrigin; }
  std::string Key() const override { return s_->Key; }
  // The automatic versions stop before the studio's server; running history calls are waited for
  // after it, then the previews go, then the media work (preview renders) ends.
  Status Close() override {
    // run.json and the card go first: no program or sibling should find a studio that is closing.
    s_->Unadvertise();
    if (card_) card_->remove();
    // Turns end before the automatic versions stop, so a turn's last change still gets its version.
    if (assistant_) assistant_->Close();
    history_->StopAutos();
    exports_->StopAll();
    if (spends_) spends_->Asks().Stop();
    // The drawing browser goes first: closing the server waits for its requests, and a request
    // queued behind drawings of pages that never get ready would hold it for their whole time limits.
    frames_->Close();
    Status st = s_->Close();
    history_->Close();
    proxies_->Close();
    media_->Close();
    return st;
  }

 private:
  std::unique_ptr<studio::Studio> s_;
  std::shared_ptr<historyroutes::HistoryService> history_;
  std::shared_ptr<media::PageFrames> frames_;  // the drawing browser of page pictures and posters
  std::shared_ptr<media::Media> media_;        // its preview renders end with the studio
  std::shared_ptr<media::Proxies> proxies_;
  std::shared_ptr<exports::Queue> exports_;
  std::shared_ptr<home::AppsCard> card_;  // null without --apps-card
  std::shared_ptr<agentroutes::Assistant> assistant_;
  std::shared_ptr<gen::Spending> spends_;
};

std::string envText(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// The names of the studio's environment variables (entries without "=" or beginning with one are
// no variables).
std::vector<std::string> envNames() {
  std::vector<std::string> names;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    std::size_t eq = entry.find('=');
    if (eq != std::string_view::npos && eq > 0) names.emplace_back(entry.substr(0, eq));
  }
  return names;
}

// The update, desktop download and diagnostics routes, with what they take of the environment read
// here once.
void addServiceRoutes(studio::StartOptions& opts, const std::shared_ptr<exports::Queue>& queue,
                      const std::shared_ptr<gen::Spending>& spends,
                      const std::shared_ptr<const library::Library>& lib, const runinfo::Dirs& dirs,
                      const ToolPaths& tools, const std::shared_ptr<const home::Client>& account) {
  const std::filesystem::path data = lib->deps().Data;
  const platform::Desktop desktop = opts.Desktop;
  update::Settings env{.URL = envText("FRINDLEWICK_UPDATE_URL"),
                       .Command = envText("FRINDLEWICK_UPDATE_COMMAND"),
                       .NoCheck = envText("FRINDLEWICK_NO_UPDATE_CHECK")};
  auto updates = std::make_shared<update::Updates>(
      update::UpdateDeps{.Data = data,
                         .Env = env,
                         .Version = std::string(kVersion),
                         .ExportBusy = [queue] { return queue->Busy(); },
                         .MediaMaking = [spends] { return spends->Making(); }});
  desktopapp::RouteDeps desk{
      .DownloadBase = envText("FRINDLEWICK_DESKTOP_URL"),
      .Homepage = envText("FRINDLEWICK_HOMEPAGE"),
      .OpenURL = [desktop](const std::string& url) { platform::OpenURL(desktop, url); }};
  auto encoders = std::make_shared<ffmpeg::EncoderCache>(tools);
  diagnostics::DiagnosticsDeps facts{
      .Data = data,
      .UserHome = lib->deps().HomeEnv,
      .Secrets =
          [account] {
            auto s = account->storedSession();
            return s ? std::vector<std::string>{s->Token, s->Phone} : std::vector<std::string>{};
          },
      .Version = std::string(kVersion),
      .EnvNames = envNames(),
      .TermProgram = envText("TERM_PROGRAM"),
      .AppLogs = envText("FRINDLEWICK_APP_LOGS"),
      .UpdateSource = update::SourceURL(env),
      .ExportsRoot = [queue] { return std::filesystem::path(queue->DefaultFolder()); },
      .LibraryRoot = [lib] { return lib->LibraryRoot(); },
      .Checks = [probes = engine::MachineProbes(tools, dirs.XdgCacheHome,
                                                dirs.HomeVar)] { return engine::DoctorChecks(probes); },
      .Tools = tools,
      .Encoders = [encoders] { return encoders->Get(); },
      .Reveal = [desktop](const std::filesystem::path& p) { platform::RevealItem(desktop, p); },
  };
  opts.Routes.push_back([updates, desk, facts](route::Router::Group& api, const routehost::RouteHost& h) {
    update::AddRoutes(api, {.Service = updates});
    desktopapp::AddRoutes(api, desk);
    // The diagnostics hide the studio's launch key.
    diagnostics::DiagnosticsDeps keyed = facts;
    keyed.Key = h.Key;
    diagnostics::AddRoutes(api, {.Facts = keyed, .Origin = h.Origin});
  });
}

// The studio's one account client, its routes and, with the card on and sign-in required, the
// sibling programs' sign-in offers.
struct Account {
  std::shared_ptr<home::PageBell> bell = std::make_shared<home::PageBell>();
  std::shared_ptr<const home::Client> client;
  std::shared_ptr<home::SignIns> offers;
  // The card, set once it is written: routes may resync it from any request's task meanwhile.
  struct CardSlot {
    std::mutex mu;  // guards card
    std::shared_ptr<home::AppsCard> card;
  };
  std::shared_ptr<CardSlot> slot = std::make_shared<CardSlot>();
};

Account addAccountRoutes(studio::StartOptions& opts, bool appsCard, const std::filesystem::path& data,
                         const ToolPaths& tools) {
  Account a;
  a.client = home::newHomeClient(std::nullopt, data, a.bell);
  if (appsCard && a.client->Status().Required) a.offers = std::make_shared<home::SignIns>();
  opts.Routes.push_back([a](route::Router::Group& api, const routehost::RouteHost& h) {
    a.bell->wire(h.TellPages, h.OpenPages);
    auto slot = a.slot;
    std::function<void()> sync;
    if (a.offers)
      sync = [slot] {
        std::shared_ptr<home::AppsCard> card;
        {
          std::lock_guard<std::mutex> l(slot->mu);
          card = slot->card;
        }
        if (card) (void)card->sync();
      };
    home::AddRoutes(api, {.Home = a.client,
                          .Root = h.Root,
                          .Bell = a.bell,
                          .Key = h.Key,
                          .Offers = a.offers,
                          .CardSync = sync});
  });
  opts.Routes.push_back([client = a.client, tools](route::Router::Group& api, const routehost::RouteHost& h) {
    captionroutes::AddRoutes(api,
                             {.Projects = h.Projects, .Writes = h.Writes, .Home = client, .Tools = tools});
  });
  return a;
}

// The generation and provider routes with the studio's one account client; the project sockets
// hand a page the spend questions still open for its project.
void addGenRoutes(studio::StartOptions& opts, const std::shared_ptr<gen::Spending>& spends,
                  const std::shared_ptr<const home::Client>& client, const library::Library& lib,
                  const ToolPaths& tools) {
  const std::filesystem::path data = lib.deps().Data;
  const gen::GetDeps get{.Tools = tools, .Landing = gen::MachineLanding(lib.deps().Trash, tools)};
  opts.Kept.WaitingAsks = [spends](const std::string& root) {
    std::vector<routehost::Event> asks;
    for (const gen::AskEvent& e : spends->Asks().Pending(root))
      asks.push_back({.type = e.Type, .ask = e.Ask});
    return asks;
  };
  opts.Routes.push_back(
      [spends, client, data, get](route::Router::Group& api, const routehost::RouteHost& h) {
        gen::AddRoutes(api, {.Spends = spends, .Events = h.Events, .Home = client, .Dir = data, .Get = get});
      });
}

// Writes the card of a started studio and starts its resync. Errors: the write's.
Result<std::shared_ptr<home::AppsCard>> writeCard(const std::string& origin, const std::string& key,
                                                  const Account& a) {
  auto client = a.client;
  auto card = std::make_shared<home::AppsCard>(
      home::CardDeps{.Dir = home::AppsHubDir(envText),
                     .Endpoint = origin,
                     .Secret = key,
                     .Version = std::string(kVersion),
                     .PID = static_cast<int>(::getpid()),
                     .Phone = [client] { return client->Status().Phone.value_or(""); }});
  if (auto st = card->write(); !st) return Fail(st.error());
  card->watch();
  std::lock_guard<std::mutex> l(a.slot->mu);
  a.slot->card = card;
  return card;
}

// The built-in assistant over the studio's account client; its shell commands find first the folder
// of the studio's ffmpeg.
std::shared_ptr<agentroutes::Assistant> addAssistant(studio::StartOptions& opts, const Account& a,
                                                     const std::shared_ptr<const library::Library>& lib,
                                                     const ToolPaths& tools) {
  auto assistant = std::make_shared<agentroutes::Assistant>(
      agentroutes::AssistantDeps{.Home = a.client,
                                 .Manual = mcpserver::InstructionsBuiltIn(),
                                 .ShellPath = FfmpegFolder(tools),
                                 .Tools = tools,
                                 .Data = lib->deps().Data,
                                 .Projects = lib});
  opts.Routes.push_back([assistant](route::Router::Group& api, const routehost::RouteHost& h) {
    assistant->AddRoutes(api, h);
  });
  return assistant;
}

// The studio's one export queue, telling its jobs' changes to `roots` and its failures to `log`.
std::shared_ptr<exports::Queue> exportQueue(const runinfo::Dirs& dirs, const drafts::DraftsEnv& draftsEnv,
                                            const std::filesystem::path& data, const problems::Log& log,
                                            std::shared_ptr<engine::CopyJobs> copies,
                                            const std::shared_ptr<exports::Roots>& roots,
                                            const ToolPaths& tools) {
  exports::QueueDeps qd;
  qd.UserHome = dirs.HomeVar;
  // The default folder follows the environment as it is at each export, not as it was at the start.
  qd.Root = [] {
    return exports::ExportsRoot(envText("FRINDLEWICK_EXPORTS"), envText("FRINDLEWICK_HOME"), envText("HOME"));
  };
  qd.Drafts = [draftsEnv](const std::string& app) { return drafts::DraftsRoot(app, draftsEnv); };
  qd.Changed = [roots](const exports::Job& j) { roots->Send(j); };
  // A project copy follows a link out of the project only to a place the person allowed.
  qd.Outside = [data](const std::string& root, const std::string& path) {
    return medialinks::ReadableLink(data, root, path);
  };
  qd.Failed = [log](const exports::Job& j, const std::string& what) {
    log.Tell({.area = "export", .step = j.Kind, .what = what, .project = j.Folder});
  };
  qd.Kinds["nle"] = nle::NleKind();
  qd.ClipFilm = nle::VideoClipFilm();
  qd.Copies = std::move(copies);
  qd.Tools = tools;
  return std::make_shared<exports::Queue>(std::move(qd));
}

}  // namespace

Result<std::unique_ptr<RunningStudio>> startStudio(const StudioSettings& settings, const runinfo::Dirs& dirs,
                                                   const ToolPaths& tools) {
  studio::StartOptions opts;
  opts.Tools = tools;
  // The session bus and the desktop's programs, as the environment names them at the start.
  opts.Desktop = platform::FromEnvironment();
  opts.Port = static_cast<int>(settings.port);
  opts.Advertise = settings.announce;
  // The data folder and its project library, of the folders the environment named at the program's
  // start: everything of the studio is handed this one library and shares its locks.
  auto lib = std::make_shared<const library::Library>(library::FromDirs(dirs));
  const std::filesystem::path data = lib->deps().Data;
  opts.Library = lib;
  // One log for the studio and the packages above it: the data folder's problem log and standard error.
  problems::Log log = problems::StudioLog(data, dirs.HomeVar);
  opts.Log = log;
  opts.EditorDir = settings.editorDir;
  opts.NoFramed = settings.noFramed;
  auto frames = std::make_shared<media::PageFrames>(media::PageFrameDeps{.Tools = tools});
  // The one set of seekable-copy jobs of the studio's renders: previews and exports share copies.
  auto copies = std::make_shared<engine::CopyJobs>();
  auto media = std::make_shared<media::Media>(
      media::MediaDeps{.Tools = {.FFmpeg = tools.Ffmpeg, .FFprobe = tools.Ffprobe},
                       .Links = media::AllowedLinks(data),
                       .Render = media::PreviewRenderer(copies, tools)});
  // The queue keeps a reference to the derivation, so it holds the derivation's owner too.
  std::shared_ptr<media::Proxies> proxies(new media::Proxies(*media, {.FFmpeg = tools.Ffmpeg}),
                                          [media](media::Proxies* q) { delete q; });
  opts.PageFrame = [frames](const std::filesystem::path& root, const std::string& origin,
                            const std::string& rel, double ms, double width) {
    return frames->PageFrame(root, origin, rel, "", ms, width, std::nullopt);
  };
  auto roots = std::make_shared<exports::Roots>();
  const drafts::DraftsEnv draftsEnv = drafts::HostDraftsEnv(dirs.HomeVar, dirs.LocalAppData);
  auto queue = exportQueue(dirs, draftsEnv, data, log, copies, roots, tools);
  opts.ExportRunning = [queue](const std::string& id) { return queue->Running(id); };
  // The one set of version stores of this studio: its history calls and its film write pipeline.
  auto stores = std::make_shared<history::Stores>(tools.Git);
  opts.History = stores;
  auto hist = std::make_shared<historyroutes::HistoryService>(stores);
  // The studio's one skill adder: a staging may take a minute, fetch and copy each.
  auto adds = std::make_shared<skilladd::SkillAdds>();
  adds->timeout = std::chrono::seconds(60);
  adds->library = lib;
  adds->git = fetch::GitRunnerOf(tools.Git);
  opts.Fetch.Git = fetch::GitRunnerOf(tools.Git);
  auto lister = std::make_shared<examples::ExampleLister>();
  Account account = addAccountRoutes(opts, settings.appsCard, data, tools);
  auto assistant = addAssistant(opts, account, lib, tools);
  // Every package above the studio adds its routes the one way, with what it needs of the studio.
  const std::string examplesIndex = dirs.ExamplesIndex;
  opts.Routes.push_back([media, frames, proxies, queue, roots, hist, adds, lister, assistant, draftsEnv,
                         examplesIndex, tools](route::Router::Group& api, const routehost::RouteHost& h) {
    projectfiles::AddRoutes(
        api, {.Projects = h.Projects, .Writes = h.Writes, .Library = h.Library, .Tools = tools});
    fonts::AddRoutes(api, {.Projects = h.Projects});
    media::AddRoutes(api, {.Derivation = media,
                           .Frames = frames,
                           .ProxyQueue = proxies,
                           .Projects = h.Projects,
                           .FilmOrigin = h.FilmOrigin,
                           .Data = h.Library->deps().Data});
    exports::AddRoutes(api, {.Jobs = queue,
                             .Folders = roots,
                             .Projects = h.Projects,
                             .Events = h.Events,
                             .Reveal = h.Reveal,
                             .Tools = tools,
                             .Drafts = draftsEnv});
    historyroutes::AddRoutes(
        api, {.Service = hist,
              .Projects = h.Projects,
              .Events = h.Events,
              .FilmOrigin = h.FilmOrigin,
              .Writes = h.Writes,
              .Log = h.Log,
              .Library = h.Library,
              .Working = [assistant](const std::string& root) { return assistant->Working(root); }});
    saved::AddRoutes(api, {.Library = {.Root = h.Library->SavedRoot(),
                                       .Writes = h.Writes,
                                       .Data = h.Library->deps().Data,
                                       .Trash = h.Library->deps().Trash},
                           .FilmOrigin = h.FilmOrigin,
                           .Reveal = h.Reveal,
                           .Media = media,
                           .Projects = h.Projects,
                           .Frames = frames});
    skills::AddRoutes(api, {.Library = h.Library});
    skilladd::AddRoutes(api, {.Adds = adds});
    examples::AddRoutes(
        api, {.Lister = lister,
              .Fetch =
                  [git = fetch::GitRunnerOf(tools.Git)](const Context& ctx, const std::string& address,
                                                        const std::filesystem::path& target) {
                    return examples::FetchExample(ctx, address, target, git);
                  },
              .Data = h.Library->deps().Data,
              .Index = [index = examplesIndex] { return index; }});
  });
  auto spends = std::make_shared<gen::Spending>();
  addServiceRoutes(opts, queue, spends, lib, dirs, tools, account.client);
  addGenRoutes(opts, spends, account.client, *lib, tools);
  auto s = studio::Start(opts);
  if (!s) return Fail(s.error());
  std::unique_ptr<Running> running(new Running(std::move(*s), hist, frames, media, proxies, queue));
  running->setAssistant(assistant);
  running->setSpends(spends);
  if (settings.appsCard) {
    auto written = writeCard(running->Origin(), running->Key(), account);
    if (!written) {
      (void)running->Close();  // run.json goes again; the close's own trouble is not this failure
      return Fail(Errorf("studio: 写应用名片: %w", written.error()));
    }
    running->setCard(*written);
  }
  return std::unique_ptr<RunningStudio>(std::move(running));
}

}  // namespace fw::cli

// frindlewick_desktop: the studio's editor in a window of its own, with the engine as its child.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/config.h"
#include "desktop/log.h"
#include "desktop/platform_linux.h"
#include "desktop/sidecar.h"
#include "shell.h"

namespace {

using namespace fw;

// The build's version; the window tests build a later one from the same sources.
#ifdef FW_DESKTOP_VERSION
constexpr std::string_view kBuildVersion = FW_DESKTOP_VERSION;
#else
constexpr std::string_view kBuildVersion = desktop::kVersion;
#endif

// How long the closing program waits for the threads of the commands it ended.
constexpr std::chrono::milliseconds kCommandsWait{3000};

std::string envOr(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// What lives from the first start-up to the exit of the one running instance.
struct App {
  std::vector<std::string> args;  // the program's own arguments, given again to a restart
  std::unique_ptr<desktop::Log> log;
  std::unique_ptr<desktopapp::Shell> shell;
  std::unique_ptr<desktop::Sidecar> sidecar;
};

desktop::SidecarDeps sidecarDeps(App& a) {
  desktop::SidecarDeps d;
  auto folder = desktop::ProgramFolder();
  if (folder.empty())
    d.Engine = Fail("读不到桌面程序所在的文件夹");
  else
    d.Engine = folder / std::string(desktop::kEngineName);
  d.ParentPid = ::getpid();
  d.ResourceFolder = folder;
  if (const char* p = std::getenv("PATH")) d.InheritedPath = p;
  d.Logs = a.log.get();
  d.Shell = a.shell->Hooks();
  return d;
}

// Only the first instance gets here: its log, window and engine.
void onStartup(GApplication* gapp, gpointer p) {
  auto& a = *static_cast<App*>(p);
  a.log = std::make_unique<desktop::Log>(
      desktop::LogOptions{.File = desktop::LogFolder() / "frindlewick_desktop.log", .Stdout = true});
  desktopapp::ShellFacts facts;
  auto folder = desktop::ProgramFolder();
  facts.Cli.ProgramFolder = folder;
  if (const char* home = std::getenv("HOME")) facts.Cli.Home = home;
  facts.Cli.LoginShell = desktop::LoginShell();
  if (const char* path = std::getenv("PATH")) facts.SearchPath = path;
  facts.Version = std::string(kBuildVersion);
  facts.UpdateEndpoint = envOr("FRINDLEWICK_UPDATE_ENDPOINT");
  facts.UpdateKey = envOr("FRINDLEWICK_UPDATE_KEY");
  facts.UpdateCA = envOr("FRINDLEWICK_UPDATE_CA");
  facts.TempFolder = g_get_tmp_dir();
  facts.Argv = a.args;
  a.shell = std::make_unique<desktopapp::Shell>(GTK_APPLICATION(gapp), desktop::BuiltInConfig(), *a.log,
                                                std::move(facts));
  if (auto s = a.shell->Setup(); !s) {
    std::fprintf(stderr, "启动 Frindlewick 桌面版失败:%s\n", s.error().text().c_str());
    a.log->Error(desktop::kShellTarget, s.error().text());
    g_application_quit(gapp);
    return;
  }
  a.sidecar = std::make_unique<desktop::Sidecar>(sidecarDeps(a));
  a.shell->Attach(a.sidecar.get());
  a.sidecar->StartSidecar();
}

// The first start's activation, and every later start's hand-over to the running program.
void onActivate(GApplication*, gpointer p) {
  auto& a = *static_cast<App*>(p);
  if (a.shell) a.shell->FocusMainWindow();
}

gboolean onTerminate(gpointer gapp) {
  g_application_quit(G_APPLICATION(gapp));
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == "--version") {
    std::printf("frindlewick_desktop %s\n", std::string(kBuildVersion).c_str());
    return 0;
  }
  // Built before the application exists, on a thread with a deep stack.
  (void)desktop::BuiltInConfig();
  App a;
  for (int i = 1; i < argc; ++i) a.args.emplace_back(argv[i]);
  GtkApplication* app =
      gtk_application_new(std::string(desktop::kAppIdentifier).c_str(), G_APPLICATION_DEFAULT_FLAGS);
  g_signal_connect(app, "startup", G_CALLBACK(onStartup), &a);
  g_signal_connect(app, "activate", G_CALLBACK(onActivate), &a);
  // A stop asked by the system ends the loop the way closing the window does, so the exit steps run.
  g_unix_signal_add(SIGTERM, onTerminate, app);
  g_unix_signal_add(SIGINT, onTerminate, app);
  // A second start hands over to the running program and nothing of its arguments is read, so none
  // are given to the application (which would refuse file names it cannot open).
  (void)argc;
  int status = g_application_run(G_APPLICATION(app), 1, argv);
  // The window has gone: what the commands still do (a download, Claude Code's command line) is
  // ended, so the program does not outlive its window by more than the engine's stop.
  bool settled = !a.shell || a.shell->Close(kCommandsWait);
  // The exit event: the engine is stopped (standard input closed, killed after 10 s).
  if (a.sidecar) a.sidecar->StopOnExit();
  if (a.shell) a.shell->InstallPendingOnExit();
  // A command's thread that did not end is abandoned with the process rather than waited for.
  if (!settled) std::_Exit(status);
  a.sidecar.reset();
  g_object_unref(app);
  return status;
}

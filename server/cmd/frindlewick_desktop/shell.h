// The desktop program's GTK layer: the one main window with a stack of webviews by label, the
// program's own pages on the frindlewick:// scheme, the command channel of each webview's top frame
// and the hooks through which the studio child reaches the window. Everything here runs on the GTK
// main thread unless a comment says otherwise.
//   Shell shell(app, desktop::BuiltInConfig(), log);
//   if (auto s = shell.Setup(); !s) ...;   // window `main` with the start page
//   shell.Attach(sidecar);                   // before the engine starts
#pragma once

#include <webkit2/webkit2.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/threads.h"
#include "desktop/cli.h"
#include "desktop/config.h"
#include "desktop/log.h"
#include "desktop/sidecar.h"
#include "desktop/tabshell.h"
#include "desktop/update.h"
#include "jsval/value.h"

namespace fw::desktopapp {

// The facts of the machine the commands work from, read once at start.
struct ShellFacts {
  desktop::CliFacts Cli;   // the program's folder and $HOME
  std::string SearchPath;  // $PATH, where the link opener is found
  std::string Version;     // the running build's
  // The update settings: the manifest's https address, the minisign public key (Base64 of its
  // two-line file) and the authorities trusted for the address (a PEM file; empty: the system's).
  // Without an address or a key updates are off.
  std::string UpdateEndpoint, UpdateKey, UpdateCA;
  std::filesystem::path TempFolder;  // the system's temporary folder
  std::vector<std::string> Argv;     // the program's own arguments, for the restart into an update
};

class Shell {
 public:
  Shell(GtkApplication* app, const desktop::Config& cfg, desktop::Log& log, ShellFacts facts);
  ~Shell();
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  // Makes window `main` from the configuration's entry, with its home webview `main` on the start
  // page, and the application menu. Fails when the entry is missing.
  Status Setup();
  // A second start of the program: window `main` is unminimised, shown and focused.
  void FocusMainWindow();
  // The hooks the studio child is given; RunOnMain may be called from any thread.
  desktop::ShellHooks Hooks();
  // The studio child whose record the checks read; set before it starts, kept until exit.
  void Attach(desktop::Sidecar* sidecar) { sidecar_ = sidecar; }
  // Once the main loop has ended: ends the work of the commands still running (their outside
  // programs and update requests) and waits at most `limit` for their threads; whether all ended.
  bool Close(std::chrono::milliseconds limit);
  // The exit hook after the studio stopped: installs a waiting update without restarting.
  void InstallPendingOnExit();

 private:
  struct View {
    Shell* shell = nullptr;
    std::string label;
    WebKitWebView* web = nullptr;
    WebKitUserContentManager* content = nullptr;
    std::string token;         // the command token of the document shown now
    std::string pending;       // the token given to the document of a load not yet committed
    std::string drops = "{}";  // the local paths of the files of the latest drag over it, by name
  };
  View* makeView(const std::string& label);
  void setWindowIcon();
  void buildMenu();
  void onMenuItem(const std::string& id);
  bool isStudioPage(const std::string& label) const;
  void onNewWindow(const View& v, WebKitNavigationAction* action);
  // Runs a command's blocking work on a thread of its own; its answer is sent on the main thread.
  void runBlocking(WebKitScriptMessageReply* reply, JSCContext* ctx,
                   std::function<Result<std::string>()> work);
  void pickFolder(const jsval::Value& args, WebKitScriptMessageReply* reply, JSCContext* ctx);
  desktop::TabShellOps tabOps();
  void emit(const std::string& event, const std::string& payload, const std::string& to);
  void runCommand(View& v, const std::string& cmd, const jsval::Value& args, WebKitScriptMessageReply* reply,
                  JSCContext* ctx);
  // mcp_clients, mcp_config_text and mcp_connect, answered from a thread of their own.
  void runAgentCommand(const std::string& cmd, const jsval::Value& args, WebKitScriptMessageReply* reply,
                       JSCContext* ctx);
  // update_check, update_install and update_restart, answered from a thread of their own.
  void runUpdateCommand(const std::string& cmd, const jsval::Value& args, WebKitScriptMessageReply* reply,
                        JSCContext* ctx);
  void setupUpdater();
  Result<std::string> updateRestart();
  desktop::UpdateEvents updateEvents();
  desktop::UpdateHooks updateHooks();
  Status installUpdate(const desktop::PendingInstall& update, std::string_view bytes, bool relaunch);
  void giveToken(View& v, const std::string& token);
  void openStudio();
  std::optional<Result<std::string>> mainAddress() const;
  void onCommand(View& v, JSCValue* message, WebKitScriptMessageReply* reply);
  void answer(WebKitScriptMessageReply* reply, JSCContext* ctx, const Result<std::string>& json);
  bool isAppWebview(const View& v) const;

  static void serveOwnPage(WebKitURISchemeRequest* request, gpointer self);
  static gboolean onMessage(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                            gpointer view);
  static gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType t,
                                 gpointer view);
  static void onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer view);
  static void onDragData(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData* data, guint, guint,
                         gpointer view);
  static GtkWidget* onCreate(WebKitWebView*, WebKitNavigationAction* action, gpointer view);
  static gboolean onLoadFailed(WebKitWebView*, WebKitLoadEvent event, gchar* uri, GError* error,
                               gpointer view);

  GtkApplication* app_;
  const desktop::Config& cfg_;
  desktop::Log& log_;
  ShellFacts facts_;
  desktop::Sidecar* sidecar_ = nullptr;
  std::mutex editLock_;  // held by every edit of the person's configuration (no data)
  Threads tasks_;        // blocking command work, joined as it ends and when the shell goes
  // Ended by Close: what the commands' work waits on stops (a download, Claude Code's command line).
  Context stop_;
  CancelFunc cancel_;
  GtkWidget* window_ = nullptr;
  GtkWidget* stack_ = nullptr;
  WebKitWebContext* context_ = nullptr;
  std::map<std::string, std::unique_ptr<View>> views_;
  std::unique_ptr<desktop::Updater> updater_;  // null while updates are off (no address or key)
  std::unique_ptr<desktop::TabShell> tabs_;    // made in Setup; its timed tasks end before the views go
};

}  // namespace fw::desktopapp

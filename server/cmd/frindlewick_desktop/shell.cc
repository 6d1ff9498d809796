/*
 * Builds the program's GTK window, keeps its web pages as children of one stack, and answers the
 * commands those pages send. A message passes from onMessage to onCommand, which reads the
 * arguments and has the caller checked, and then to runCommand, which answers at once, opens a
 * dialog or starts work elsewhere. Work done off the main thread posts its answer back to the main
 * loop, where the page is replied to. Setup has to run before there is a window or a page. Each
 * page's record in views_ also holds the tokens that tie a call to the document it came from.
 */
#include "shell.h"

#include <filesystem>

#include "base/format.h"
#include "base/random.h"
#include "base/utf16.h"
#include "desktop/access.h"
#include "desktop/agents.h"
#include "desktop/bridge.h"
#include "desktop/commands.h"
#include "desktop/drops.h"
#include "desktop/lines.h"
#include "desktop/links.h"
#include "desktop/platform_linux.h"
#include "desktop/splash_embed.h"
#include "jsval/object.h"
#include "jsval/raw.h"
#include "jsval/value.h"

namespace fw::desktopapp {
namespace {

// The signal connected in makeView repeats this name after its "::", so the two have to change
// together or messages from the pages stop arriving.
constexpr const char* kChannel = "frindlewick";

// A step posted to the main loop; the loop owns it until it has run.
gboolean runStep(gpointer p) {
  std::unique_ptr<std::function<void()>> step(static_cast<std::function<void()>*>(p));
  (*step)();
  // Keeping the source would make the loop call the step again with a pointer that has just been
  // freed.
  return G_SOURCE_REMOVE;
}

void runScript(WebKitWebView* web, const std::string& script) {
  // No callback is given, so whatever the script returns or throws is dropped and the caller
  // learns nothing of it.
  webkit_web_view_evaluate_javascript(web, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
}

}  // namespace

Shell::Shell(GtkApplication* app, const desktop::Config& cfg, desktop::Log& log, ShellFacts facts)
    : app_(app), cfg_(cfg), log_(log), facts_(std::move(facts)) {
  // stop_ is what the agent commands are given to watch, and cancel_ trips it from Close or from
  // the destructor.
  std::tie(stop_, cancel_) = Context::WithCancel(Context::Background());
}

Shell::~Shell() {
  // Cancelling comes before the join, so that a task watching stop_ can end early. The tasks use
  // this object, so they must be over before its members go, and the tab shell goes while the
  // views its callbacks use still exist.
  cancel_();
  tasks_.JoinAll();
  tabs_.reset();
}

// Gives false when tasks are still running at the limit. The destructor joins them without a
// limit, so a caller that got false and must not hang has to leave without destroying this object.
bool Shell::Close(std::chrono::milliseconds limit) {
  cancel_();
  if (tasks_.WaitFor(limit)) return true;
  log_.Warn(desktop::kShellTarget,
            Sprintf("还有 %d 个后台任务没有结束,不再等它们", static_cast<std::int64_t>(tasks_.Running())));
  return false;
}

desktop::TabShellOps Shell::tabOps() {
  desktop::TabShellOps ops;
  ops.RunOnMain = Hooks().RunOnMain;
  ops.WebviewLabels = [this] {
    std::vector<std::string> out;
    for (const auto& [label, v] : views_) out.push_back(label);
    return out;
  };
  ops.CreateHidden = [this](const std::string& label, const std::string& address) -> Status {
    // Before Setup has made the window there is no stack to put a page in, so this reports success
    // and makes nothing. A label already in use is refused, which makeView relies on.
    if (!window_) return {};
    if (views_.contains(label)) return Fail("已经有这个 webview");
    View* v = makeView(label);
    gtk_widget_show(GTK_WIDGET(v->web));  // a stack child is shown only when it is the visible one
    webkit_web_view_load_uri(v->web, address.c_str());
    return {};
  };
  ops.Close = [this](const std::string& label) -> Status {
    auto it = views_.find(label);
    if (it == views_.end()) return Fail("没有这个 webview");
    View* v = it->second.get();
    // Nothing of the closing page reaches this record once it is gone.
    g_signal_handlers_disconnect_by_data(v->content, v);
    g_signal_handlers_disconnect_by_data(v->web, v);
    gtk_widget_destroy(GTK_WIDGET(v->web));
    // makeView kept the reference it got when it made the content manager; destroying the widget
    // does not give that one back. The record is erased last, because v points into it.
    g_object_unref(v->content);
    views_.erase(it);
    return {};
  };
  ops.Show = [this](const std::string& label) {
    if (!views_.contains(label)) return;
    gtk_stack_set_visible_child_name(GTK_STACK(stack_), label.c_str());
    gtk_widget_grab_focus(GTK_WIDGET(views_[label]->web));
  };
  ops.Hide = [](const std::string&) {};  // the stack shows one child; the others are hidden by it
  ops.Load = [this](const std::string& label, const std::string& address) -> Status {
    auto it = views_.find(label);
    if (it == views_.end()) return Fail("没有这个 webview");
    webkit_web_view_load_uri(it->second->web, address.c_str());
    return {};
  };
  ops.Emit = [this](const std::string& event, const std::string& payload, const std::string& to) -> Status {
    // The step runs later from the main loop, so it holds its own copies of the strings rather
    // than the caller's references. Success here means that the event was queued, not that a page
    // received it.
    Hooks().RunOnMain([this, event, payload, to] { emit(event, payload, to); });
    return {};
  };
  ops.StudioUrl = [this]() -> std::optional<std::string> {
    auto url = sidecar_ ? sidecar_->StudioUrl() : std::nullopt;
    if (!url) return std::nullopt;
    return std::string(url->buffer());
  };
  if (auto dir = desktop::AppDataFolder(); !dir.empty()) ops.TabsJson = dir / "tabs.json";
  return ops;
}

// An empty "to" reaches every open page, while a label reaches just the page of that name. A label
// that no view has is passed over without an error.
void Shell::emit(const std::string& event, const std::string& payload, const std::string& to) {
  std::string script = desktop::EmitScript(event, payload);
  for (const auto& [label, v] : views_)
    if (to.empty() || to == label) runScript(v->web, script);
}

Status Shell::Setup() {
  const desktop::WindowEntry* entry = cfg_.Window("main");
  if (!entry) return Fail("找不到窗口 main 的配置");
  context_ = webkit_web_context_get_default();
  // Done before a view is made from this context, so that addresses of the program's own scheme
  // reach serveOwnPage from the first load on.
  webkit_web_context_register_uri_scheme(context_, std::string(desktop::kOwnScheme).c_str(),
                                         &Shell::serveOwnPage, this, nullptr);
  // The pages are dark: the menu bar and the program's dialogs match them rather than the light
  // default of the system's theme.
  if (GtkSettings* settings = gtk_settings_get_default())
    g_object_set(settings, "gtk-application-prefer-dark-theme", TRUE, nullptr);
  window_ = gtk_application_window_new(app_);
  gtk_window_set_title(GTK_WINDOW(window_), entry->Title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), entry->Width, entry->Height);
  GdkGeometry hints{};
  hints.min_width = entry->MinWidth;
  hints.min_height = entry->MinHeight;
  gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(GTK_WINDOW(window_), entry->Resizable);
  setWindowIcon();
  // Closing the window ends the program, even while a folder dialog of it is open.
  g_signal_connect_swapped(window_, "destroy", G_CALLBACK(g_application_quit), app_);
  stack_ = gtk_stack_new();
  gtk_container_add(GTK_CONTAINER(window_), stack_);
  // The order matters from here. The tab callbacks need the stack; runCommand and onLoadChanged
  // use tabs_ without a test, so it must exist before the first view; and giveToken tells the page
  // whether there is an updater, so that is set up before the first token.
  tabs_ = std::make_unique<desktop::TabShell>(tabOps(), log_);
  setupUpdater();
  buildMenu();
  View* home = makeView("main");
  // GtkStack does not switch to a child that is hidden, so the widgets are shown before "main" is
  // chosen.
  gtk_widget_show_all(window_);
  gtk_stack_set_visible_child_name(GTK_STACK(stack_), "main");
  // The script with a token is in place before the load is asked for. When the load reports its
  // start, onLoadChanged puts a newer token in place of this one.
  home->pending = RandomHex(16);
  giveToken(*home, home->pending);
  webkit_web_view_load_uri(home->web, std::string(desktop::kStartPage).c_str());
  return {};
}

// The built-in icon at each of its sizes, for the window manager to pick from.
void Shell::setWindowIcon() {
  // Each image is decoded by itself, so one that fails does not keep the others out of the list.
  // The log gets the last error alone, even when some sizes were loaded.
  GList* list = nullptr;
  std::string error;
  for (std::string_view png : cfg_.WindowIcons()) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    GError* err = nullptr;
    bool ok = loader &&
              gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), &err);
    // A loader must be closed before its last reference goes, also after a failed write. In that
    // case the close is given no place for an error, because err already holds the write's and
    // GLib does not allow a set error to be overwritten.
    if (loader) ok = gdk_pixbuf_loader_close(loader, ok ? &err : nullptr) && ok;
    // The loader owns this image, so the list takes a reference of its own before the loader is
    // released.
    GdkPixbuf* icon = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    if (icon)
      list = g_list_append(list, g_object_ref(icon));
    else
      error = err ? err->message : "no PNG loader";
    if (err) g_error_free(err);
    if (loader) g_object_unref(loader);
  }
  if (!list && error.empty()) error = "no icon is built in";
  if (!error.empty())
    log_.Warn(desktop::kShellTarget,
              "failed to load the default window icon from the application icon resource: " + error);
  if (list) gtk_window_set_icon_list(GTK_WINDOW(window_), list);
  g_list_free_full(list, g_object_unref);
}

// The signal handlers keep the bare pointer to the record. It stays good when the unique_ptr moves
// into views_, since the record itself does not move. The label must be unused: storing over an
// old entry would free a record whose handlers still point at it.
Shell::View* Shell::makeView(const std::string& label) {
  auto v = std::make_unique<View>();
  v->shell = this;
  v->label = label;
  v->content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(v->content, kChannel, nullptr);
  g_signal_connect(v->content, "script-message-with-reply-received::frindlewick",
                   G_CALLBACK(&Shell::onMessage), v.get());
  // Both properties can be set at construction only, which is why the view is made with
  // g_object_new and not given them afterwards.
  v->web = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager",
                                        v->content, nullptr));
  g_signal_connect(v->web, "decide-policy", G_CALLBACK(&Shell::onDecidePolicy), v.get());
  g_signal_connect(v->web, "load-changed", G_CALLBACK(&Shell::onLoadChanged), v.get());
  g_signal_connect(v->web, "load-failed", G_CALLBACK(&Shell::onLoadFailed), v.get());
  g_signal_connect(v->web, "create", G_CALLBACK(&Shell::onCreate), v.get());
  // Before the webview's own handler: the dragged files' addresses arrive here before the page sees
  // the drag.
  g_signal_connect(v->web, "drag-data-received", G_CALLBACK(&Shell::onDragData), v.get());
  gtk_stack_add_named(GTK_STACK(stack_), GTK_WIDGET(v->web), label.c_str());
  View* raw = v.get();
  views_[label] = std::move(v);
  return raw;
}

// Every load gets a fresh token, known only to the script given to the new document's top frame. The
// document shown keeps its own until the new one commits, so a load that fails leaves it working.
void Shell::giveToken(View& v, const std::string& token) {
  std::string script =
      desktop::PageScript(facts_.Version, desktop::UpdateChannel(std::getenv("FRINDLEWICK_UPDATE_CHANNEL")),
                          updater_ != nullptr, token, v.label);
  // Scripts add up in the manager, so without this the next document would run those of earlier
  // tokens as well. The document on show ran its script when it began and loses nothing by the
  // removal.
  webkit_user_content_manager_remove_all_scripts(v.content);
  WebKitUserScript* us =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(v.content, us);
  webkit_user_script_unref(us);
}

void Shell::FocusMainWindow() {
  if (!window_) return;
  gtk_window_deiconify(GTK_WINDOW(window_));
  gtk_widget_show(window_);
  gtk_window_present(GTK_WINDOW(window_));
}

// There are three outcomes: an empty optional when there is no main view, a failure inside it when
// the view has no address yet, and otherwise the address.
std::optional<Result<std::string>> Shell::mainAddress() const {
  auto it = views_.find("main");
  if (it == views_.end()) return std::nullopt;
  const char* uri = webkit_web_view_get_uri(it->second->web);
  if (!uri) return Result<std::string>(Fail("webview main 还没有地址"));
  return Result<std::string>(std::string(uri));
}

// The hooks hold a bare pointer to this object, so they must not be called after it is gone. Those
// that look up a view do so at each call, because a view may have been closed since the hooks were
// made.
desktop::ShellHooks Shell::Hooks() {
  desktop::ShellHooks h;
  // Queues the step and does not run it in place, so code on the main thread must not count on its
  // effect right after the call. The default priority puts it level with ordinary events instead
  // of behind them, where idle work usually waits. GLib lets other threads add such a source too.
  h.RunOnMain = [this](std::function<void()> step) {
    auto* p = new std::function<void()>(std::move(step));
    if (g_idle_add_full(G_PRIORITY_DEFAULT, &runStep, p, nullptr) == 0) {
      delete p;
      log_.Warn(desktop::kShellTarget, "切到主线程失败:主循环不在了");
    }
  };
  h.MainAddress = [this] { return mainAddress(); };
  h.RunScriptInMain = [this](const std::string& script) {
    if (auto it = views_.find("main"); it != views_.end()) runScript(it->second->web, script);
  };
  h.NavigateMain = [this](const std::string& address) -> Status {
    auto it = views_.find("main");
    if (it == views_.end()) return Fail("没有 webview main");
    webkit_web_view_load_uri(it->second->web, address.c_str());
    return {};
  };
  h.OpenStudio = [this] { openStudio(); };
  h.RefreshTabs = [this] {
    if (tabs_) tabs_->RefreshTabsOnMain();
  };
  return h;
}

void Shell::openStudio() {
  if (tabs_) tabs_->OpenStudio();
}

void Shell::serveOwnPage(WebKitURISchemeRequest* request, gpointer self) {
  auto* shell = static_cast<Shell*>(self);
  // An address that cannot be read, another host and an unknown path all end in the same "not
  // found" error, so a request is always finished one way or the other.
  auto addr = desktop::ParseAddress(webkit_uri_scheme_request_get_uri(request));
  std::optional<std::string_view> page;
  if (addr && addr->encoded_host() == desktop::kOwnHost) page = shell->cfg_.OwnPage(addr->encoded_path());
  if (!page) {
    GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, err);
    g_error_free(err);
    return;
  }
  // The page is built into the program, so the stream reads it in place.
  GInputStream* in =
      g_memory_input_stream_new_from_data(page->data(), static_cast<gssize>(page->size()), nullptr);
  webkit_uri_scheme_request_finish(request, in, static_cast<gint64>(page->size()), "text/html");
  g_object_unref(in);
}

bool Shell::isAppWebview(const View& v) const { return tabs_ && tabs_->IsAppWebview(v.label); }

gboolean Shell::onMessage(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                          gpointer p) {
  auto* v = static_cast<View*>(p);
  v->shell->onCommand(*v, value, reply);
  // TRUE tells WebKit that the message is taken care of, which lets a command keep the reply and
  // use it after this handler has returned.
  return TRUE;
}

void Shell::onCommand(View& v, JSCValue* message, WebKitScriptMessageReply* reply) {
  JSCContext* ctx = jsc_value_get_context(message);
  char* json = jsc_value_to_json(message, 0);
  auto parsed = jsval::Parse(json ? json : "");
  g_free(json);
  std::string cmd, token;
  jsval::Value args;
  // A message that is not an object leaves the name and token empty and goes on to the same lookup
  // as any other, so the page still gets an answer.
  if (parsed && parsed->Kind() == jsval::kObject) {
    cmd = parsed->Get("cmd").Str();
    token = parsed->Get("token").Str();
    args = parsed->Get("args");
  }
  // The arguments are read before the caller is checked, so a malformed call runs nothing at all.
  const desktop::CommandSpec* spec = desktop::FindCommand(cmd);
  if (!spec) return answer(reply, ctx, Fail(Sprintf("command %s not found", cmd)));
  auto read = desktop::ReadArguments(*spec, args);
  if (!read) return answer(reply, ctx, Fail(read.error()));
  desktop::Caller from{v.label, std::string(), isAppWebview(v)};
  if (const char* uri = webkit_web_view_get_uri(v.web))
    from.Address = std::string(uri);
  else
    from.Address = Fail("webview 还没有地址");
  desktop::Origins origins = sidecar_ ? sidecar_->Snapshot() : desktop::Origins{};
  // Calls of the document still shown carry its token; those of a document just committed may come
  // before the commit is reported here, with the pending one.
  const std::string& expected = !v.pending.empty() && token == v.pending ? v.pending : v.token;
  // Say "a" is the token of the document on show and "b" the pending one: a call that carries "b"
  // is held against "b", and a call with anything else against "a". Nothing is run until this
  // check has passed.
  auto admitted = desktop::AdmitCall(cfg_, {cmd, from, token, expected}, origins, log_);
  if (!admitted) return answer(reply, ctx, Fail(admitted.error()));
  runCommand(v, cmd, *read, reply, ctx);
}

void Shell::runCommand(View& v, const std::string& cmd, const jsval::Value& args,
                       WebKitScriptMessageReply* reply, JSCContext* ctx) {
  // The tab shell is asked first, and an empty result means that the command is not one of its
  // own. The tests below then go by exact name before prefix, and a name that none of them takes
  // gets an error as its answer.
  if (auto done = tabs_->TabCommand(cmd, args, v.label)) return answer(reply, ctx, *done);
  // This is the table onDragData stored for this very page. Reading it does not clear it, so
  // asking twice gives the same answer until another drag brings files.
  if (cmd == "drag_paths") return answer(reply, ctx, v.drops);
  if (cmd == "pick_folder") return pickFolder(args, reply, ctx);
  if (cmd == "cli_status" || cmd == "cli_install" || cmd == "cli_uninstall") {
    return runBlocking(reply, ctx, [this, cmd, args] {
      // The result is used without a test for empty, so each name let through by the condition
      // above must be one that CliCommand knows. The lock is the one the agent commands are given
      // as well.
      return *desktop::CliCommand(cmd, args, facts_.Cli, editLock_, log_);
    });
  }
  if (cmd == "restart_studio") {
    // The spawn stops old children and may wait for them: it runs off the main thread, and its
    // answer comes back to it.
    if (!sidecar_) return answer(reply, ctx, Fail("Studio 不在"));
    // The reply and the script context must outlive this handler, so each gets a reference that is
    // dropped on the main loop after the answer. A restart has no data to return, so success is
    // sent as the JSON text "null".
    webkit_script_message_reply_ref(reply);
    g_object_ref(ctx);
    auto post = Hooks().RunOnMain;
    sidecar_->RestartStudioAsync([this, reply, ctx, post](Status s) {
      Result<std::string> out = s ? Result<std::string>("null") : Result<std::string>(Fail(s.error()));
      post([this, reply, ctx, out] {
        answer(reply, ctx, out);
        webkit_script_message_reply_unref(reply);
        g_object_unref(ctx);
      });
    });
    return;
  }
  if (cmd.starts_with("mcp_")) return runAgentCommand(cmd, args, reply, ctx);
  if (cmd.starts_with("update_")) return runUpdateCommand(cmd, args, reply, ctx);
  answer(reply, ctx, Fail(Sprintf("命令 %s 还没有接上", cmd)));
}

void Shell::runBlocking(WebKitScriptMessageReply* reply, JSCContext* ctx,
                        std::function<Result<std::string>()> work) {
  // These references keep the page's reply open while the work runs. The work itself is on another
  // thread and must not touch widgets or pages; the answer and the release are posted back to the
  // main loop.
  webkit_script_message_reply_ref(reply);
  g_object_ref(ctx);
  auto post = Hooks().RunOnMain;
  tasks_.Go([this, reply, ctx, post, work = std::move(work)] {
    Result<std::string> out = Fail("后台任务失败:没有结果");
    try {
      // An exception is turned into an error answer, so that the page's call is still replied to
      // and the two references are still released.
      out = work();
    } catch (const std::exception& e) {
      out = Fail(Sprintf("后台任务失败:%s", e.what()));
    }
    post([this, reply, ctx, out] {
      answer(reply, ctx, out);
      webkit_script_message_reply_unref(reply);
      g_object_unref(ctx);
    });
  });
}

void Shell::runAgentCommand(const std::string& cmd, const jsval::Value& args, WebKitScriptMessageReply* reply,
                            JSCContext* ctx) {
  // The agents' files are read and written, and Claude Code's command line waited for, off the main
  // thread; the arguments cross as text so no value is shared between threads.
  runBlocking(reply, ctx, [this, cmd, argsText = jsval::Stringify(args)]() -> Result<std::string> {
    // Text that cannot be parsed becomes an empty value here, and it is left to the command to
    // deal with that. stop_ goes along so that closing the program can end a command that is
    // waiting.
    auto parsed = jsval::Parse(argsText);
    auto out = desktop::AgentCommand(cmd, parsed ? *parsed : jsval::Value(),
                                     desktop::EngineProgramPath(facts_.Cli.ProgramFolder),
                                     desktop::ClientFacts::FromProcess(), editLock_, log_, stop_);
    if (!out) return Fail(Sprintf("命令 %s 还没有接上", cmd));
    return *out;
  });
}

namespace {

// What a folder dialog answers to its page once the person closed it.
struct Picking {
  // pickFolder takes a reference to both of these, and onPicked gives them back once the page has
  // its answer.
  WebKitScriptMessageReply* reply;
  JSCContext* ctx;
  std::function<void(const Result<std::string>&)> answer;
};

void onPicked(GtkNativeDialog* dialog, gint response, gpointer p) {
  std::unique_ptr<Picking> picking(static_cast<Picking*>(p));
  // Closing the dialog without a choice is not an error: the page gets null, as it does when the
  // chosen folder has no local path.
  std::string json = "null";
  if (response == GTK_RESPONSE_ACCEPT) {
    if (char* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      // A file name on Linux may hold bytes that are not UTF-8, which JSON text cannot carry. The
      // page gets the repaired name, which in that case differs from the one on disk.
      json = jsval::Stringify(jsval::Value::NewString(RepairUtf8(file)));
      g_free(file);
    }
  }
  picking->answer(json);
  webkit_script_message_reply_unref(picking->reply);
  g_object_unref(picking->ctx);
  // GTK does not own a native dialog, so this drops the reference pickFolder got when it made it.
  // The record and the dialog both end here, so the response can be handled just once.
  g_object_unref(dialog);
}

}  // namespace

void Shell::pickFolder(const jsval::Value& args, WebKitScriptMessageReply* reply, JSCContext* ctx) {
  std::string title = args.Get("title").Kind() == jsval::kString ? args.Get("title").Str() : "";
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      JSBlank(title) ? nullptr : title.c_str(), window_ ? GTK_WINDOW(window_) : nullptr,
      GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
  // The button keeps the dialog's own label, as the person's system names it.
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), window_ != nullptr);
  if (args.Get("at").Kind() == jsval::kString) {
    std::error_code ec;
    const std::string& at = args.Get("at").Str();
    // A starting folder that is missing or cannot be looked at is passed over, and the dialog
    // opens where it would by default. The error code keeps the test from throwing.
    if (!at.empty() && std::filesystem::is_directory(at, ec))
      gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), at.c_str());
  }
  // The method returns while the dialog is still open, so the reply has to be kept for onPicked,
  // which sends the answer.
  webkit_script_message_reply_ref(reply);
  g_object_ref(ctx);
  auto* picking = new Picking{
      reply, ctx, [this, reply, ctx](const Result<std::string>& out) { answer(reply, ctx, out); }};
  g_signal_connect(dialog, "response", G_CALLBACK(onPicked), picking);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

void Shell::buildMenu() {
  GMenu* bar = g_menu_new();
  for (const auto& sub : desktop::Menu()) {
    GMenu* items = g_menu_new();
    GMenu* section = g_menu_new();
    // GMenu has no separator item; lines are drawn between sections instead. Items A, B, a
    // separator and C become the sections [A, B] and [C]. Each call leaves a new empty section
    // behind, and the one left after the last call is released below.
    auto close = [&] {
      g_menu_append_section(items, nullptr, G_MENU_MODEL(section));
      g_object_unref(section);
      section = g_menu_new();
    };
    for (const auto& item : sub.Items) {
      if (item.Kind == desktop::MenuKind::Separator) {
        close();
        continue;
      }
      // The prefix names the application's own action group: the id "copy" is registered as the
      // action "copy", while the menu item refers to it as "app.copy".
      std::string id(item.Id), action = "app." + id, text(item.Text), accel(item.Accelerator);
      GSimpleAction* a = g_simple_action_new(id.c_str(), nullptr);
      g_signal_connect(a, "activate", G_CALLBACK(+[](GSimpleAction* act, GVariant*, gpointer self) {
                         static_cast<Shell*>(self)->onMenuItem(g_action_get_name(G_ACTION(act)));
                       }),
                       this);
      g_action_map_add_action(G_ACTION_MAP(app_), G_ACTION(a));
      g_object_unref(a);
      GMenuItem* mi = g_menu_item_new(text.c_str(), action.c_str());
      bool editing = item.Kind != desktop::MenuKind::Own && item.Kind != desktop::MenuKind::Quit;
      if (!accel.empty() && editing) {
        // Shown only: the focused page takes these keys itself, as it does without a menu.
        g_menu_item_set_attribute(mi, "accel", "s", accel.c_str());
      } else if (!accel.empty()) {
        // For the program's own items and Quit the keys are bound to the action, so they work
        // whichever page has the focus. The list must end with a null pointer.
        const char* accels[] = {accel.c_str(), nullptr};
        gtk_application_set_accels_for_action(app_, action.c_str(), accels);
      }
      g_menu_append_item(section, mi);
      g_object_unref(mi);
    }
    close();
    g_object_unref(section);
    g_menu_append_submenu(bar, std::string(sub.Text).c_str(), G_MENU_MODEL(items));
    g_object_unref(items);
  }
  gtk_application_set_menubar(app_, G_MENU_MODEL(bar));
  g_object_unref(bar);
}

void Shell::onMenuItem(const std::string& id) {
  // The tab shell may take the id first. What remains is an event for the front page, quitting, or
  // an editing command run on the front page; an id that matches none of these does nothing.
  if (tabs_ && tabs_->TabMenuItem(id)) return;
  if (id == "open-settings" || id == "open-cli") {
    if (window_) gtk_window_present(GTK_WINDOW(window_));
    emit(id, "null", tabs_ ? tabs_->FrontLabel() : "main");
    return;
  }
  if (id == "quit") return g_application_quit(G_APPLICATION(app_));
  WebKitWebView* front = nullptr;
  if (auto it = views_.find(tabs_ ? tabs_->FrontLabel() : "main"); it != views_.end())
    front = it->second->web;
  if (!front) return;
  const char* command = id == "cut"          ? WEBKIT_EDITING_COMMAND_CUT
                        : id == "copy"       ? WEBKIT_EDITING_COMMAND_COPY
                        : id == "paste"      ? WEBKIT_EDITING_COMMAND_PASTE
                        : id == "select-all" ? WEBKIT_EDITING_COMMAND_SELECT_ALL
                                             : nullptr;
  if (command) webkit_web_view_execute_editing_command(front, command);
}

// Goes by the address the page has now, not by its label, so the answer changes when the page
// moves elsewhere. It is false when the view, the engine or either address is missing.
bool Shell::isStudioPage(const std::string& label) const {
  auto it = views_.find(label);
  if (it == views_.end() || !sidecar_) return false;
  const char* uri = webkit_web_view_get_uri(it->second->web);
  auto page = desktop::ParseAddress(uri ? uri : "");
  auto studio = sidecar_->StudioUrl();
  return page && studio && desktop::SameOrigin(*page, *studio);
}

// Reached from the create signal, from a new-window policy decision and from a click that asks for
// a new window, so all three are treated alike.
void Shell::onNewWindow(const View& v, WebKitNavigationAction* action) {
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  desktop::NewWindowDeps deps{
      .IsStudioPage = [this](const std::string& label) { return isStudioPage(label); },
      .OpenLink = [this](const std::string& a) { return desktop::OpenWithXdgOpen(a, facts_.SearchPath); },
  };
  desktop::OnNewWindow(v.label, uri ? uri : "", deps, log_);
}

void Shell::onDragData(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData* data, guint, guint,
                       gpointer p) {
  auto* v = static_cast<View*>(p);
  char** list = data ? gtk_selection_data_get_uris(data) : nullptr;
  if (!list) return;  // another kind of data of the same drag
  std::vector<std::string> uris;
  for (char** u = list; *u; ++u) uris.emplace_back(*u);
  g_strfreev(list);
  // Replaces the table of the drag before. A drag that carries no file addresses has returned
  // above and leaves the older table in place.
  v->drops = desktop::DropTableJson(uris);
}

GtkWidget* Shell::onCreate(WebKitWebView*, WebKitNavigationAction* action, gpointer p) {
  auto* v = static_cast<View*>(p);
  v->shell->onNewWindow(*v, action);
  return nullptr;  // no window of the program's own, ever
}

// The page gets a string holding {"ok":true,"value":...} or {"ok":false,"error":"..."}. A result
// that is not valid JSON is sent as null, since pasting it in raw would make the whole text
// unreadable.
void Shell::answer(WebKitScriptMessageReply* reply, JSCContext* ctx, const Result<std::string>& json) {
  // The answer's own text goes in as it is, so its keys keep the order its record declares.
  std::string text =
      json ? jsval::StringifyWithRaw(jsval::Object({{"ok", true}}),
                                     {{"value", jsval::Parse(*json) ? std::string_view(*json) : "null"}})
           : jsval::Stringify(jsval::Object({{"ok", false}, {"error", json.error().text()}}));
  JSCValue* value = jsc_value_new_string(ctx, text.c_str());
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
}

gboolean Shell::onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType t,
                               gpointer p) {
  auto* v = static_cast<View*>(p);
  if (t == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    v->shell->onNewWindow(
        *v, webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(d)));
    // The request has been passed on already, so WebKit must not act on it as well. TRUE says that
    // the decision is made.
    webkit_policy_decision_ignore(d);
    return TRUE;
  }
  // Other decisions, such as what to do with a response, are left to WebKit's default.
  if (t != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(d));
  // A link clicked with Ctrl or Shift, or the middle button, asks for a window of its own: WebKitGTK
  // leaves that to the program, which answers it as it does a page's new-window request.
  guint mods = webkit_navigation_action_get_modifiers(action);
  desktop::LinkClick click{
      .Link = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED,
      .Ctrl = (mods & GDK_CONTROL_MASK) != 0,
      .Shift = (mods & GDK_SHIFT_MASK) != 0,
      .Button = webkit_navigation_action_get_mouse_button(action)};
  if (desktop::AsksForNewWindow(click)) {
    v->shell->onNewWindow(*v, action);
    webkit_policy_decision_ignore(d);
    return TRUE;
  }
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  auto addr = desktop::ParseAddress(uri ? uri : "");
  desktop::Origins origins = v->shell->sidecar_ ? v->shell->sidecar_->Snapshot() : desktop::Origins{};
  // An address that cannot be read is refused like one that is not allowed, and in both cases the
  // page on show stays where it is.
  if (addr && desktop::NavigationAllowed(v->label, *addr, origins, v->shell->log_))
    webkit_policy_decision_use(d);
  else
    webkit_policy_decision_ignore(d);
  return TRUE;
}

gboolean Shell::onLoadFailed(WebKitWebView*, WebKitLoadEvent event, gchar*, GError*, gpointer p) {
  auto* v = static_cast<View*>(p);
  // Failed before it committed: the document shown stays, and the next one gets its token again.
  if (event == WEBKIT_LOAD_STARTED && !v->pending.empty()) {
    v->pending.clear();
    // Puts the script with the old token back in place of the one made for the failed load. The
    // token itself was not touched, so calls from the document on show still match.
    v->shell->giveToken(*v, v->token);
  }
  // FALSE lets WebKit go on with its own handling of the failure.
  return FALSE;
}

void Shell::onLoadChanged(WebKitWebView* web, WebKitLoadEvent event, gpointer p) {
  auto* v = static_cast<View*>(p);
  // If the page uses "a" when a load starts, "b" becomes pending and "a" stays valid. On commit
  // "b" takes its place and pending is emptied; if the load fails before that, onLoadFailed drops
  // "b".
  if (event == WEBKIT_LOAD_STARTED) {
    v->pending = RandomHex(16);
    v->shell->giveToken(*v, v->pending);
  }
  if (event == WEBKIT_LOAD_COMMITTED) {
    v->token = v->pending;
    v->pending.clear();
  }
  // The rest waits until the document has finished loading, so that a script showing an error has
  // a page to run in. Without an engine there is nothing to report.
  if (event != WEBKIT_LOAD_FINISHED || !v->shell->sidecar_) return;
  const char* uri = webkit_web_view_get_uri(web);
  if (auto text = v->shell->sidecar_->PendingErrorFor(v->label, true, uri ? uri : ""))
    runScript(web, desktop::ShowErrorScript(*text));
  v->shell->tabs_->NotePageLoaded(v->label, true, uri ? uri : "");
}

}  // namespace fw::desktopapp

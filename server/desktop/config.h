// The desktop program's built-in configuration: one read-only value made once at start, before the
// application exists, holding the program's identity, its one window entry, the permissions of its
// own commands with the single capability turned into a command grant table, the updater settings
// and the embedded start page. The GTK layer asks it whether a page may call a command at all
// before the command's own caller check runs.
//
// The program built on it (`frindlewick_desktop`) has its window, start page, studio child and
// command gate, its tabs (saved in `tabs.json`) with one webview each and their keys, the bridge
// object `window.frindlewickHost`, the menu, outside links through `xdg-open`, the folder picker,
// the command-line installer (a line of its own in the login profile), the outside agent programs'
// MCP configurations, files dragged in from another program (copied into the project by their
// paths) and its updates, off until the update settings name a service and a key; a folder dropped
// on its library opens as a project.
//
//   const desktop::Config& cfg = desktop::BuiltInConfig();
//   bool ok = cfg.Admit("tabs_list", "main", "tab-3",
//   desktop::CallerOrigin::Remote("http://127.0.0.1:5000/")); std::optional<std::string_view> page =
//   cfg.OwnPage("/index.html");
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fw::desktop {

inline constexpr std::string_view kProductName = "Frindlewick";
inline constexpr std::string_view kVersion = "0.4.0";
// Names the per-user folders (data, logs) and the single-instance name on the session bus.
inline constexpr std::string_view kAppIdentifier = "dev.frindlewick.desktop";
inline constexpr std::string_view kPackageName = "frindlewick-desktop";
inline constexpr std::string_view kPackageDescription = "Frindlewick 桌面版";
// The engine, shipped beside the desktop program.
inline constexpr std::string_view kExternalEngine = "binaries/frindlewick";

// The program's 21 commands, in the catalogue's (alphabetical) order.
const std::vector<std::string_view>& CommandNames();
// The toolkit commands that pages may call besides the program's own (events and three of the
// window).
const std::vector<std::string_view>& GrantedToolkitCommands();

struct WindowEntry {
  std::string Label = "main";
  std::string Url = "index.html";
  std::string Title = std::string(kProductName);
  int Width = 1440, Height = 900;
  int MinWidth = 1024, MinHeight = 640;
  bool Create = false;           // the shell makes it, not the toolkit
  bool DragDropEnabled = false;  // pages get ordinary drag-and-drop events
  bool Center = false;           // the system places the window
  bool Resizable = true;
};

// One allow or deny permission of the program's own catalogue ("allow-tabs-open").
struct Permission {
  std::string Name;
  std::string Command;
  bool Allow = true;
};

// Who calls: one of the program's own pages (served from its own scheme) or a remote page by URL.
struct CallerOrigin {
  bool OwnPage = false;
  std::string Url;
  static CallerOrigin Own() { return {true, {}}; }
  static CallerOrigin Remote(std::string url) { return {false, std::move(url)}; }
};

// A grant of one command: for own pages or remote pages matching UrlPattern, for callers whose
// webview (tried first) or window label matches one of the glob patterns.
struct Grant {
  bool OwnPages = false;
  std::string UrlPattern;  // when !OwnPages
  std::vector<std::string> WebviewPatterns;
  std::vector<std::string> WindowPatterns;
};

// No update address or public key is built in: both come from the program's settings when it starts
// (FRINDLEWICK_UPDATE_ENDPOINT, FRINDLEWICK_UPDATE_KEY), and without them updates are off. A key
// built in would be trusted by every build, whoever made the package it checks.
struct UpdaterSettings {
  std::string InstallMode;  // "passive"
};

class Config {
 public:
  // Builds the whole value; a fixed pattern that does not parse is a programming error and aborts.
  static Config Build();

  const WindowEntry* Window(std::string_view label) const;
  const std::vector<Permission>& Permissions() const { return permissions_; }
  // The command grant table: 28 keys, two grants each; the deny table is empty.
  const std::map<std::string, std::vector<Grant>, std::less<>>& Grants() const { return grants_; }
  const UpdaterSettings& Updater() const { return updater_; }
  // The decompressed bytes of an embedded own page ("/index.html"), or none.
  std::optional<std::string_view> OwnPage(std::string_view path) const;
  // The default window icon: the built-in PNG files, smallest first (32, 128 and 256 pixels).
  std::vector<std::string_view> WindowIcons() const;
  // Whether the permission layer lets this caller call the command key at all; any key outside the
  // table (every other toolkit command) is refused.
  bool Admit(std::string_view command, std::string_view windowLabel, std::string_view webviewLabel,
             const CallerOrigin& origin) const;

 private:
  std::vector<WindowEntry> windows_;
  std::vector<Permission> permissions_;
  std::map<std::string, std::vector<Grant>, std::less<>> grants_;
  UpdaterSettings updater_;
};

// The program's one configuration, built at the first call on a thread with an 8 MiB stack.
const Config& BuiltInConfig();

// Glob match where "*" stands for any run of characters, none included.
bool GlobMatch(std::string_view pattern, std::string_view text);
// Whether the URL matches a pattern like "http://127.0.0.1:*": scheme and host exact, "*" a glob
// over the rest of the address.
bool UrlPatternMatch(std::string_view pattern, std::string_view url);

}  // namespace fw::desktop

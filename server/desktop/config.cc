/*
 * Builds one read-only configuration value and answers questions from it, above all whether a page
 * may call a command. Build derives an allow and a deny permission from each program command, then
 * gives those commands and the listed toolkit commands the same two grants. Admit looks up the
 * command and tries its grants in turn: the kind of page first, then a remote page's address
 * through UrlPatternMatch, then the labels through GlobMatch. BuiltInConfig makes the value on its
 * first call and returns that same one afterwards.
 */
#include "desktop/config.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "desktop/icons_embed.h"
#include "desktop/lines.h"
#include "desktop/splash_embed.h"

namespace fw::desktop {
namespace {

constexpr std::string_view kRemotePattern = "http://127.0.0.1:*";
constexpr std::size_t kConfigStack = 8 * 1024 * 1024;

// A string_view need not end in a null byte, so its length is passed to the format explicitly.
[[noreturn]] void programmingError(std::string_view what) {
  std::fprintf(stderr, "frindlewick_desktop: built-in configuration: %.*s\n", static_cast<int>(what.size()),
               what.data());
  std::abort();
}

// Turns "tabs_open_request" into "tabs-open-request", the form used in permission names.
std::string hyphenated(std::string_view command) {
  std::string s(command);
  for (char& c : s)
    if (c == '_') c = '-';
  return s;
}

std::vector<Grant> grantsOfDefault() {
  std::vector<std::string> webviews = {"main", "tab-*"};
  for (const auto& p : webviews)
    if (p.empty()) programmingError("empty webview pattern");
  // A trial parse with port 1 in place of "*". UrlPatternMatch parses the pattern's scheme and
  // host on each call and refuses the caller when that fails, so trouble is better met at start.
  if (!ParseAddress("http://127.0.0.1:1")) programmingError("remote URL pattern");
  // Neither grant sets WindowPatterns, so the webview label alone decides; a matching window label
  // does not help.
  return {Grant{.OwnPages = true, .WebviewPatterns = webviews},
          Grant{.OwnPages = false, .UrlPattern = std::string(kRemotePattern), .WebviewPatterns = webviews}};
}

// A grant serves own pages or remote pages, never both. After that, one matching label is enough,
// from either list.
bool grantApplies(const Grant& g, std::string_view windowLabel, std::string_view webviewLabel,
                  const CallerOrigin& origin) {
  if (g.OwnPages != origin.OwnPage) return false;
  if (!g.OwnPages && !UrlPatternMatch(g.UrlPattern, origin.Url)) return false;
  for (const auto& p : g.WebviewPatterns)
    if (GlobMatch(p, webviewLabel)) return true;
  for (const auto& p : g.WindowPatterns)
    if (GlobMatch(p, windowLabel)) return true;
  return false;
}

}  // namespace

// A new command needs its name here as well as in the command table, since Build makes permissions
// and grants from this list.
const std::vector<std::string_view>& CommandNames() {
  static const std::vector<std::string_view> names = {
      "cli_install",  "cli_status",     "cli_uninstall",     "drag_paths",  "mcp_clients",  "mcp_config_text",
      "mcp_connect",  "pick_folder",    "restart_studio",    "tabs_close",  "tabs_gone",    "tabs_list",
      "tabs_move",    "tabs_open",      "tabs_open_request", "tabs_report", "tabs_retitle", "tabs_show",
      "update_check", "update_install", "update_restart"};
  return names;
}

const std::vector<std::string_view>& GrantedToolkitCommands() {
  static const std::vector<std::string_view> names = {"plugin:event|emit",
                                                      "plugin:event|emit_to",
                                                      "plugin:event|listen",
                                                      "plugin:event|unlisten",
                                                      "plugin:window|internal_toggle_maximize",
                                                      "plugin:window|is_fullscreen",
                                                      "plugin:window|start_dragging"};
  return names;
}

// With 21 program commands and 7 toolkit commands this gives 42 permissions and 28 grant keys.
Config Config::Build() {
  Config c;
  c.windows_.push_back(WindowEntry{});
  for (auto cmd : CommandNames()) {
    c.permissions_.push_back({"allow-" + hyphenated(cmd), std::string(cmd), true});
    c.permissions_.push_back({"deny-" + hyphenated(cmd), std::string(cmd), false});
  }
  // The one capability, "default", grants every allow permission of the catalogue and the seven
  // toolkit commands, once for own pages and once for the remote pattern.
  auto grants = grantsOfDefault();
  // Deny permissions are listed but add no row to the table; Admit refuses by the absence of a
  // key.
  for (const auto& p : c.permissions_)
    if (p.Allow) c.grants_[p.Command] = grants;
  for (auto cmd : GrantedToolkitCommands()) c.grants_[std::string(cmd)] = grants;
  c.updater_ = UpdaterSettings{.InstallMode = "passive"};
  return c;
}

const WindowEntry* Config::Window(std::string_view label) const {
  for (const auto& w : windows_)
    if (w.Label == label) return &w;
  return nullptr;
}

// The path is compared as it stands, without normalising, so "/../index.html" gives nothing.
std::optional<std::string_view> Config::OwnPage(std::string_view path) const {
  if (path != "/index.html") return std::nullopt;
  bool found = false;
  std::string_view page = splash::Find("index.html", &found);
  if (!found) return std::nullopt;
  return page;
}

std::vector<std::string_view> Config::WindowIcons() const {
  std::vector<std::string_view> out;
  for (const char* name : {"32x32.png", "128x128.png", "128x128@2x.png"}) {
    bool found = false;
    std::string_view png = icons::Find(name, &found);
    // An icon that is not found is skipped, so the list can be shorter than three.
    if (found) out.push_back(png);
  }
  return out;
}

bool Config::Admit(std::string_view command, std::string_view windowLabel, std::string_view webviewLabel,
                   const CallerOrigin& origin) const {
  // The map's std::less<> lets a string_view be looked up without making a std::string.
  auto it = grants_.find(command);
  if (it == grants_.end()) return false;
  for (const auto& g : it->second)
    if (grantApplies(g, windowLabel, webviewLabel, origin)) return true;
  return false;
}

const Config& BuiltInConfig() {
  // The static initialiser runs once, and threads that arrive meanwhile wait for it. The value is
  // never deleted, so references to it hold until the process ends.
  static const Config* cfg = [] {
    // Built on a thread of its own with a deep stack, as the toolkit's generated value needs.
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kConfigStack);
    auto* out = new Config();
    pthread_t t;
    // The lambda captures nothing, which lets it convert to the plain function pointer
    // pthread_create takes; the target object travels as its argument.
    auto body = [](void* p) -> void* {
      *static_cast<Config*>(p) = Config::Build();
      return nullptr;
    };
    if (pthread_create(&t, &attr, body, out) != 0) programmingError("configuration thread cannot be made");
    // The join must come before the value is used: it makes the thread's writes visible here, so
    // no lock is needed.
    pthread_join(t, nullptr);
    pthread_attr_destroy(&attr);
    return out;
  }();
  return *cfg;
}

bool GlobMatch(std::string_view pattern, std::string_view text) {
  // Iterative match with one backtrack point: "*" runs over any characters, none included.
  std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    // The star test comes before the equality test, so a "*" in the pattern keeps its meaning even
    // when the text has a "*" at that place.
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      // On a mismatch the latest star takes one more character and matching resumes after it. For
      // "*b" against "aab" the star grows over both letters "a", then "b" matches. Earlier stars
      // need no retry, since the latest one can take up whatever they would.
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // Pattern left over after trailing stars means no match: "tab-*" against "tab" still has "-" to
  // find.
  return p == pattern.size();
}

bool UrlPatternMatch(std::string_view pattern, std::string_view url) {
  // The pattern's scheme and host are compared with the parsed address, never with its raw text, so
  // "http://127.0.0.1:80@example.com/" is a page of example.com and does not match.
  auto pat = ParseAddress(std::string(pattern.substr(0, pattern.rfind(':'))));
  auto u = ParseAddress(url);
  if (!pat || !u) return false;
  if (u->scheme() != pat->scheme() || u->encoded_host() != pat->encoded_host()) return false;
  std::string_view portPattern = pattern.substr(pattern.rfind(':') + 1);
  return GlobMatch(portPattern, u->port());
}

}  // namespace fw::desktop

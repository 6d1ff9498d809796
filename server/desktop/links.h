// The application menu as data, and what happens to a page's request for a new window: the program
// never opens one; a web link from a studio page goes to the system browser, anything else is
// refused and logged.
//   for (const auto& m : desktop::Menu()) ...;           // the GTK layer builds its menu from this
//   desktop::OnNewWindow("tab-2", uri, {.IsStudioPage = ..., .OpenLink = ...}, log);
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "desktop/log.h"

namespace fw::desktop {

enum class MenuKind { Own, Separator, Quit, Cut, Copy, Paste, SelectAll };

struct MenuItem {
  MenuKind Kind;
  std::string_view Id;           // own items only
  std::string_view Text;         // empty for a separator
  std::string_view Accelerator;  // GTK's accelerator form; empty for none
};

struct Submenu {
  std::string_view Text;
  std::span<const MenuItem> Items;
};

// The two submenus, "文件" and "编辑", top to bottom.
std::span<const Submenu> Menu();

// Whether a host (ASCII lower-cased) is one a new-window request is never opened for: loopback and
// any-address forms, "localhost" and its subdomains, "127." hosts and the empty host.
bool RefusedLinkHost(std::string_view host);

struct NewWindowDeps {
  // Whether the webview of that label shows a page of the running studio's origin.
  std::function<bool(const std::string& label)> IsStudioPage;
  // Opens the address in the system's browser.
  std::function<Status(const std::string& address)> OpenLink;
};

// A new-window request of a page in webview `label`: opens an http(s) link to an outside host from a
// studio page in the system browser; logs every refusal and failure as a warning. The answer to the
// toolkit is always to deny the window.
void OnNewWindow(const std::string& label, std::string_view address, const NewWindowDeps& deps, Log& log);

// How a page's navigation came about, as far as a new window is concerned.
struct LinkClick {
  bool Link = false;  // a click on a link, not a form, a reload or a script's navigation
  bool Ctrl = false;
  bool Shift = false;
  unsigned Button = 1;  // the mouse button: 1 the main one, 2 the middle one
};
// Whether the person asked for the link in a new window or tab: a link clicked with Ctrl or Shift
// held, or with the middle button. Such a navigation is a new-window request (OnNewWindow), not one
// of the page's own.
bool AsksForNewWindow(const LinkClick& click);

// Opens an address with `xdg-open` found on the search path (PATH's form), the address its one
// argument (no shell).
// Fails when it cannot start. It is waited for on a thread of its own and outlives the program, as
// the browser it starts may.
Status OpenWithXdgOpen(const std::string& address, std::string_view searchPath);

}  // namespace fw::desktop

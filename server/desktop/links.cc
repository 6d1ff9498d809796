/*
 * Holds the menu as constant tables and decides where a new-window request goes. OnNewWindow
 * parses the address, refuses by scheme and host, then asks whether the page belongs to the
 * studio, and only then calls OpenLink. OpenWithXdgOpen has the form of such an opener once a
 * search path is bound to it.
 */
#include "desktop/links.h"

#include <array>
#include <thread>

#include "base/ascii.h"
#include "base/format.h"
#include "base/process.h"
#include "desktop/lines.h"

namespace fw::desktop {
namespace {

using K = MenuKind;

constexpr std::array kFile{
    MenuItem{K::Own, "tab-new", "新建标签页", "<Primary>t"},
    MenuItem{K::Own, "tab-close", "关闭标签页", "<Primary>w"},
    MenuItem{K::Own, "tab-reopen", "重新打开关闭的标签页", "<Primary><Shift>t"},
    MenuItem{K::Separator, "", "", ""},
    MenuItem{K::Own, "tab-next", "显示下一个标签页", "<Control>Tab"},
    MenuItem{K::Own, "tab-prev", "显示上一个标签页", "<Control><Shift>Tab"},
    MenuItem{K::Separator, "", "", ""},
    MenuItem{K::Own, "open-settings", "设置…", "<Primary>comma"},
    MenuItem{K::Own, "open-cli", "命令行与 AI 助手…", ""},
    MenuItem{K::Separator, "", "", ""},
    MenuItem{K::Quit, "quit", "退出", "<Primary>q"},
};

// The toolkit's own editing keys; the focused page handles them itself.
constexpr std::array kEdit{
    MenuItem{K::Cut, "cut", "剪切", "<Primary>x"},
    MenuItem{K::Copy, "copy", "复制", "<Primary>c"},
    MenuItem{K::Paste, "paste", "粘贴", "<Primary>v"},
    MenuItem{K::SelectAll, "select-all", "全选", "<Primary>a"},
};

// The submenus hold spans over kFile and kEdit, so those arrays need static storage. What Menu
// returns therefore stays valid for the whole run.
constexpr std::array kMenu{Submenu{"文件", kFile}, Submenu{"编辑", kEdit}};

}  // namespace

std::span<const Submenu> Menu() { return kMenu; }

bool RefusedLinkHost(std::string_view host) {
  switch (host.size()) {
    case 0:
      return true;
    case 4:
      if (host == "[::]") return true;
      break;
    case 5:
      if (host == "[::1]") return true;
      break;
    case 7:
      if (host == "0.0.0.0") return true;
      break;
    case 9:
      if (host == "localhost" || host == "127.0.0.1") return true;
      break;
    default:
      break;
  }
  if (host.size() >= 10 && host.ends_with(".localhost")) return true;
  return host.size() >= 4 && host.starts_with("127.");
}

bool AsksForNewWindow(const LinkClick& click) {
  return click.Link && (click.Ctrl || click.Shift || click.Button == 2);
}

void OnNewWindow(const std::string& label, std::string_view address, const NewWindowDeps& deps, Log& log) {
  auto url = ParseAddress(address);
  // An address that does not parse leaves scheme and host empty, so its warning ends in "://".
  std::string scheme = url ? std::string(url->scheme()) : std::string();
  std::string host = url && url->has_authority() ? AsciiLower(url->encoded_host_address()) : std::string();
  // The host address comes without brackets, while RefusedLinkHost compares with them: "::1" has
  // to become "[::1]" to match.
  if (url && url->host_type() == boost::urls::host_type::ipv6) host = "[" + host + "]";
  bool web = scheme == "http" || scheme == "https";
  if (!url || !web || RefusedLinkHost(host)) {
    log.Warn(kShellTarget, Sprintf("拒绝打开新窗口 %s://%s", scheme, host));
    return;
  }
  if (!deps.IsStudioPage(label)) {
    log.Warn(kShellTarget, Sprintf("%s 不在 Studio 页上,不打开外部链接", label));
    return;
  }
  // Passes on the normalised address, so the host reaches the browser in lower case.
  if (auto st = deps.OpenLink(std::string(url->buffer())); !st)
    log.Warn(kShellTarget, Sprintf("用系统浏览器打开链接失败:%s", st.error().text()));
}

Status OpenWithXdgOpen(const std::string& address, std::string_view searchPath) {
  auto opener = LookPathIn("xdg-open", searchPath);
  if (!opener) return Fail(opener.error());
  auto p = Process::Start(
      {.argv = {opener->string(), address}, .out = Stdio::Null, .err = Stdio::Null, .outlive = true});
  if (!p) return Fail(p.error());
  // xdg-open may wait for the browser it starts; only this thread waits for it, and the program does
  // not join it at its exit (the browser stays). It touches nothing of the program but the handle.
  std::thread([proc = std::move(*p)]() mutable { (void)proc.Wait(); }).detach();
  // Success means only that xdg-open started; its exit status is dropped by the thread above.
  return {};
}

}  // namespace fw::desktop

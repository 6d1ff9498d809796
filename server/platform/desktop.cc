#include "platform/desktop.h"

#include <sys/statvfs.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "base/encode.h"
#include "base/process.h"
#include "platform/internal.h"

namespace fw::platform {
namespace fs = std::filesystem;

std::optional<double> DiskFree(const fs::path& path) {
  struct statvfs sv;
  if (::statvfs(path.c_str(), &sv) != 0) return std::nullopt;
  return static_cast<double>(sv.f_bavail) * static_cast<double>(sv.f_frsize);
}

Desktop FromEnvironment() {
  Desktop d;
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  d.sessionBus = bus && *bus;
  return d;
}

std::string FileURI(const fs::path& path) { return "file://" + PercentEncode(path.string(), "-._~/"); }

std::vector<std::string> fileManagerCall(const Desktop& d, const std::string& method, const fs::path& path) {
  return {d.gdbus,
          "call",
          "--session",
          "--timeout",
          "10",
          "--dest",
          "org.freedesktop.FileManager1",
          "--object-path",
          "/org/freedesktop/FileManager1",
          "--method",
          "org.freedesktop.FileManager1." + method,
          "['" + FileURI(path) + "']",
          ""};
}

namespace {

// Runs a child to its end, within a limit; true when it exited with 0. A file manager or browser
// that the opener starts lives on after the opener exits, and after the studio.
bool ranOK(std::vector<std::string> argv) {
  if (!LookPath(argv[0])) return false;
  ProcessOptions o;
  o.argv = std::move(argv);
  o.out = Stdio::Null;
  o.err = Stdio::Null;
  o.outlive = true;
  auto r = Run(std::move(o), {}, std::chrono::seconds(30));
  return r && !r->timedOut && r->code == 0;
}

void show(Desktop d, std::string method, fs::path path, fs::path folder) {
  std::thread([d = std::move(d), method = std::move(method), path = std::move(path),
               folder = std::move(folder)] {
    if (d.sessionBus && ranOK(fileManagerCall(d, method, path))) return;
    (void)ranOK({d.opener, folder.string()});  // the last way there is: the route has answered already
  }).detach();
}

}  // namespace

void OpenURL(const Desktop& d, const std::string& url) {
  std::thread([opener = d.opener, url] { (void)ranOK({opener, url}); }).detach();
}

void OpenFolder(const Desktop& d, const fs::path& folder) { show(d, "ShowFolders", folder, folder); }

void RevealItem(const Desktop& d, const fs::path& item) {
  std::error_code ec;
  fs::path folder = fs::is_directory(item, ec) ? item : item.parent_path();
  show(d, "ShowItems", item, folder);
}

}  // namespace fw::platform

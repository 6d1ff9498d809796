/*
 * Checks the machine in two layers: probes that touch the system and return plain facts, and
 * DoctorChecks, which turns those facts into rows. MachineProbes binds the real probes to the
 * given tools and folders, and a caller may pass others in their place. Doctor puts two
 * informational rows ahead of the checks, passes when no row has a Problem, and leaves the layout
 * to FormatDoctor. A failed probe becomes a row instead of ending the run, so one report covers
 * all four checks.
 */
#include "engine/doctor.h"

#include <fcntl.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "base/ascii.h"
#include "base/format.h"
#include "base/process.h"
#include "base/random.h"
#include "browser/browser.h"

namespace fw::engine {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kFFmpegDownload = "https://ffmpeg.org/download.html";

std::string trim(std::string_view s) {
  auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
  while (!s.empty() && ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && ws(s.back())) s.remove_suffix(1);
  return std::string(s);
}

// Code points, not bytes: continuation bytes of UTF-8 are not counted.
size_t chars(std::string_view s) {
  // "诊断" is six bytes in UTF-8 but counts as 2.
  return static_cast<size_t>(std::count_if(s.begin(), s.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

// The first line, cut at 300 characters (never inside a character).
std::string firstLine300(std::string_view s) {
  s = s.substr(0, s.find('\n'));
  size_t n = 0, i = 0;
  for (; i < s.size(); ++i) {
    // The counter moves on lead bytes only, so the loop stops at the first byte of the 301st
    // character and i marks a clean cut.
    if ((s[i] & 0xC0) != 0x80 && n++ == 300) break;
  }
  return std::string(s.substr(0, i));
}

}  // namespace

std::string SystemText() {
  struct utsname u {};
  std::string os = "linux", arch = "unknown";
  // If uname fails, the text stays "linux/unknown".
  if (::uname(&u) == 0) {
    arch = u.machine;
    if (arch == "x86_64")
      arch = "amd64";
    else if (arch == "aarch64")
      arch = "arm64";
    else if (arch == "i686" || arch == "i386")
      arch = "386";
  }
  return os + "/" + arch;
}

namespace {

Result<std::string> toolVersion(std::string_view program, std::string_view name) {
  auto path = LookPath(program);
  if (!path) return Fail(path.error());
  ProcessOptions o;
  o.argv = {path->string(), "-version"};
  o.err = Stdio::Null;
  // The time limit keeps a tool that hangs from stalling the whole report.
  auto r = Run(o, {}, std::chrono::seconds(20));
  if (!r) return Fail(r.error());
  if (r->timedOut || r->code != 0) return Fail(Sprintf("%s -version exited with %d", name, r->code));
  return r->out;
}

Result<BrowserFacts> browserFacts(const ToolPaths& tools) {
  auto b = browser::Launch(tools);
  if (!b) return Fail(b.error());
  // The answer is held until after Close, so the browser is closed whether or not the probe
  // succeeded.
  auto p = (*b)->Probe();
  (void)(*b)->Close();
  if (!p) return Fail(p.error());
  return BrowserFacts{p->product, p->renderer};
}

DataFacts dataFacts(std::string_view xdgCacheHome, std::string_view home) {
  auto dir = EngineCacheDir(xdgCacheHome, home);
  if (!dir) return {"", dir.error().text(), false};
  DataFacts f{*dir, "", false};
  std::error_code ec;
  // A folder that already exists is no error here, even a read-only one; the probe file below is
  // what proves that it can be written.
  fs::create_directories(*dir, ec);
  if (ec) {
    f.reason = ec.message();
    return f;
  }
  for (int attempt = 0; attempt < 10; ++attempt) {
    fs::path probe = fs::path(*dir) / ("doctor-" + RandomHex(6) + ".probe");
    // O_EXCL refuses a name already in use, so the unlink below removes only a file made here. A
    // taken name leads to another random one, ten tries at most.
    int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      f.reason = std::strerror(errno);
      return f;
    }
    bool closed = ::close(fd) == 0;
    // Saved at once, because the unlink that follows may overwrite errno.
    int closeErr = errno;
    bool removed = ::unlink(probe.c_str()) == 0;
    if (!closed || !removed) {
      // When close succeeded the failure is unlink's, whose errno is still current.
      f.reason = std::strerror(closed ? errno : closeErr);
      return f;
    }
    f.ok = true;
    return f;
  }
  f.reason = "no free probe file name";
  return f;
}

}  // namespace

DoctorProbes MachineProbes(const ToolPaths& tools, std::string xdgCacheHome, std::string home) {
  // The lambdas capture copies, so the probes stay usable after the arguments are gone.
  return DoctorProbes{.ToolVersion =
                          [tools](std::string_view name) {
                            return toolVersion(name == "ffprobe" ? tools.Ffprobe : tools.Ffmpeg, name);
                          },
                      .Browser = [tools] { return browserFacts(tools); },
                      .Data = [xdgCacheHome, home] { return dataFacts(xdgCacheHome, home); }};
}

Result<std::string> EngineCacheDir(std::string_view xdgCacheHome, std::string_view home) {
  // A relative XDG_CACHE_HOME is passed over as if unset, which keeps the folder independent of
  // the working directory.
  if (!xdgCacheHome.empty() && fs::path(xdgCacheHome).is_absolute()) {
    return (fs::path(xdgCacheHome) / "frindlewick").string();
  }
  if (home.empty()) return Fail("neither $XDG_CACHE_HOME nor $HOME is defined");
  return (fs::path(home) / ".cache" / "frindlewick").string();
}

std::vector<DoctorCheck> DoctorChecks(const DoctorProbes& probes) {
  std::vector<DoctorCheck> rows;
  for (std::string_view name : {"ffmpeg", "ffprobe"}) {
    auto out = probes.ToolVersion(name);
    if (out) {
      // Without a line break find gives npos and substr takes the whole output. "  ffmpeg version
      // 9 \nmore\n" becomes "ffmpeg version 9".
      rows.push_back({std::string(name), trim(std::string_view(*out).substr(0, out->find('\n'))), ""});
    } else {
      rows.push_back(
          {std::string(name), "未在 PATH 上找到", Sprintf("安装 ffmpeg(需含 %s):%s", name, kFFmpegDownload)});
    }
  }
  auto b = probes.Browser();
  if (!b) {
    rows.push_back({"Browser", "无法启动", firstLine300(b.error().text())});
  } else {
    size_t slash = b->product.find('/');
    std::string version = slash == std::string::npos ? b->product : b->product.substr(slash + 1);
    std::string renderer = b->renderer.empty() ? "unavailable" : b->renderer;
    DoctorCheck row{"Browser", Sprintf("Chromium %s;WebGL %s", version, renderer), ""};
    // Lower case lets "SwiftShader" match the list. Without WebGL the string is empty, matches
    // nothing, and the row carries no problem.
    std::string r = AsciiLower(b->renderer);
    for (std::string_view soft : {"swiftshader", "llvmpipe", "software", "basic render"}) {
      if (!r.empty() && r.find(soft) != std::string::npos) {
        row.Problem = "影片以软件渲染绘制(未用显卡),预览与渲染都会很慢:更新显卡驱动";
        break;
      }
    }
    rows.push_back(std::move(row));
  }
  DataFacts d = probes.Data();
  if (d.ok) {
    rows.push_back({"Data", d.folder, ""});
  } else {
    std::string text = d.reason.empty() ? d.folder + "(不可写)" : d.folder + "(不可写:" + d.reason + ")";
    rows.push_back({"Data", text, "引擎无法写入 " + d.folder + ":请给账户对该目录的写权限"});
  }
  return rows;
}

std::pair<std::string, bool> Doctor(const DoctorProbes& probes) {
  // Both rows have an empty Problem, so they never affect the result.
  std::vector<DoctorCheck> rows{{"Frindlewick", "引擎自检(阶段 1 MVP)", ""}, {"System", SystemText(), ""}};
  for (auto& r : DoctorChecks(probes)) rows.push_back(std::move(r));
  bool ok = std::none_of(rows.begin(), rows.end(), [](const DoctorCheck& r) { return !r.Problem.empty(); });
  return {FormatDoctor(rows, {}), ok};
}

std::string FormatDoctor(const std::vector<DoctorCheck>& rows, const std::vector<std::string>& extra) {
  // The widest label sets the width, so the subtraction in the padding below cannot wrap below
  // zero.
  size_t width = 0;
  for (auto& r : rows) width = std::max(width, chars(r.Label));
  std::string out;
  std::vector<std::string> fixes;
  for (auto& r : rows) {
    out += r.Problem.empty() ? "  " : "✗ ";
    out += r.Label + std::string(width - chars(r.Label), ' ') + "  " + r.Text + "\n";
    if (!r.Problem.empty()) fixes.push_back("  " + r.Label + ":" + r.Problem);
  }
  // Ends with a line break even for an empty list, which is why both calls are guarded.
  auto joined = [](const std::vector<std::string>& lines) {
    std::string s;
    for (size_t i = 0; i < lines.size(); ++i) s += (i ? "\n" : "") + lines[i];
    return s + "\n";
  };
  if (!fixes.empty()) out += "\n需修:\n" + joined(fixes);
  if (!extra.empty()) out += "\n" + joined(extra);
  return out;
}

}  // namespace fw::engine

// The engine's one way to a browser: headless Chromium, driven over the DevTools protocol. It opens
// film pages, draws a film at any time and captures the picture, and renders small HTML documents
// of the engine's own to PNG or PDF.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/process.h"
#include "base/tools.h"
#include "jsval/value.h"

namespace fw::browser {

namespace cdp {
class Conn;
}

// The revision of the managed Chromium copy kept in the user's cache folder.
inline constexpr int kChromiumRevision = 1321438;
// Where the managed copy is fetched from (unless ToolPaths::ChromiumArchive names another address):
// the public snapshot archive's Linux build of that revision, a zip holding chrome-linux/.
inline constexpr std::string_view kChromiumArchive =
    "https://commondatastorage.googleapis.com/chromium-browser-snapshots/Linux_x64/1321438/chrome-linux.zip";

// One sound of the film as the page reports it.
struct Sound {
  std::string Clip;  // the clip's id
  std::string Src;   // the file's URL path on the film's origin
  double At = 0, From = 0, To = 0, Volume = 0, Speed = 0;
  std::optional<std::array<double, 2>> Fade;  // fade-in and fade-out seconds
};

// What a film page says of itself when it is opened.
struct Meta {
  double Duration = 0;        // seconds; 0 when the page gives no number
  int Width = 0, Height = 0;  // CSS pixels: the page's own, else the viewport it was opened at
  bool Sized = false;         // whether the page states a size of its own
  std::vector<Sound> Sounds;
};

// A page clip's size in pixels, as the studio and media derivation pass it around.
struct Size {
  int W = 0, H = 0;
};

// Where the managed Chromium copy lives: a folder per revision in the tools' cache folder.
std::filesystem::path ManagedChromiumDir(const ToolPaths& tools);
// The executable Launch starts: the tools' Chromium (FRINDLEWICK_CHROMIUM or the shipped one), else
// the managed copy, else chromium on the path, else the managed copy fetched now. Errors: the named
// Chromium is missing or unreadable, or the fetch failed.
Result<std::filesystem::path> ChromiumPath(const ToolPaths& tools);
// The managed copy's executable, fetched first when the copy is missing or holds no browser: the
// archive (kChromiumArchive, or the tools' address) downloaded with progress lines on standard error
// and unpacked with unzip into a fresh folder beside the copies, which is then renamed into place
// whole, so a failed fetch leaves nothing. One process fetches at a time (a lock file beside the
// copies); the others wait and take its copy. Errors: "browser: 获取受管 Chromium(revision 1321438)
// 失败,可能是网络/磁盘不可用: " and why (no answer, an answer other than 200, a broken archive, no
// unzip, no room).
Result<std::filesystem::path> FetchManagedChromium(const ToolPaths& tools);

class FilmPage;
class Browser;

struct Opened {
  std::unique_ptr<FilmPage> page;
  Meta meta;
};

// The command line Launch gives Chromium after the executable, with `userData` as its profile folder
// (benchmarks run other programs on the same browser with it).
std::vector<std::string> ChromiumFlags(const std::filesystem::path& userData);

// Starts headless Chromium (ChromiumPath of `tools`) and connects to it: fails at once when the
// browser exits, and when it has not answered within 120 s of its start.
Result<std::unique_ptr<Browser>> Launch(const ToolPaths& tools);

class Browser {
 public:
  ~Browser();  // closes the browser when Close was not called
  Browser(const Browser&) = delete;
  Browser& operator=(const Browser&) = delete;

  // Opens a film page: zero or negative sizes mean 1920 x 1080, zero or negative waits 10 s for
  // the film and 60 s for readiness, a zero or negative scale 1. Transparent pages draw what they do
  // not paint fully transparent instead of opaque black. A page in a window of its own (`ownWindow`)
  // stays shown when later pages open, so several of one browser draw at once.
  Result<Opened> OpenWith(std::string_view address, int width, int height, std::chrono::milliseconds filmWait,
                          std::chrono::milliseconds readyWait, bool transparent, double scale,
                          bool ownWindow = false);
  Result<Opened> Open(std::string_view address);
  // A new empty page with no film, no problem watcher and no viewport of its own; in a window of its
  // own with `ownWindow`.
  Result<std::unique_ptr<FilmPage>> OpenBlank(bool ownWindow = false);

  struct ProbeResult {
    std::string product;   // such as "HeadlessChrome/120.0.0.0"
    std::string renderer;  // the WebGL renderer, empty without WebGL
  };
  Result<ProbeResult> Probe();
  // How far two encoded pictures differ, 0 to 255, compared at an eighth of their size.
  Result<int> BlockDiff(std::string_view a, std::string_view b);
  // PNG of the whole document.
  Result<std::string> Shoot(std::string_view html, int width, int height);
  // A PDF whose paper is width x height pixels at 96 to the inch.
  Result<std::string> PrintPDF(std::string_view html, int width, int height);
  // PNG of width x height with what the document does not paint left transparent.
  Result<std::string> ShootClear(std::string_view html, int width, int height);

  // Ends the browser and removes its user-data folder; the close request's error.
  Status Close();

  // The process id of the browser and its user-data folder (for tests and diagnostics).
  pid_t Pid() const;
  const std::filesystem::path& UserDataDir() const { return lnr_.userData; }

 private:
  friend Result<std::unique_ptr<Browser>> Launch(const ToolPaths& tools);
  friend class FilmPage;
  Browser() = default;

  struct Target {
    std::string targetId, sessionId;
  };
  // A new page target attached in flat mode, in a window of its own with `ownWindow`.
  Result<Target> newTarget(bool ownWindow = false);
  Status closeTarget(const Target& t);
  // A page of its own for the offscreen operations, closed again however they end.
  template <class F>
  auto withPage(std::string_view createFail, F&& f) -> decltype(f(std::declval<Target&>()));

  // In this order: the connection, the launcher (process and user-data folder), the guard release.
  std::shared_ptr<cdp::Conn> conn_;
  struct Launcher {
    std::optional<Process> proc;
    std::filesystem::path userData;
  } lnr_;
  std::function<void()> release_;
  bool closed_ = false;
  std::mutex closeMu_;
};

class FilmPage {
 public:
  ~FilmPage();  // closes the page when Close was not called
  FilmPage(const FilmPage&) = delete;
  FilmPage& operator=(const FilmPage&) = delete;

  // Draws the film at t seconds and waits until the picture is complete, within `limit`.
  Status SeekWithin(std::chrono::milliseconds limit, double t);
  Status Seek(double t);
  Result<std::string> Capture();                 // PNG
  Result<std::string> CaptureJPEG(int quality);  // JPEG at quality 0 to 100
  // Calls a JavaScript function (its text) in the page with JSON arguments; awaits it; its result.
  Result<jsval::Value> Eval(std::string_view fn, const std::vector<jsval::Value>& args = {});
  // The page's problems so far, in arrival order: "kind: text".
  std::vector<std::string> Problems() const;
  Status AddStyle(std::string_view css);
  // Makes this the page its browser shows. A page opened later hides the ones before it, and a
  // hidden page runs no animation frames, which a seek waits for. Fails when the page is gone.
  Status BringToFront();
  Status Close();
  // One raw protocol command on this page's session (for measurements and diagnostics).
  Result<jsval::Value> Send(std::string_view method, const jsval::Value& params);

  const Meta& meta() const { return meta_; }
  double scale() const { return scale_; }

 private:
  friend class Browser;
  FilmPage() = default;

  Result<std::string> capture(std::string_view format, int quality);
  std::string problemsSuffix() const;
  void watchProblems();
  void record(std::string_view kind, std::string_view text);
  Status goTo(std::string_view address, std::chrono::milliseconds limit);
  Status waitForFilm(std::chrono::milliseconds wait);
  Result<Meta> readMeta(int vw, int vh, std::chrono::milliseconds wait);
  Status prepareCapture(bool transparent);
  void onEvent(const std::string& method, const jsval::Value& params);

  Browser* browser_ = nullptr;
  std::shared_ptr<cdp::Conn> conn_;
  Browser::Target page_;
  Meta meta_;
  double scale_ = 1;
  std::uint64_t listenToken_ = 0;
  bool closed_ = false;

  mutable std::mutex mu_;  // guards problems_ and the load states below
  std::vector<std::string> problems_;
  std::vector<std::string> loaded_;  // loader ids whose documents fired their load event
  std::condition_variable loadCv_;
};

}  // namespace fw::browser

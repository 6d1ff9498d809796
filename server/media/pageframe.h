// Pictures and facts of a project's pages (film.html itself or a shot page), drawn in one headless
// Chromium that the whole process shares: the drawing browser. It starts on first need, keeps up to
// four opened pages for reuse, draws one page at a time (posters ahead of the other pictures waiting),
// bounds each drawing to 45 s, remembers pages that failed for 30 s, and closes when idle for a minute.
// Pictures are cached in the project's .film/cache/pageframes and stay good while nothing the page
// loaded changed; drawing film.html also leaves film-duration.json and (the poster at 480 wide)
// film-poster.jpg for the project library.
//
//   media::PageFrames frames;                                   // one per process
//   auto jpg = frames.PageFrame(root, filmOrigin + "/p/" + token + "/", "film.html", "", -1, 480, {});
//   auto facts = frames.PageFacts(root, base, "shots/a.html");  // {"duration":4,"width":1280,...}
//   frames.Close();                                             // at shutdown
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
#include "base/tools.h"
#include "browser/browser.h"
#include "media/cache.h"

namespace fw::media {

// What one drawing gives: the picture (or the facts' JSON), the page's duration when finite and
// above 0, and the project-relative paths of what the page loaded, in the order first seen.
struct Drawn {
  std::string Bytes;
  std::optional<double> Duration;
  std::vector<std::string> Loaded;
  // When the page drawn was opened: files written since may show in it as they were before.
  std::chrono::system_clock::time_point PageOpened{};
};

struct PageFrameDeps {
  // Starts a drawing browser; null: browser::Launch with `Tools`.
  std::function<Result<std::unique_ptr<browser::Browser>>()> Launch;
  ToolPaths Tools;
  std::chrono::milliseconds OpenWait{15000};  // for the film runtime, and again for readiness
  std::chrono::milliseconds SeekWait{15000};
  std::chrono::milliseconds Overrun{45000};    // one whole drawing
  std::chrono::milliseconds Idle{60000};       // the browser idle after the last drawing
  std::chrono::milliseconds Remember{30000};   // how long a failure is answered again
};

// Where a drawing waits for its turn: ahead of every drawing waiting in order (a poster, which the
// project library asks for only a few seconds before it gives up), or in order of asking.
enum class Turn { Ahead, InOrder };

// The drawing browser and the page pictures of the process. Thread-safe: any number of request
// tasks call in at once; drawings take turns, those ahead first, each kind in order of asking.
class PageFrames {
 public:
  explicit PageFrames(PageFrameDeps d = {});
  ~PageFrames();  // Close
  PageFrames(const PageFrames&) = delete;
  PageFrames& operator=(const PageFrames&) = delete;

  // The JPEG of page `rel` of the project `root`, served under `origin` (the project's folder
  // address on the film origin), at `ms` milliseconds (negative: the page's poster moment) and
  // `width` pixels (made even, 0 or NaN giving 160, held within 32..960), with the clip's overrides
  // (JSON text, "" for none) and stage size applied; a poster is drawn ahead of other pictures. Fails
  // with filmorigin::ErrPageMissing (rel + " is not there") for a page that is not an existing regular
  // file inside the project; a failed drawing is answered again for 30 s unless a file the page
  // loaded changed.
  Result<std::string> PageFrame(const std::filesystem::path& root, const std::string& origin, const std::string& rel,
                                const std::string& overrides, double ms, double width,
                                std::optional<browser::Size> size);
  // The page's facts as JSON {duration?, width, height, reflows?}; the same ErrPageMissing; not cached.
  Result<std::string> PageFacts(const std::filesystem::path& root, const std::string& origin, const std::string& rel);

  // Takes the drawing browser away and closes it; later drawings start a new one.
  void closeBrowser();
  // closeBrowser and the idle watch stopped, waiting for abandoned drawings to end; later drawings
  // fail with "the drawing browser is closed". For shutdown.
  void Close();

  // How many times a page was opened, an opening tried and a browser launched, and how many
  // drawings wait for their turn (for tests).
  int Opened() const;
  int Tried() const;
  int Launched() const;
  int Waiting() const;

  // The work a drawing runs on an opened page.
  using Work = std::function<Result<Drawn>(browser::FilmPage& page, const browser::Meta& meta)>;
  // One drawing, once its turn came: gets the page (from the pool, else opened in the browser,
  // launched when needed) and runs the work on it on a task of its own, waiting at most the overrun
  // limit (then the browser is closed and the drawing fails with "drawing <last piece of the address>
  // took over 45 s"). A failed drawing forgets its page. A failed opening is remembered under the
  // address and `fileVersion` (the page file's own version) when one is given, whatever the width,
  // size or page text, since a page that did not open at one width will not at another; else under
  // the page key. A remembered failure is answered at once, without waiting for the turn.
  Result<Drawn> withPage(const std::string& address, const std::string& pageText, std::optional<browser::Size> size,
                         double width, const Work& work, Turn turn = Turn::InOrder,
                         const std::string& fileVersion = "");

 private:
  struct Pooled {
    std::shared_ptr<browser::FilmPage> page;
    browser::Meta meta;
    std::chrono::system_clock::time_point opened;
  };
  struct Failure {
    Error err;
    std::chrono::steady_clock::time_point at;
  };
  Result<Pooled> pageFor(const std::string& address, const std::string& pageText, std::optional<browser::Size> size,
                         double width, const std::string& failKey);
  // A failed opening remembered under the key and still fresh, with mu_ held.
  std::optional<Error> openFailure(const std::string& failKey) const;
  void forget(const std::string& key);
  // A browser taken out of its slot with the pages it had open, to be closed outside mu_.
  struct Taken {
    std::shared_ptr<browser::Browser> browser;
    std::vector<std::shared_ptr<browser::FilmPage>> pages;
    void close();
  };
  // With mu_ held: the browser and its pages out of the slot and the pool, the generation advanced.
  Taken takeBrowser();
  void idleWatch();
  bool fresh(const Failure& f) const;
  // The files a picture is known to show and their stamp as the drawing began.
  struct Watched {
    std::vector<std::string> paths;
    std::string stamp;
  };
  // Draws the picture and keeps it in the project's cache, unless a watched file changed while it
  // was drawn (then the picture is answered but not kept, so the next ask draws the change).
  Result<std::string> makePicture(const std::filesystem::path& root, const std::string& origin, const std::string& rel,
                                  const std::string& tweaks, double ms, double width,
                                  std::optional<browser::Size> size, const Watched& watched,
                                  const std::string& failKey, const std::string& pictureKey,
                                  const struct stat& filmStat);
  // Writes a drawn picture's cache files, its record of the files it showed last of all.
  Status keepPicture(const std::filesystem::path& root, const std::string& rel, double ms, double width,
                           const std::string& pictureKey, const struct stat& filmStat, const Drawn& drawn);

  // The drawing turn, held for the whole of one drawing: the process draws one page at a time.
  class Turns {
   public:
    // Waits until no drawing holds the turn and none waiting ranks before this one, then holds it.
    void take(Turn turn);
    void give();
    int waiting() const;

   private:
    mutable std::mutex mu_;  // guards the members below
    std::condition_variable cv_;
    bool held_ = false;
    std::uint64_t asked_ = 0;
    std::set<std::pair<int, std::uint64_t>> waiting_;  // (rank, order of asking) of those waiting
  };

  PageFrameDeps d_;
  Turns turns_;  // taken before mu_, never while holding it
  mutable std::mutex mu_;  // guards every member below
  std::condition_variable idleCv_;
  std::shared_ptr<browser::Browser> browser_;
  int generation_ = 0;
  std::map<std::string, Pooled> pool_;
  std::list<std::string> order_;  // pool keys from least to most recently used
  std::map<std::string, Failure> openFailures_;
  std::map<std::string, Failure> pictureFailures_;
  std::optional<std::chrono::steady_clock::time_point> idleAt_;
  std::uint64_t drawing_ = 0, idleDrawing_ = 0;
  bool closing_ = false;
  int active_ = 0;  // drawing tasks still running, abandoned ones included
  int opened_ = 0, tried_ = 0, launched_ = 0;
  std::thread idle_;
  Flights<std::string> flights_;
};

}  // namespace fw::media

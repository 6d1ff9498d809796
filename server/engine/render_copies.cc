// The render's side of the seekable copies (seekable.h makes them): the copies film.html alone
// shows a need for, made from the start beside the browsers' launching; those the first page's
// videos need, made once it has opened; and the film server's resolver that hands them out.
#include <algorithm>

#include "base/format.h"
#include "engine/render_internal.h"

namespace fw::engine {

namespace fs = std::filesystem;

bool slowCopiesFor(const Extent& st, double fps) { return st.frames.Count >= 2 * fps; }

std::vector<fs::path> filmVideosOf(const Place& pl, const RenderOpts& o) {
  std::string pagePath = pl.relSlash == "." ? pl.page : pl.relSlash + "/" + pl.page;
  if (pl.page == "film.html") return FilmVideosWith(pl.root, escapePath(pagePath), o.Outside);
  if (!o.Root.empty()) return FilmVideosWith(pl.root, "film.html", o.Outside);
  return {};
}

Result<bool> RenderRun::makeCopies(const std::vector<fs::path>& left) {
  CopyState& copies = *copies_;
  std::vector<fs::path> list = copies.served.Asked();
  std::vector<fs::path> askedBefore = list;
  for (const auto& v : filmVideosOf(pl_, o_))
    if (std::find(list.begin(), list.end(), v) == list.end()) list.push_back(v);
  std::erase_if(list,
                [&](const fs::path& v) { return std::find(left.begin(), left.end(), v) != left.end(); });
  auto made = BrowserCopies(ctx_, *copies.jobs, o_.Tools, first_.browser, own_.server->Origin(), pl_.root,
                            slowCopiesFor(st_, fps_), nullptr, list);
  std::map<fs::path, fs::path> early;
  {
    std::lock_guard<std::mutex> l(copies.mu);
    // Merged: the early copies may be made before these or after.
    copies.served.Add(made);
    early = copies.early;
  }
  if (ctx_.Done()) return Fail(cancelled());
  for (const auto& v : askedBefore) {
    auto m = made.find(v);
    auto e = early.find(v);
    if (m != made.end() && (e == early.end() || e->second != m->second)) return true;
  }
  return false;
}

// Starts the film page server, whose copy resolver notes the videos the pages ask for and hands
// out their seekable copies once they are made.
Status startServer(Owned& own, const Place& pl, const RenderOpts& o,
                   const std::shared_ptr<CopyState>& copies) {
  filmserve::Options sopts;
  sopts.Ffprobe = o.Tools.Ffprobe;
  sopts.Outside = o.Outside;
  sopts.Allow = pl.allow;
  sopts.Swap = [copies](const fs::path& file) -> fs::path {
    copies->served.Note(file);
    std::shared_future<void> making;
    {
      std::lock_guard<std::mutex> l(copies->mu);
      const auto& early = copies->earlyVideos;
      if (std::find(early.begin(), early.end(), file) != early.end()) making = copies->earlyMade;
    }
    // The pages open while the early copies are made; one of their videos asked for meanwhile is
    // answered once they are, so that no page loads a file about to be swapped for its copy.
    if (making.valid()) making.wait();
    return copies->served.CopyOf(file);
  };
  auto server = filmserve::ServeWith(pl.root, sopts);
  if (!server) return Fail(Errorf("render: 启动影片服务器失败: %w", server.error()));
  own.server = std::move(*server);
  return {};
}

EarlyCopies::EarlyCopies(const Context& ctx, const Place& pl, const RenderOpts& o,
                         const std::shared_ptr<CopyState>& copies, const std::optional<Extent>& known,
                         double fps) {
  if (!known) return;
  std::vector<fs::path> videos = filmVideosOf(pl, o);
  if (videos.empty()) return;
  {
    std::lock_guard<std::mutex> l(copies->mu);
    copies->earlyMade = done_.get_future().share();
    copies->earlyJudged = judged_.get_future().share();
    copies->earlyVideos = videos;
  }
  task_ = std::thread([this, ctx, tools = o.Tools, root = pl.root, copies, slow = slowCopiesFor(*known, fps),
                       videos, step = o.Step] {
    bool told = false;
    try {
      bool all = std::all_of(videos.begin(), videos.end(),
                             [&](const fs::path& v) { return JudgedByFile(tools, v); });
      judged_.set_value(all);
      told = true;
      auto made = KnownCopies(ctx, *copies->jobs, tools, root, slow, videos);
      std::lock_guard<std::mutex> l(copies->mu);
      copies->early = made;
      copies->served.Add(made);
    } catch (...) {
      // The copy step after the first page makes what could not be made here.
    }
    if (!told) judged_.set_value(false);
    if (step) step("copies made");
    done_.set_value();
  });
}

EarlyCopies::~EarlyCopies() {
  if (task_.joinable()) task_.join();
}

std::vector<fs::path> leftToEarly(CopyState& copies, browser::FilmPage& page) {
  std::shared_future<bool> judged;
  std::vector<fs::path> videos;
  {
    std::lock_guard<std::mutex> l(copies.mu);
    judged = copies.earlyJudged;
    videos = copies.earlyVideos;
  }
  if (!judged.valid() || !judged.get() || !PlaysH264(page)) return {};
  return videos;
}

}  // namespace fw::engine

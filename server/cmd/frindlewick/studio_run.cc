#include "cmd/frindlewick/commands.h"
#include "history/routes.h"
#include "media/routes.h"
#include "projectfiles/projectfiles.h"
#include "skills/routes.h"
#include "studio/studio.h"

namespace fw::cli {

namespace {

class Running : public RunningStudio {
 public:
  Running(std::unique_ptr<studio::Studio> s, std::shared_ptr<history::HistoryService> h)
      : s_(std::move(s)), history_(std::move(h)) {}
  ~Running() override { history_->StopAutos(); }
  std::string Origin() const override { return s_->Origin; }
  std::string FilmOrigin() const override { return s_->FilmOrigin; }
  std::string Key() const override { return s_->Key; }
  // The automatic versions stop before the studio's server; running history calls are waited for
  // after it, then the previews go.
  Status Close() override {
    history_->StopAutos();
    Status st = s_->Close();
    history_->Close();
    return st;
  }

 private:
  std::unique_ptr<studio::Studio> s_;
  std::shared_ptr<history::HistoryService> history_;
};

}  // namespace

Result<std::unique_ptr<RunningStudio>> startStudio(const StudioSettings& settings) {
  studio::StartOptions opts;
  opts.Port = static_cast<int>(settings.port);
  opts.Advertise = settings.announce;
  opts.AppsCard = settings.appsCard;
  opts.EditorDir = settings.editorDir;
  opts.NoFramed = settings.noFramed;
  opts.Routes.push_back(projectfiles::Routes);
  // Pictures and facts of pages come with the page drawing; until then that route answers 501.
  opts.Routes.push_back(media::Routes(std::make_shared<media::Media>(), {}));
  auto hist = std::make_shared<history::HistoryService>();
  opts.Routes.push_back(history::Routes(hist));
  opts.Routes.push_back(skills::Routes);
  auto s = studio::Start(opts);
  if (!s) return Fail(s.error());
  return std::unique_ptr<RunningStudio>(new Running(std::move(*s), hist));
}

}  // namespace fw::cli

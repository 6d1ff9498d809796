#include "cmd/frindlewick/commands.h"
#include "media/routes.h"
#include "projectfiles/projectfiles.h"
#include "studio/studio.h"

namespace fw::cli {

namespace {

class Running : public RunningStudio {
 public:
  explicit Running(std::unique_ptr<studio::Studio> s) : s_(std::move(s)) {}
  std::string Origin() const override { return s_->Origin; }
  std::string FilmOrigin() const override { return s_->FilmOrigin; }
  std::string Key() const override { return s_->Key; }
  Status Close() override { return s_->Close(); }

 private:
  std::unique_ptr<studio::Studio> s_;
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
  auto s = studio::Start(opts);
  if (!s) return Fail(s.error());
  return std::unique_ptr<RunningStudio>(new Running(std::move(*s)));
}

}  // namespace fw::cli

// The shell's update commands: the check, the download and the restart into a downloaded update,
// with the folder swap of this platform as the install step.
#include <unistd.h>

#include "base/format.h"
#include "desktop/install.h"
#include "desktop/platform_linux.h"
#include "jsval/object.h"
#include "jsval/value.h"
#include "shell.h"

namespace fw::desktopapp {
namespace {

constexpr std::string_view kProgram = "frindlewick_desktop";
constexpr const char* kUpdatesOff = "更新已关闭:没有设置更新地址或更新公钥";

std::string statusPayload(const std::string& phase, const std::string& version) {
  return jsval::Stringify(jsval::Object({{"phase", phase}, {"version", version}}));
}

std::string progressPayload(std::uint64_t downloaded, std::optional<std::uint64_t> total) {
  return jsval::Stringify(jsval::Object({{"downloaded", downloaded}, {"total", total}}));
}

// The folder the program runs from, which an update replaces; empty when it cannot be read.
std::filesystem::path installFolder(const Result<std::filesystem::path>& folder) {
  return folder ? *folder : std::filesystem::path();
}

}  // namespace

void Shell::setupUpdater() {
  // Earlier installs leave the build they replaced beside the install folder.
  desktop::RemoveLeftoverInstallFolders(
      desktop::LeftoverInstallFolders(installFolder(facts_.Cli.ProgramFolder)), &log_);
  if (facts_.UpdateEndpoint.empty() || facts_.UpdateKey.empty()) {
    log_.Info(desktop::kUpdaterTarget, kUpdatesOff);
    return;
  }
  desktop::UpdaterDeps d;
  d.Endpoint = facts_.UpdateEndpoint;
  d.CAFile = facts_.UpdateCA;
  d.Version = facts_.Version;
  d.Logger = &log_;
  d.PublicKey = facts_.UpdateKey;
  d.PackageFolder = facts_.TempFolder / Sprintf("frindlewick-updates-%u", static_cast<unsigned>(::getuid()));
  d.Stop = stop_;
  updater_ = std::make_unique<desktop::Updater>(std::move(d));
  auto data = desktop::AppDataFolder();
  updater_->Init(data.empty() ? std::nullopt : std::optional<std::filesystem::path>(data));
}

desktop::UpdateEvents Shell::updateEvents() {
  desktop::UpdateEvents e;
  auto post = Hooks().RunOnMain;
  e.Status = [this, post](const std::string& phase, const std::string& version) {
    post([this, text = statusPayload(phase, version)] { emit("update-status", text, ""); });
  };
  e.Progress = [this, post](std::uint64_t downloaded, std::optional<std::uint64_t> total) {
    post([this, text = progressPayload(downloaded, total)] { emit("update-progress", text, ""); });
  };
  return e;
}

desktop::UpdateHooks Shell::updateHooks() {
  desktop::UpdateHooks h;
  h.StopStudio = [this] {
    if (sidecar_) sidecar_->StopForInstall();
  };
  h.StartStudio = [this] {
    if (sidecar_) sidecar_->RestartAfterInstall();
  };
  h.RunInstaller = [this](const desktop::PendingInstall& update, std::string_view bytes, bool relaunch) {
    return installUpdate(update, bytes, relaunch);
  };
  return h;
}

// The new build takes the install folder's place; with relaunch this process becomes it.
Status Shell::installUpdate(const desktop::PendingInstall& update, std::string_view bytes, bool relaunch) {
  auto old = desktop::ReplaceInstallFolder(installFolder(facts_.Cli.ProgramFolder), bytes, kProgram);
  if (!old) return Fail(old.error());
  log_.Info(desktop::kUpdaterTarget, Sprintf("已换上 %s,旧版本留在 %s", update.Version, old->string()));
  if (!relaunch) return {};
  std::string program = (installFolder(facts_.Cli.ProgramFolder) / std::string(kProgram)).string();
  std::vector<char*> argv{program.data()};
  for (auto& a : facts_.Argv) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The engine this build started would outlive the exec as a child nobody supervises.
  if (sidecar_) sidecar_->StopBeforeUpdateExit();
  log_.Info(desktop::kUpdaterTarget, Sprintf("重启进 %s", update.Version));
  ::execv(program.c_str(), argv.data());
  return Fail(Sprintf("启动新版本失败:%s", std::strerror(errno)));
}

Result<std::string> Shell::updateRestart() {
  // Not refused while the studio makes media: stopping it gives it its grace to end them.
  if (auto s = updater_->Restart(updateHooks(), updateEvents()); !s) return Fail(s.error());
  return std::string("null");
}

void Shell::runUpdateCommand(const std::string& cmd, const jsval::Value& args,
                             WebKitScriptMessageReply* reply, JSCContext* ctx) {
  if (!updater_) {
    log_.Info(desktop::kUpdaterTarget, Sprintf("%s:%s", cmd, kUpdatesOff));
    return answer(reply, ctx, Fail(kUpdatesOff));
  }
  bool fresh = args.Get("fresh").Kind() == jsval::kBoolean && args.Get("fresh").Bool();
  runBlocking(reply, ctx, [this, cmd, fresh]() -> Result<std::string> {
    if (cmd == "update_check") {
      auto got = updater_->Check(fresh);
      if (!got) return Fail(got.error());
      return desktop::UpdateInfoJson(*got);
    }
    if (cmd == "update_install") {
      if (auto s = updater_->Install(updateEvents()); !s) return Fail(s.error());
      return std::string("null");
    }
    return updateRestart();
  });
}

void Shell::InstallPendingOnExit() {
  if (updater_) updater_->InstallOnExit(updateHooks());
}

}  // namespace fw::desktopapp

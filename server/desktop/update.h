// The desktop program's updates: the install id that names this installation to the update
// service, the headers of every update request, the manifest the service serves, the check with its
// answer cache (a check the service refuses is explained by a probe of the endpoint), the signed
// download kept as the update waiting to be installed, its install, and the removal of leftovers.
//   desktop::Updater up({.Endpoint = endpoint, .Version = desktop::kVersion, .Logger = &log,
//                        .PublicKey = key, .PackageFolder = tmp / "frindlewick-updates"});
//   up.Init(dataFolder);                 // reads or makes install-id, removes leftovers
//   auto answer = up.Check(false);       // none: no newer build; an error's text is its word
//   up.Install(events);                  // then up.Restart(hooks, events) or up.InstallOnExit(hooks)
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "desktop/log.h"

namespace fw::desktop {

inline constexpr std::string_view kUpdaterTarget = "updater";

// The words a failed update command hands to the page; the error's text is the word itself.
inline constexpr ErrorId ErrUpdateFailed{"failed"};
inline constexpr ErrorId ErrUpdateOffline{"offline"};
inline constexpr ErrorId ErrUpdateUnavailable{"unavailable"};
inline constexpr ErrorId ErrUpdateBusy{"busy"};
inline constexpr ErrorId ErrUpdateCurrent{"current"};
inline constexpr ErrorId ErrUpdateNotReady{"not-ready"};
inline constexpr ErrorId ErrUpdateInstallFailed{"install-failed"};

// How long a successful check answers for itself.
inline constexpr std::chrono::seconds kCheckCacheFor{1500};

// A check that found a newer build.
struct UpdateInfo {
  std::string Version;
  std::optional<std::string> Notes;
  bool operator==(const UpdateInfo&) const = default;
};
// The reply of update_check as the page receives it: null or {"version","notes"}.
std::string UpdateInfoJson(const std::optional<UpdateInfo>& answer);

// The manifest's offer for this machine, once its version is known to be newer.
struct UpdateOffer {
  std::string Version;
  std::optional<std::string> Notes;
  std::string Url;
  std::string Signature;
};

// The target keys looked up in a manifest's platforms, in order.
inline constexpr std::string_view kTargetKeys[] = {"linux-x86_64"};

// Reads a manifest body and decides against the running version: an offer when the manifest's
// version is newer, none when it is not. Errors (ErrUpdateFailed, with why in the text after the
// word): not a JSON object, a version that is no semantic version, a pub_date not in RFC 3339 form,
// no target key present, a missing url or signature.
Result<std::optional<UpdateOffer>> ReadManifest(std::string_view body, std::string_view running);

// Whether the text parses as a UUID: hyphenated, 32 bare hex digits, in braces or as a urn:uuid:,
// either case.
bool IsUuidText(std::string_view s);
// The install id of `folder`/install-id: its trimmed content when that is a UUID, else a new
// lowercase hyphenated version 4 UUID written there (the folder made first). Errors: the file
// system's.
Result<std::string> ReadOrCreateInstallId(const std::filesystem::path& folder);

// Checks the bytes against a minisign signature (the Base64 text of the whole signature file) with a
// minisign public key (the Base64 text of its two-line file): the key id must match, the Ed25519
// signature over the bytes (or their BLAKE2b-512 digest for the prehashed form) and the global
// signature over it and the trusted comment must hold. Errors: ErrUpdateFailed with why.
Status VerifyMinisign(std::string_view bytes, std::string_view signature, std::string_view publicKey);

// When a download reports progress: at its first chunk, then at most every 100 ms, and once when the
// count reaches a known total.
class ProgressGate {
 public:
  bool Due(std::uint64_t downloaded, std::optional<std::uint64_t> total,
           std::chrono::steady_clock::time_point now);

 private:
  std::optional<std::chrono::steady_clock::time_point> last_;
};

// Makes `dir` as a folder only this user can enter (0700), or accepts it when it already is one:
// a real folder, not a link, owned by this user, with no access for others. Errors: ErrUpdateFailed.
Status PrivateFolder(const std::filesystem::path& dir);

// What earlier updates left behind, directly in `folder`: saved packages ("frindlewick-update-" ...
// ".pkg", regular files, not `keep`) and the installer folders of `app` (app + "-" ... "-updater-"
// ..., real folders holding only regular .exe or .msi files), in listing order. A folder that cannot
// be listed gives none.
std::vector<std::filesystem::path> LeftoverPackages(const std::filesystem::path& folder,
                                                    const std::optional<std::filesystem::path>& keep);
bool IsLeftoverInstallerDir(const std::filesystem::directory_entry& entry, std::string_view prefix);
std::vector<std::filesystem::path> EntriesWithPrefix(const std::filesystem::path& folder,
                                                     std::string_view app);
// Removes them, logging each; one that cannot be removed stays. Give the number removed.
int RemoveLeftoverPackages(const std::vector<std::filesystem::path>& paths, Log* log);
int RemoveLeftoverInstallerDirs(const std::vector<std::filesystem::path>& dirs, Log* log);

// The last successful check: when it was taken and what it said.
struct CachedCheck {
  std::chrono::steady_clock::time_point At;
  std::optional<UpdateInfo> Answer;
};
// The stored answer while `now` is less than 1500 s after it was taken; else nothing. The outer
// optional is the hit, the inner the answer (which may be: no newer build).
std::optional<std::optional<UpdateInfo>> CachedAnswer(const std::optional<CachedCheck>& last,
                                                      std::chrono::steady_clock::time_point now);

// A downloaded update waiting to be installed.
struct PendingInstall {
  std::string Version;
  std::filesystem::path Package;
  std::string Signature;  // the manifest's, checked again before installing
};

// The one update record of the program.
struct UpdaterState {
  std::mutex Mu;  // guards every field below; never held across a request, file work or event
  std::optional<PendingInstall> Pending;
  std::optional<std::string> InstallId;
  std::optional<std::string> StagedVersion;
  std::optional<CachedCheck> LastCheck;
  bool Busy = false;
};

struct UpdaterDeps {
  std::string Endpoint;  // the manifest's https address
  std::string CAFile;    // the authorities trusted for it, a PEM file; empty: the system's
  std::string Version;   // the running program's
  // The value of FRINDLEWICK_UPDATE_CHANNEL, read at every request; null: the environment's.
  std::function<std::optional<std::string>()> ChannelVariable;
  // The monotonic clock; null: steady_clock.
  std::function<std::chrono::steady_clock::time_point()> Now;
  Log* Logger = nullptr;  // null: nothing is logged
  std::chrono::milliseconds ConnectTimeout{15000};
  std::chrono::milliseconds ReadTimeout{60000};  // the longest a download waits for data
  std::chrono::milliseconds CheckLimit{30000};
  std::chrono::milliseconds ProbeLimit{10000};
  std::string PublicKey;                  // the minisign public key, Base64 of its two-line file
  std::filesystem::path PackageFolder;    // the private folder downloaded packages are saved in
  std::filesystem::path TempFolder;       // where installer folders are left; empty: not looked at
  std::string AppName;                    // the product name those folders begin with
  std::uint64_t PackageCap = 1ull << 30;  // a download past this size fails
  // Ending it abandons every request under way (checks, probes, downloads): the program is closing.
  Context Stop;
};

// What installing needs of the rest of the program. Each runs on the installing thread.
struct UpdateHooks {
  std::function<void()> StopStudio;   // stops the engine child (10 s grace); null: nothing runs
  std::function<void()> StartStudio;  // starts it again unless the program is exiting; null: none
  // Starts the installer with the verified package and ends the program; returns only on failure
  // (or when this platform installs without ending), its error then saying why. Null: an error.
  std::function<Status(const PendingInstall& update, std::string_view bytes, bool relaunch)> RunInstaller;
};

// Where update_install reports: `update-status` {phase, version} and `update-progress`
// {downloaded, total}. Null members: not reported. Called on the installing thread.
struct UpdateEvents {
  std::function<void(const std::string& phase, const std::string& version)> Status;
  std::function<void(std::uint64_t downloaded, std::optional<std::uint64_t> total)> Progress;
};

// The updater of one program run. Safe to use from any thread; checks may run at once.
class Updater {
 public:
  explicit Updater(UpdaterDeps d);

  UpdaterState& state() { return state_; }
  const UpdaterDeps& deps() const { return d_; }

  // Settles the install id from the data folder (none: there is none, logged) and removes what
  // earlier updates left; never fails.
  void Init(const std::optional<std::filesystem::path>& dataFolder);

  // "stable" or "beta", from the channel variable as it is now.
  std::string Channel() const;
  // The headers every update request carries: X-Install-Id when known, X-Channel on beta.
  std::vector<std::pair<std::string, std::string>> Headers();

  // The answer of the service: from the cache unless `fresh` or it is 1500 s old, else asked anew
  // (and cached when it is an answer). Errors: ErrUpdateOffline (no connection or a time-out),
  // ErrUpdateUnavailable (the service refused and its probe got a status other than 404),
  // ErrUpdateFailed (anything else).
  Result<std::optional<UpdateInfo>> Check(bool fresh);

  // Asks the service for the offer itself, without the cache (the download checks again with it).
  // Errors as Check's; a refused check whose probe says 404 is none.
  Result<std::optional<UpdateOffer>> Fetch(std::chrono::milliseconds limit);

  // Downloads the newer build, verifies it and saves it as the update waiting to be installed
  // (the same version already waiting: just "ready" again). Errors: ErrUpdateBusy while another
  // runs, ErrUpdateCurrent when nothing newer is offered, else as Check's ("failed" for a package
  // that does not verify, is too large or cannot be saved; a waiting update then stays).
  Status Install(const UpdateEvents& events);

  // Installs the waiting update with relaunch (update_restart). Errors: ErrUpdateNotReady when
  // nothing is staged or left to install, ErrUpdateInstallFailed when the install did not happen.
  Status Restart(const UpdateHooks& hooks, const UpdateEvents& events);
  // Installs the waiting update, if any, without relaunch, as the program exits; never fails.
  void InstallOnExit(const UpdateHooks& hooks);
  // Installs one update: stops the studio, reads and verifies the package and runs the installer;
  // when no install took place the update waits again (or is dropped, its package unreadable) and
  // the studio starts again. Gives true when the install failed.
  bool InstallUpdate(PendingInstall update, const UpdateHooks& hooks, bool relaunch);

  // Why the service gave no manifest: none for 404 (nothing published), else the word's error.
  std::optional<Error> ProbeGate();

 private:
  void log(Level level, const std::string& text) const;
  std::chrono::steady_clock::time_point now() const;
  Result<std::string> download(const UpdateOffer& offer, const UpdateEvents& events);
  Status install(const UpdateEvents& events);
  Status keep(const UpdateOffer& offer, const std::string& bytes);

  UpdaterDeps d_;
  UpdaterState state_;
};

}  // namespace fw::desktop

// The desktop program's update check: the install id that names this installation to the update
// service, the headers of every update request, the manifest the service serves, and `update_check`
// with its answer cache. A check that the service refuses is explained by a probe of the endpoint.
//   desktop::Updater up({.Endpoint = kUpdateEndpoint, .Version = desktop::kVersion, .Logger = &log});
//   up.Init(dataFolder);                 // reads or makes install-id
//   auto answer = up.Check(false);       // none: no newer build; an error's text is its word
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "desktop/log.h"

namespace fw::desktop {

inline constexpr std::string_view kUpdaterTarget = "updater";

// The words a failed update command hands to the page; the error's text is the word itself.
inline constexpr ErrorId ErrUpdateFailed{"failed"};
inline constexpr ErrorId ErrUpdateOffline{"offline"};
inline constexpr ErrorId ErrUpdateUnavailable{"unavailable"};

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

// Whether the text is a semantic version (MAJOR.MINOR.PATCH, optional -pre and +build, no leading
// zeros in numbers).
bool IsSemver(std::string_view v);
// Semantic-version precedence: <0, 0 or >0 as a is older, equal to or newer than b (build metadata
// ignored). Both must be semantic versions; an invalid one is older than any valid one.
int CompareSemver(std::string_view a, std::string_view b);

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
  std::chrono::milliseconds CheckLimit{30000};
  std::chrono::milliseconds ProbeLimit{10000};
};

// The updater of one program run. Safe to use from any thread; checks may run at once.
class Updater {
 public:
  explicit Updater(UpdaterDeps d);

  UpdaterState& state() { return state_; }
  const UpdaterDeps& deps() const { return d_; }

  // Settles the install id from the data folder (none: there is none, logged); never fails.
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

  // Why the service gave no manifest: none for 404 (nothing published), else the word's error.
  std::optional<Error> ProbeGate();

 private:
  void log(Level level, const std::string& text) const;
  std::chrono::steady_clock::time_point now() const;

  UpdaterDeps d_;
  UpdaterState state_;
};

}  // namespace fw::desktop

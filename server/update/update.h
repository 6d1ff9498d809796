// The studio's own updates: whether a newer release exists, asked of an update service at most once
// a day (the answer kept in update.json of the data folder), and the run of an outside update
// program that installs it, with its output in logs/update.log. Both need the service's address and
// the program's path; a studio without them does not update itself.
//
//   update::Updates u({.Data = data, .Env = {.URL = url, .Command = "/opt/fw/update"}, .Version = "0.4.0"});
//   if (auto known = u.Latest(false, 4s); known && update::Older("0.4.0", known->Latest))
//     u.Run(known->Latest);   // {"updating", "0.4.1"}, later "failed" when the program fails
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "httpclient/http.h"

namespace fw::update {

// Why an update was not started: 409 with the code word "off", "exporting", "making" or "newest".
inline constexpr ErrorId ErrRefused{"update: refused"};

// The update settings as the studio's environment holds them; the command line reads them once.
struct Settings {
  std::string URL;      // FRINDLEWICK_UPDATE_URL: the update service
  std::string Command;  // FRINDLEWICK_UPDATE_COMMAND: the update program
  std::string NoCheck;  // FRINDLEWICK_NO_UPDATE_CHECK: any text switches the check off
};

// The service's address that counts: URL trimmed, when it is an http or https address with a host
// and NoCheck is empty; else "".
std::string SourceURL(const Settings& s);
// The update program that counts: Command trimmed, when it is an absolute path; else "". It is
// always run as a program with arguments, never through a shell.
std::string CommandPath(const Settings& s);
// Whether the studio checks for updates: both the address and the program count.
bool Checking(const Settings& s);

// A version as three numbers: the first three pieces between "." and "-", each a finite number
// (white space trimmed) or 0. "1.2" gives 1, 2, 0; "0.5.0-beta.1" gives 0, 5, 0.
std::array<double, 3> VersionParts(std::string_view v);
// Whether `a` is older than `b`: the first of their numbers that differ is smaller in `a`. An empty
// `a` is older than anything.
bool Older(std::string_view a, std::string_view b);

// The newest version the service named and when that was learnt (ms since 1970 UTC).
struct Known {
  std::string Latest;
  std::int64_t CheckedAt = 0;
};

// Asks the service once: a GET with "Accept: application/json" within `limit`, redirects followed;
// the version when a 2xx answer of at most 1 MiB is a JSON object whose "version" is a text that
// begins with three dot-separated runs of digits. Every other outcome gives none, silently.
std::optional<std::string> Ask(const httpclient::HttpClient& client, const std::string& url,
                               std::chrono::milliseconds limit);

// The last line of a log that holds anything but white space (carriage returns dropped), or "".
std::string LastLine(std::string_view log);

// The outcome of the last update run.
struct RunStatus {
  std::string Status;   // "updating" or "failed"
  std::string Version;  // the version it installs
  std::string Error;    // why it failed; "" unless failed
};

struct UpdateDeps {
  std::filesystem::path Data;  // the data folder: update.json, logs/update.log
  Settings Env;
  std::string Version;  // the program's own
  // Whether an export waits or runs; null: never. Called on the request's task.
  std::function<bool()> ExportBusy;
  // Whether media is being made; null: never. Called on the request's task.
  std::function<bool()> MediaMaking;
  // Milliseconds since 1970 UTC; null: the system clock.
  std::function<std::int64_t()> Now;
  httpclient::HttpClient Client;  // how the service is asked
  std::chrono::milliseconds AskLimit{4000};
};

// One studio's update state. Safe to use from any task.
class Updates {
 public:
  explicit Updates(UpdateDeps d);

  const UpdateDeps& deps() const { return d_; }
  std::int64_t now() const;

  // The newest version known for the current address, asking the service first when `force` is set
  // or the knowledge is a day old (a failed ask keeps what was known); none when the address does not
  // count or nothing is known. A new answer is written to update.json (failures ignored).
  std::optional<Known> Latest(bool force, std::chrono::milliseconds limit);

  // Starts the update program with the version as its one argument, detached, both output streams
  // into logs/update.log: {"updating", version}, or {"failed", ...} when it could not start. While a
  // run is "updating" it starts nothing and gives that run. A version that is no whole semantic
  // version starts nothing: {"failed", version, "the update service named no version"}. A program
  // that ends with a code other than 0 turns the run "failed" with its last log line, or "the update
  // command stopped (N)".
  RunStatus Run(const std::string& version);

  // Starts the update to the newest version, when this studio updates itself, no export waits or
  // runs, no media is being made and the service names a newer version than the program's; a run
  // already going is given as it is. Errors: ErrRefused (409 "off", "exporting", "making", "newest").
  Result<RunStatus> Update();

  // The run started since the studio began, if any.
  std::optional<RunStatus> Current() const;

 private:
  // The run status, shared with the tasks that wait for update programs (they may outlive this).
  struct Shared {
    std::mutex mu;  // guards cur; held for the whole of a start, so two at once start one run
    std::optional<RunStatus> cur;
  };
  RunStatus start(const std::string& command, const std::string& version);  // under state_->mu

  UpdateDeps d_;
  std::shared_ptr<Shared> state_;
};

}  // namespace fw::update

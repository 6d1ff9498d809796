// The app-hub card and the sign-in offered by a sibling program. The card (drell.json in the hub
// folder) tells the maker's sibling program where this studio listens, which key opens it and, as a
// digest, which account is signed in; the sibling may then post its own account token to /sign-in,
// which is adopted at once or, when another account is signed in, offered to the person.
//   home::AppsCard card({.Dir = hub, .Endpoint = origin, .Secret = key, .Phone = phoneFn});
//   if (auto st = card.write(); st) card.watch();   // ... card.remove() at close
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "base/error.h"

namespace fw::home {

// The only form in which a phone leaves the studio or is compared: SHA-256 hex of its last 11 ASCII
// digits; "" when it holds no digit.
std::string AccountDigest(std::string_view phone);

// The hub folder: `QUENLARK_APPS_DIR` when not empty, else "Quenlark/apps" under the roaming
// application-data folder (platform::RoamingAppData). `env` reads a variable.
std::filesystem::path AppsHubDir(const std::function<std::string(const char*)>& env);

struct CardDeps {
  std::filesystem::path Dir;  // the hub folder
  std::string Endpoint;       // the editor origin
  std::string Secret;         // the launch key
  std::string Version;        // the program's version
  int PID = 0;                // this process
  // The signed-in phone, "" when signed out; called under the card's lock, on any thread.
  std::function<std::string()> Phone;
  // The running program's full path; null: /proc/self/exe.
  std::function<Result<std::filesystem::path>()> Program;
  std::chrono::milliseconds Every{2000};  // the resync's rhythm
};

// The studio's card in the hub folder: written at start, rewritten when the signed-in account's
// digest changes, removed at close unless another studio's card replaced it.
class AppsCard {
 public:
  explicit AppsCard(CardDeps d) : d_(std::move(d)) {}
  ~AppsCard();
  AppsCard(const AppsCard&) = delete;
  AppsCard& operator=(const AppsCard&) = delete;

  // Writes the card now (one line of JSON, mode 0600, the folder made 0700). Errors: the program's
  // path or the write's failing step. After remove it does nothing.
  Status write();
  // Rewrites the card when nothing was written yet or the digest changed; true when it wrote.
  bool sync();
  // Starts the resync every `Every` on a thread of its own, until remove.
  void watch();
  // Stops the resync and deletes the file when it still is this studio's (same pid and endpoint).
  void remove();
  std::filesystem::path file() const { return d_.Dir / "drell.json"; }

 private:
  Status writeLocked(const std::string& digest);
  CardDeps d_;
  std::mutex mu_;  // guards the fields below and every write or removal of the file
  std::string account_;
  bool written_ = false;
  bool closed_ = false;
  std::condition_variable stop_;  // fired (with closed_) to end the resync
  std::thread resync_;
};

// The sign-in offers of sibling programs: at most one pending offer, and the accounts whose offer
// the person declined, remembered for 10 minutes. Tokens live in memory only.
class SignIns {
 public:
  using Clock = std::chrono::system_clock;
  explicit SignIns(std::function<Clock::time_point()> now = [] { return Clock::now(); })
      : now_(std::move(now)) {}

  // Held over one whole sign-in step of a route, so an offer, an adoption and an answer never
  // interleave; taken before the offers' own lock.
  std::mutex flow;

  bool wasDeclined(const std::string& digest);
  // "declined" when the phone's account is declined; else replaces any pending offer with one that
  // lapses in 5 minutes and gives "pending".
  std::string offer(const std::string& token, const std::string& phone);
  // Drops the pending offer; true when a live one was there.
  bool clear();
  // The masked phone of the live offer.
  std::optional<std::string> pendingPhone();
  struct Taken {
    bool Had = false;
    std::string Token, Phone;  // when accepted
  };
  // Ends the live offer: accepted gives its token and phone; declined remembers its account.
  Taken take(bool accept);

 private:
  struct Pending {
    std::string token, phone;
    Clock::time_point until;
  };
  std::optional<Pending>& liveLocked();
  bool declinedLocked(const std::string& digest);
  std::function<Clock::time_point()> now_;
  std::mutex mu_;  // guards pending_ and declined_
  std::optional<Pending> pending_;
  std::map<std::string, Clock::time_point> declined_;
};

}  // namespace fw::home

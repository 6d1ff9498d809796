/*
 * Publishes a JSON card that describes this studio, keeps it in step with the signed-in account,
 * and holds in memory at most one sign-in offer until it is taken, cleared or lapses.
 * AccountDigest links the two halves: a changed digest makes the card stale, and declined offers
 * are remembered under the digest. In AppsCard, write(), the resync thread and remove() meet on
 * mu_, and once closed_ is set the card is not written again. In SignIns, each call takes mu_ and
 * expired entries are dropped when they are looked up, so no timer is needed.
 */
#include "home/signin.h"

#include <unistd.h>

#include "base/digest.h"
#include "base/files.h"
#include "home/home.h"
#include "home/internal.h"
#include "home/wire.h"
#include "home/wire_internal.h"
#include "jsval/value.h"
#include "platform/appdata.h"

namespace fw::home {

namespace fs = std::filesystem;

std::string AccountDigest(std::string_view phone) {
  std::string digits;
  for (char c : phone)
    if (c >= '0' && c <= '9') digits += c;
  if (digits.empty()) return "";
  // Extra leading digits are cut: "0012345678901" becomes "12345678901". Shorter numbers are
  // hashed as they are, so a number with and without its country digit gives different digests.
  if (digits.size() > 11) digits = digits.substr(digits.size() - 11);
  return Sha256Hex(digits);
}

fs::path AppsHubDir(const std::function<std::string(const char*)>& env) {
  std::string own = env("QUENLARK_APPS_DIR");
  if (!own.empty()) return own;
  return platform::RoamingAppData(env) / "Quenlark" / "apps";
}

namespace {

Result<fs::path> selfProgram() {
  std::error_code ec;
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return Fail(Error("the program's path: " + ec.message()));
  return p;
}

jsval::Value str(std::string s) { return jsval::Value::NewString(std::move(s)); }

}  // namespace

// Ends the resync thread but leaves the card's file alone, unlike remove(). The join is needed
// because destroying a joinable std::thread terminates the process.
AppsCard::~AppsCard() {
  {
    std::lock_guard<std::mutex> l(mu_);
    closed_ = true;
  }
  stop_.notify_all();
  if (resync_.joinable()) resync_.join();
}

Status AppsCard::write() {
  std::lock_guard<std::mutex> l(mu_);
  if (closed_) return {};
  return writeLocked(AccountDigest(d_.Phone ? d_.Phone() : ""));
}

Status AppsCard::writeLocked(const std::string& digest) {
  auto program = d_.Program ? d_.Program() : selfProgram();
  if (!program) return Fail(program.error());
  jsval::Value card = jsval::Value::NewObject();
  card.Set("app", str("drell"));
  card.Set("name", str("Quenlark Drell"));
  card.Set("version", str(d_.Version));
  card.Set("capabilityVersion", jsval::Value::NewNumber(1));
  card.Set("pid", jsval::Value::NewNumber(d_.PID));
  card.Set("endpoint", str(d_.Endpoint));
  card.Set("secret", str(d_.Secret));
  card.Set("account", str(digest));
  card.Set("command", str(program->string()));
  if (auto st = makeDirsPrivate(d_.Dir); !st) return st;
  if (auto st = WriteFileAtomic(file(), jsval::Stringify(card) + "\n", 0600); !st) return st;
  account_ = digest;
  written_ = true;
  return {};
}

bool AppsCard::sync() {
  std::lock_guard<std::mutex> l(mu_);
  if (closed_) return false;
  std::string digest = AccountDigest(d_.Phone ? d_.Phone() : "");
  // account_ starts out equal to the digest of a signed-out studio, so written_ is what lets the
  // first card go out when nobody is signed in.
  if (written_ && digest == account_) return false;
  // A failed rewrite keeps the old digest, so the next resync tries again.
  (void)writeLocked(digest);
  return true;
}

void AppsCard::watch() {
  std::lock_guard<std::mutex> l(mu_);
  // A second call does nothing; assigning over a thread that is still joinable would terminate the
  // process.
  if (closed_ || resync_.joinable()) return;
  resync_ = std::thread([this] {
    std::unique_lock<std::mutex> lk(mu_);
    while (!closed_) {
      // The wait gives up mu_ while it sleeps, and the predicate catches a closed_ set before the
      // wait began as well as spurious wake-ups.
      if (stop_.wait_for(lk, d_.Every, [this] { return closed_; })) break;
      // sync() locks mu_ itself and the mutex is not recursive, so it must be free here. closed_
      // may change meanwhile; the loop tests it again after relocking.
      lk.unlock();
      (void)sync();
      lk.lock();
    }
  });
}

void AppsCard::remove() {
  {
    std::lock_guard<std::mutex> l(mu_);
    if (closed_) return;
    // Set under the same lock as the deletion below, so a resync that was waiting for mu_ finds
    // the card closed and cannot write the file again.
    closed_ = true;
    stop_.notify_all();
    auto text = ReadFileAtMost(file(), 65536);
    if (text) {
      auto v = jsval::Parse(*text);
      // Another studio's card (written after ours) stays where it is.
      if (v && v->Kind() == jsval::kObject && v->Get("pid").Kind() == jsval::kNumber &&
          v->Get("pid").Num() == d_.PID && v->Get("endpoint").Kind() == jsval::kString &&
          v->Get("endpoint").Str() == d_.Endpoint) {
        std::error_code ec;
        fs::remove(file(), ec);  // a failure at close is not reported
      }
    }
  }
  // Joined only after mu_ is released: the thread needs that lock to see closed_ and leave, so
  // joining inside the block would deadlock.
  if (resync_.joinable()) resync_.join();
}

// Offers.

std::optional<SignIns::Pending>& SignIns::liveLocked() {
  if (pending_ && now_() >= pending_->until) pending_.reset();
  return pending_;
}

bool SignIns::declinedLocked(const std::string& digest) {
  auto it = declined_.find(digest);
  if (it == declined_.end()) return false;
  if (now_() < it->second) return true;
  declined_.erase(it);
  return false;
}

bool SignIns::wasDeclined(const std::string& digest) {
  std::lock_guard<std::mutex> l(mu_);
  return declinedLocked(digest);
}

std::string SignIns::offer(const std::string& token, const std::string& phone) {
  std::lock_guard<std::mutex> l(mu_);
  // A declined account leaves an offer already pending from another account untouched.
  if (declinedLocked(AccountDigest(phone))) return "declined";
  pending_ = Pending{token, phone, now_() + std::chrono::minutes(5)};
  return "pending";
}

bool SignIns::clear() {
  std::lock_guard<std::mutex> l(mu_);
  bool had = liveLocked().has_value();
  pending_.reset();
  return had;
}

std::optional<std::string> SignIns::pendingPhone() {
  std::lock_guard<std::mutex> l(mu_);
  auto& p = liveLocked();
  if (!p) return std::nullopt;
  return maskPhone(p->phone);
}

SignIns::Taken SignIns::take(bool accept) {
  std::lock_guard<std::mutex> l(mu_);
  auto& p = liveLocked();
  if (!p) return {};
  // Copied first, because p refers to pending_ itself and the reset would empty it.
  Pending was = *p;
  pending_.reset();
  if (accept) return {true, was.token, was.phone};
  declined_[AccountDigest(was.phone)] = now_() + std::chrono::minutes(10);
  return {true, "", ""};
}

}  // namespace fw::home

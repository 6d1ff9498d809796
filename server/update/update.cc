/*
 * Learns the newest version from a web service, remembers it in update.json and starts an outside
 * program to install it. Latest answers from the file while it is less than a day old and
 * otherwise goes through Ask; Update rules out the reasons to refuse, takes the version from
 * Latest and hands it to Run. The current run sits in Shared behind a mutex, where callers and the
 * thread that waits for the program both reach it.
 */
#include "update/update.h"

#include <fcntl.h>
#include <unistd.h>

#include <boost/url/parse.hpp>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "base/ascii.h"
#include "base/context.h"
#include "base/files.h"
#include "base/format.h"
#include "base/process.h"
#include "base/semver.h"
#include "base/utf16.h"
#include "jsval/value.h"

namespace fw::update {
namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kDayMs = 24LL * 3600 * 1000;
constexpr std::size_t kAnswerLimit = 1 << 20;

// Gives 0 unless the whole trimmed piece is a finite number: " 7 " gives 7, while "rc1", "3b" and
// an empty piece give 0.
double piece(std::string_view s) {
  std::string t = JSTrim(s);
  if (t.empty()) return 0;
  char* end = nullptr;
  errno = 0;
  double v = std::strtod(t.c_str(), &end);
  if (end != t.c_str() + t.size() || !std::isfinite(v)) return 0;
  return v;
}

fs::path knownFile(const fs::path& home) { return home / "update.json"; }

// What update.json holds when it parses and was learnt from `source`; either member may be missing.
struct Remembered {
  std::string latest;
  std::optional<std::int64_t> checkedAt;
};

// The source is compared as exact text, so after a change of address the old answer counts as none
// and Latest asks the new service at once.
Remembered readKnown(const fs::path& home, const std::string& source) {
  auto text = ReadFile(knownFile(home));
  if (!text) return {};
  auto v = jsval::Parse(*text);
  if (!v || v->Kind() != jsval::kObject || v->Get("source").Kind() != jsval::kString ||
      v->Get("source").Str() != source)
    return {};
  Remembered r;
  jsval::Value latest = v->Get("latest"), at = v->Get("checkedAt");
  if (latest.Kind() == jsval::kString && IsSemver(latest.Str())) r.latest = latest.Str();
  if (at.Kind() == jsval::kNumber && std::isfinite(at.Num()))
    r.checkedAt = static_cast<std::int64_t>(at.Num());
  return r;
}

// Failures are dropped: the caller still has its answer, and the next Latest works from whatever
// the file held before.
void writeKnown(const fs::path& home, const Known& k, const std::string& source) {
  jsval::Value v = jsval::Value::NewObject();
  v.Set("checkedAt", jsval::Value::NewNumber(static_cast<double>(k.CheckedAt)));
  v.Set("latest", jsval::Value::NewString(k.Latest));
  v.Set("source", jsval::Value::NewString(source));
  std::error_code ec;
  fs::create_directories(home, ec);
  if (ec) return;
  (void)WriteFileAtomic(knownFile(home), jsval::Stringify(v) + "\n", 0644);
}

std::string stoppedText(int code) {
  // The base helper gives -1 when the end of the process told no code.
  return "the update command stopped (" + std::to_string(code) + ")";
}

}  // namespace

// Returns "" for no checking. Any non-empty NoCheck does that, even "0", and so does an address
// without a host or with a scheme other than http and https. The trimmed text is returned as
// written, because it also marks whose answer update.json holds.
std::string SourceURL(const Settings& s) {
  if (!s.NoCheck.empty()) return "";
  std::string url = JSTrim(s.URL);
  auto u = boost::urls::parse_uri(url);
  if (!u) return "";
  std::string scheme = AsciiLower(u->scheme());
  if ((scheme != "http" && scheme != "https") || u->encoded_host().empty()) return "";
  return url;
}

// A relative path counts as no command, so the working folder has no say in which program is
// started.
std::string CommandPath(const Settings& s) {
  std::string cmd = JSTrim(s.Command);
  return !cmd.empty() && fs::path(cmd).is_absolute() ? cmd : "";
}

bool Checking(const Settings& s) { return !SourceURL(s).empty() && !CommandPath(s).empty(); }

// Splits at dots and dashes and keeps the first three pieces; missing ones stay 0. "1.4.0-rc.1"
// gives 1, 4, 0 and "2.1" gives 2, 1, 0.
std::array<double, 3> VersionParts(std::string_view v) {
  std::array<double, 3> parts{0, 0, 0};
  for (int i = 0; i < 3; ++i) {
    std::size_t cut = v.find_first_of(".-");
    parts[i] = piece(v.substr(0, cut));
    // Without this break, npos + 1 would wrap to 0 and the same piece would be read again, turning
    // "2" into 2, 2, 2.
    if (cut == std::string_view::npos) break;
    v.remove_prefix(cut + 1);
  }
  return parts;
}

// Parts compare as numbers, so 0.9.0 is older than 0.10.0. Whatever follows the third part is not
// compared, and equal parts give false.
bool Older(std::string_view a, std::string_view b) {
  if (a.empty()) return true;
  auto pa = VersionParts(a), pb = VersionParts(b);
  for (int i = 0; i < 3; ++i)
    if (pa[i] != pb[i]) return pa[i] < pb[i];
  return false;
}

// Every failure ends as nullopt, be it the time limit, a bad status, an oversized body or an
// unusable version, so callers cannot tell them apart.
std::optional<std::string> Ask(const httpclient::HttpClient& client, const std::string& url,
                               std::chrono::milliseconds limit) {
  TimeLimit tl(Context(), limit);
  bool good = false;
  std::string body;
  auto onHead = [&](const httpclient::HttpHead& h) { return good = h.Status >= 200 && h.Status <= 299; };
  auto onBody = [&](std::string_view p) -> Status {
    // Checked before appending, so body never grows past the limit; exactly 1048576 bytes still
    // pass.
    if (body.size() + p.size() > kAnswerLimit) return Fail("the update service's answer is too large");
    body.append(p);
    return {};
  };
  auto st = httpclient::HttpGet(tl.Ctx(), client, url, {{"Accept", "application/json"}}, onHead, onBody);
  if (!st || !good) return std::nullopt;
  auto v = jsval::Parse(body);
  if (!v || v->Kind() != jsval::kObject) return std::nullopt;
  jsval::Value version = v->Get("version");
  // The version becomes the update program's argument and environment: a whole semantic version
  // only, never one that merely begins as one.
  if (version.Kind() != jsval::kString || !IsSemver(version.Str())) return std::nullopt;
  return version.Str();
}

// Supplies the reason shown for a failed run. For "unpacking\nno space left\r\n" the trim drops
// the ending and the text after the remaining newline, "no space left", is returned.
std::string LastLine(std::string_view log) {
  std::string_view rest = JSTrimView(log);
  while (!rest.empty()) {
    std::size_t nl = rest.rfind('\n');
    std::string_view line = nl == std::string_view::npos ? rest : rest.substr(nl + 1);
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty()) return std::string(line);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(0, nl);
  }
  return "";
}

Updates::Updates(UpdateDeps d) : d_(std::move(d)), state_(std::make_shared<Shared>()) {}

std::int64_t Updates::now() const {
  if (d_.Now) return d_.Now();
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// When asking fails, the remembered version is still returned with its old time, so a stale entry
// is asked for again on the next call. An entry is stale from exactly 86400000 ms on.
std::optional<Known> Updates::Latest(bool force, std::chrono::milliseconds limit) {
  std::string source = SourceURL(d_.Env);
  if (source.empty()) return std::nullopt;
  Remembered known = readKnown(d_.Data, source);
  std::int64_t at = now();
  // A missing time counts as 1970; a time ahead of the clock is fresh.
  if (force || at - known.checkedAt.value_or(0) >= kDayMs) {
    if (auto latest = Ask(d_.Client, source, limit)) {
      known = {*latest, at};
      writeKnown(d_.Data, Known{known.latest, at}, source);
    }
  }
  if (known.latest.empty() || !known.checkedAt) return std::nullopt;
  return Known{known.latest, *known.checkedAt};
}

// One lock covers both the check and the start, so two requests at once cannot start two programs;
// the second gets the first one's run, whatever version it asked for.
RunStatus Updates::Run(const std::string& version) {
  std::lock_guard<std::mutex> l(state_->mu);
  if (state_->cur && state_->cur->Status == "updating") return *state_->cur;
  // This failure is returned but not stored, so Current goes on showing the earlier run.
  if (!IsSemver(version)) return {"failed", version, "the update service named no version"};
  // The lock is held until the run is stored. A program that fails at once has its thread wait
  // here, and so it finds the "updating" entry it has to change.
  state_->cur = start(CommandPath(d_.Env), version);
  return *state_->cur;
}

// The order decides the answer: a busy export is refused even while an update runs, whereas a
// running update alone is returned as a success. Latest may wait on the network, so it is called
// without the lock, and Run checks for a running update again.
Result<RunStatus> Updates::Update() {
  auto refuse = [](std::string text, std::string code) {
    return Fail(Error(std::move(text), ErrRefused, 409, std::move(code)));
  };
  if (CommandPath(d_.Env).empty()) return refuse("this Studio does not update itself", "off");
  if (d_.ExportBusy && d_.ExportBusy()) return refuse("an export is running", "exporting");
  if (d_.MediaMaking && d_.MediaMaking()) return refuse("media is being made", "making");
  if (auto cur = Current(); cur && cur->Status == "updating") return *cur;
  auto known = Latest(false, d_.AskLimit);
  if (!known || !Older(d_.Version, known->Latest)) return refuse("this is the newest frindlewick", "newest");
  return Run(known->Latest);
}

std::optional<RunStatus> Updates::Current() const {
  std::lock_guard<std::mutex> l(state_->mu);
  return state_->cur;
}

RunStatus Updates::start(const std::string& command, const std::string& version) {
  fs::path logs = d_.Data / "logs";
  std::error_code ec;
  fs::create_directories(logs, ec);
  if (ec) return {"failed", version, Sprintf("mkdir %s: %s", logs.string(), ec.message())};
  fs::path log = logs / "update.log";
  // Truncating leaves only this run's output in the log, so LastLine cannot report an earlier
  // run's error.
  int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return {"failed", version, Sprintf("open %s: %s", log.string(), std::strerror(errno))};
  // An argument list, never a shell line: the version reaches the program as one argument whatever
  // it holds. The program may outlive the studio, which it will likely stop and replace.
  ProcessOptions o{.argv = {command, version},
                   .env = {{"FRINDLEWICK_NO_BROWSER", "1"}, {"FRINDLEWICK_UPDATE_VERSION", version}},
                   .in = Stdio::Null,
                   .out = Stdio::Fd,
                   .err = Stdio::Fd,
                   .outFd = fd,
                   .errFd = fd,
                   .outlive = true};
  auto p = Process::Start(o);
  ::close(fd);
  if (!p) return {"failed", version, "the update command did not start: " + p.error().text()};
  // The thread owns the process handle and shares the state, and does not capture this, so the
  // Updates object may be destroyed while the program still runs.
  std::thread([state = state_, proc = std::move(*p), log, version]() mutable {
    int code = proc.Wait();
    // Success leaves the run at "updating"; no finished status is set here.
    if (code == 0) return;
    // The log is read before the lock is taken, so callers of Current do not wait for the disk.
    auto text = ReadFile(log);
    std::string line = text ? LastLine(*text) : "";
    std::lock_guard<std::mutex> l(state->mu);
    // A newer run may have taken the place of this one meanwhile.
    if (state->cur && state->cur->Status == "updating" && state->cur->Version == version)
      state->cur = RunStatus{"failed", version, line.empty() ? stoppedText(code) : line};
  }).detach();
  return {"updating", version, ""};
}

}  // namespace fw::update

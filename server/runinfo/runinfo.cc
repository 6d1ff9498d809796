/*
 * Keeps the launch key and run.json in the data folder, and lets another process find the studio
 * and check that it is live. `advertised` only reads what run.json claims; `RunningIn` builds on
 * it and believes the claim once the health route returns a proof made with the same key.
 * `AdoptDeps` also builds on `advertised`, but asks no studio, so recorded tool paths serve even
 * after the studio has stopped. Functions that fill an out parameter for run information leave it
 * untouched when they return false.
 */
#include "runinfo/runinfo.h"

#include <re2/re2.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/digest.h"
#include "base/encode.h"
#include "base/files.h"
#include "base/format.h"
#include "base/process.h"
#include "base/random.h"
#include "jsval/object.h"
#include "jsval/value.h"
#include "runinfo/call.h"
#include "runinfo/dirs.h"
#include "runinfo/internal.h"

namespace fw::runinfo {
namespace fs = std::filesystem;

namespace {

// The label of the health proof: a fixed 13-character constant shared by the route and its checker.
constexpr std::string_view kProofLabel = "fw-health-v1:";
static_assert(kProofLabel.size() == 13);

std::string envOr(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

}  // namespace

Result<fs::path> Home() {
  std::string env = envOr("FRINDLEWICK_HOME");
  if (!env.empty()) return fs::path(env);
  std::string home = userHome();
  if (home.empty()) return Fail(std::string(kNoDataFolder));
  return fs::path(home) / ".frindlewick";
}

// Returns the stored key if it is well formed once surrounding white space is trimmed, so a
// trailing newline does no harm. A missing, unreadable or malformed file, such as one with
// upper-case hex, leads to a new key that replaces it.
Result<std::string> KeyIn(const fs::path& data) {
  if (auto text = ReadFile(data / "key")) {
    std::string_view s = *text;
    auto ws = [](char c) {
      return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    };
    while (!s.empty() && ws(s.front())) s.remove_prefix(1);
    while (!s.empty() && ws(s.back())) s.remove_suffix(1);
    bool ok = s.size() == 48;
    for (char c : s) ok = ok && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
    if (ok) return std::string(s);
  }
  // 24 random bytes give the 48 hex characters that the check above demands.
  std::string key = RandomHex(24);
  std::error_code ec;
  fs::create_directories(data, ec);
  if (ec) return Fail(Sprintf("mkdir %s: %s", data.string(), ec.message()));
  if (auto w = WriteFileAtomic(data / "key", key, 0600); !w) return Fail(w.error());
  return key;
}

Result<std::string> Key() {
  auto data = Home();
  if (!data) return Fail(data.error());
  return KeyIn(*data);
}

// Hashes the path's text without resolving it, so "/d" and "/d/" give different tags; both sides
// must spell the folder alike.
std::string HomeTagOf(const fs::path& data) { return Sha256Hex(data.string()); }

std::string HomeTag() { return HomeTagOf(Home().value_or(fs::path())); }

std::string HealthProof(std::string_view key, std::string_view origin, std::string_view nonce) {
  std::string msg(kProofLabel);
  // The zero bytes mark where each part ends. Without them, origin "ab" with nonce "c" would give
  // the same message as "a" with "bc".
  msg += '\0';
  msg += origin;
  msg += '\0';
  msg += nonce;
  return Hex(HmacSha256(key, msg));
}

bool ConstantTimeEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  // Gathers the differing bits of every pair instead of stopping at the first mismatch, so the
  // time taken does not tell how much of the start matched.
  for (std::size_t i = 0; i < a.size(); i++) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

fs::path runFile(const fs::path& data) { return data / "run.json"; }

std::string RunJSON(const RunInfo& r) {
  jsval::Value v =
      jsval::Object({{"pid", r.PID}, {"origin", r.Origin}, {"filmOrigin", r.FilmOrigin}, {"key", r.Key}});
  // The tool members are written only when known; the four above are always there.
  if (!r.Chromium.empty()) jsval::SetAll(v, {{"chromium", r.Chromium}});
  if (!r.FFmpegDir.empty()) jsval::SetAll(v, {{"ffmpegDir", r.FFmpegDir}});
  return jsval::Stringify(v) + "\n";
}

bool advertised(const fs::path& data, RunInfo* info) {
  if (data.empty()) return false;
  auto text = ReadFile(runFile(data));
  if (!text) return false;
  auto v = jsval::Parse(*text);
  if (!v || v->Kind() != jsval::kObject) return false;
  RunInfo r;
  r.PID = static_cast<long long>(v->Get("pid").Num());
  r.Origin = v->Get("origin").Str();
  r.FilmOrigin = v->Get("filmOrigin").Str();
  r.Key = v->Get("key").Str();
  r.Chromium = v->Get("chromium").Str();
  r.FFmpegDir = v->Get("ffmpegDir").Str();
  // The origin is the one member that must be present; `RunningIn` checks the key for itself.
  if (r.Origin.empty()) return false;
  *info = std::move(r);
  return true;
}

// 16 bytes become 22 characters from the URL-safe alphabet, so `RunningIn` can put the nonce into
// a query unescaped.
Result<std::string> NewNonce() { return RandomBase64URL(16); }

bool RunningIn(const fs::path& data, RunInfo* info) {
  RunInfo r;
  if (!advertised(data, &r)) return false;
  static const RE2 originRe(R"(^http://127\.0\.0\.1:\d{1,5}$)");
  // Keeps the request on loopback whatever run.json says. An empty key is turned down because
  // anyone could compute a proof with it.
  if (!RE2::FullMatch(r.Origin, originRe) || r.Key.empty()) return false;
  auto nonce = NewNonce();
  if (!nonce) return false;
  // `Key` is left unset, so the launch key is not sent to a listener that has yet to prove it
  // knows it.
  StudioRequest req{.Url = r.Origin + "/api/health?nonce=" + *nonce,
                    .Timeout = std::chrono::milliseconds(500)};
  auto reply = CallStudio(Context::Background(), req);
  if (!reply || reply->Status != 200) return false;
  auto v = jsval::Parse(reply->Body);
  if (!v || v->Kind() != jsval::kObject) return false;
  if (v->Get("product").Str() != "frindlewick-studio") return false;
  if (v->Get("home").Str() != HomeTagOf(data)) return false;
  // The fresh nonce means that a proof from an earlier exchange does not match.
  if (!ConstantTimeEqual(v->Get("proof").Str(), HealthProof(r.Key, r.Origin, *nonce))) return false;
  *info = std::move(r);
  return true;
}

bool isAbsFile(const fs::path& p) {
  if (!p.is_absolute()) return false;
  std::error_code ec;
  auto st = fs::status(p, ec);
  return !ec && fs::exists(st) && !fs::is_directory(st);
}

void recordedDeps(const ToolPaths& tools, std::string* chromium, std::string* ffmpegDir) {
  const std::string& c = tools.Chromium;
  *chromium = (!c.empty() && c[0] == '/') ? c : "";
  *ffmpegDir = FfmpegFolder(tools).string();
}

ToolPaths AdoptDeps(const ToolPaths& own, const fs::path& data) {
  RunInfo r;
  if (!advertised(data, &r)) return own;
  ToolPaths t = own;
  if (t.Chromium.empty() && isAbsFile(r.Chromium)) t.Chromium = r.Chromium;
  // Replaces ffmpeg only if the caller's own cannot be found and the recorded folder holds one
  // this process may execute.
  if (!LookPath(t.Ffmpeg) && !r.FFmpegDir.empty() && r.FFmpegDir[0] == '/') {
    fs::path f = fs::path(r.FFmpegDir) / "ffmpeg";
    if (::access(f.c_str(), X_OK) == 0) {
      // As though the folder came first on the search path: its ffprobe too, when it has one.
      t.Ffmpeg = f.string();
      t.Ffprobe = WithToolsFolder(ToolPaths{.Ffprobe = t.Ffprobe}, r.FFmpegDir).Ffprobe;
    }
  }
  return t;
}

}  // namespace fw::runinfo

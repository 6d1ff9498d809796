/*
 * Asks an https endpoint for a newer version, downloads and verifies the package, and installs it
 * on restart or exit. Fetch turns the endpoint's answer into an offer, nothing or an error; Check
 * caches successful answers, while Install asks again, downloads, verifies the signature and
 * stages the file through keep. Restart and InstallOnExit take the staged package out of the
 * shared state, and InstallUpdate verifies it once more before running the installer. One mutex
 * guards that state and is not held during network or file work. Init deletes leftover packages,
 * so it belongs before Install.
 */
#include "desktop/update.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/ascii.h"
#include "base/encode.h"
#include "base/files.h"
#include "base/format.h"
#include "base/idle.h"
#include "base/random.h"
#include "base/semver.h"
#include "base/times.h"
#include "base/utf16.h"
#include "desktop/bridge.h"
#include "httpclient/http.h"
#include "jsval/value.h"

namespace fw::desktop {

namespace {

// Limit for the manifest body, 1 MiB; Fetch counts the pieces against it as they arrive.
constexpr std::size_t kManifestCap = 1 << 20;

bool AllDigits(std::string_view s) {
  // Empty text is refused, since stoull in download would throw on it.
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

std::vector<std::string_view> Split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  // Empty pieces are kept: "a\n" split at the line break gives "a" and "". The pieces are views
  // into s, which must outlive them.
  for (std::size_t at = 0;;) {
    auto next = s.find(sep, at);
    out.push_back(s.substr(at, next == std::string_view::npos ? std::string_view::npos : next - at));
    if (next == std::string_view::npos) return out;
    at = next + 1;
  }
}

Error ManifestError(const std::string& why) { return Error("failed: " + why, ErrUpdateFailed); }

std::optional<std::string> TextMember(const jsval::Value& obj, std::string_view key) {
  const jsval::Value* v = obj.Member(key);
  // A missing member and one of another type look the same to the caller.
  if (!v || v->Kind() != jsval::kString) return std::nullopt;
  return v->Str();
}

// The package address and signature: the first target key present in platforms, else the top-level
// pair.
Result<std::pair<std::string, std::string>> OfferTarget(const jsval::Value& m) {
  const jsval::Value* platforms = m.Member("platforms");
  const jsval::Value* from = &m;
  // Once platforms is present, the top-level pair is no fallback: finding no usable entry is an
  // error. Keys are tried in the order of kTargetKeys, and an entry that is not an object is
  // passed over.
  if (platforms && platforms->Kind() != jsval::kUndefined) {
    if (platforms->Kind() != jsval::kObject) return std::unexpected(ManifestError("platforms 不是对象"));
    from = nullptr;
    for (auto key : kTargetKeys)
      if (const jsval::Value* entry = platforms->Member(key); entry && entry->Kind() == jsval::kObject) {
        from = entry;
        break;
      }
    if (!from) return std::unexpected(ManifestError("清单里没有本机的目标"));
  }
  auto url = TextMember(*from, "url");
  auto sig = TextMember(*from, "signature");
  if (!url || !sig) return std::unexpected(ManifestError("清单缺少 url 或 signature"));
  return std::pair{*url, *sig};
}

// Whether a transport failure is the network being away (no connection, no name, a time-out).
bool IsOffline(const Error& e) {
  std::string_view t = e.what();
  // Matches on the wording of the transport's messages, so a text not listed here counts as
  // failed, not offline.
  for (std::string_view w : {"Timeout was reached", "Couldn't connect", "Couldn't resolve", "timed out"})
    if (t.find(w) != std::string_view::npos) return true;
  return false;
}

std::string_view Trimmed(std::string_view s) {
  auto first = s.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t\r\n\f\v") - first + 1);
}

// The lines of a minisign file, without their line ends.
std::vector<std::string> Lines(std::string_view text) {
  std::vector<std::string> out;
  // Dropping blank lines and a trailing \r keeps the line counts in VerifyMinisign right for
  // either kind of line ending.
  for (auto line : Split(text, '\n')) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty()) out.emplace_back(line);
  }
  return out;
}

bool Ed25519Holds(std::string_view key32, std::string_view sig64, std::string_view message) {
  EVP_PKEY* key = EVP_PKEY_new_raw_public_key(
      EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(key32.data()), key32.size());
  if (!key) return false;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // Ed25519 takes no separate digest, hence the null argument, and is verified in a single call.
  // Results other than 1, errors included, count as no match.
  bool ok = ctx && EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, key) == 1 &&
            EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(sig64.data()), sig64.size(),
                             reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
  // Reached whether or not the check held; EVP_MD_CTX_free accepts null.
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(key);
  return ok;
}

std::optional<std::string> Blake2b512(std::string_view bytes) {
  unsigned char out[64];
  unsigned int n = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), out, &n, EVP_blake2b512(), nullptr) != 1 || n != 64)
    return std::nullopt;
  return std::string(reinterpret_cast<char*>(out), n);
}

Error SignatureError(const std::string& why) { return Error("failed: " + why, ErrUpdateFailed); }

}  // namespace

std::string UpdateInfoJson(const std::optional<UpdateInfo>& answer) {
  // No update is the JSON text null; an update without notes carries a null notes member.
  if (!answer) return "null";
  jsval::Value o = jsval::Value::NewObject();
  o.Set("version", jsval::Value::NewString(answer->Version));
  o.Set("notes", answer->Notes ? jsval::Value::NewString(*answer->Notes) : jsval::Value::NewNull());
  return jsval::Stringify(o);
}

Result<std::optional<UpdateOffer>> ReadManifest(std::string_view body, std::string_view running) {
  auto parsed = jsval::Parse(body);
  if (!parsed || parsed->Kind() != jsval::kObject)
    return std::unexpected(ManifestError("清单不是 JSON 对象"));
  const jsval::Value& m = *parsed;
  // version, pub_date and the target are checked before versions are compared, so a malformed
  // manifest is an error even when it offers nothing new.
  auto version = TextMember(m, "version");
  if (!version || !IsSemver(*version)) return std::unexpected(ManifestError("清单的 version 不是语义化版本"));
  // pub_date may be missing, but one that is present and does not parse fails the whole manifest.
  // Its value is not kept.
  if (const jsval::Value* date = m.Member("pub_date"); date && date->Kind() != jsval::kUndefined)
    if (date->Kind() != jsval::kString || !ParseRFC3339(date->Str(), {.Space = true}))
      return std::unexpected(ManifestError("清单的 pub_date 无法解析"));
  auto target = OfferTarget(m);
  if (!target) return std::unexpected(target.error());
  // An equal or older version is no error: 1.4.0 offered to a running 1.4.0 gives an empty
  // optional.
  if (CompareSemver(*version, running) <= 0) return std::optional<UpdateOffer>();
  return std::optional<UpdateOffer>(UpdateOffer{.Version = *version,
                                                .Notes = TextMember(m, "notes"),
                                                .Url = target->first,
                                                .Signature = target->second});
}

bool IsUuidText(std::string_view s) {
  // Accepted lengths are 36 with hyphens, 32 without, 38 for the hyphenated form in braces, and 45
  // for it behind a nine-character urn prefix.
  if (s.size() == 45 && (s.substr(0, 9) == "urn:uuid:" || s.substr(0, 9) == "URN:UUID:"))
    s = s.substr(9);
  else if (s.size() == 38 && s.front() == '{' && s.back() == '}')
    s = s.substr(1, 36);
  bool hyphenated = s.size() == 36;
  if (!hyphenated && s.size() != 32) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Groups of 8, 4, 4, 4 and 12 digits put hyphens at 8, 13, 18 and 23. A hyphen anywhere else,
    // or in the 32-digit form, fails as not hex.
    bool dash = hyphenated && (i == 8 || i == 13 || i == 18 || i == 23);
    char c = s[i];
    bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (dash ? c != '-' : !hex) return false;
  }
  return true;
}

Result<std::string> ReadOrCreateInstallId(const std::filesystem::path& folder) {
  std::filesystem::path file = folder / "install-id";
  // A valid stored id is returned as it stands, minus surrounding white space. A missing,
  // unreadable or damaged file falls through and is overwritten with a new id.
  if (std::ifstream in(file, std::ios::binary); in) {
    std::stringstream ss;
    ss << in.rdbuf();
    std::string text = ss.str();
    if (std::string_view id = Trimmed(text); IsUuidText(id)) return std::string(id);
  }
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return std::unexpected(Error(Sprintf("%s: %s", folder.string(), ec.message())));
  std::string id = RandomUUID();
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << id;
  // Closing before the test flushes the buffer, so a failed write shows here and the id is not
  // handed out.
  out.close();
  if (!out) return std::unexpected(Error(Sprintf("写 %s 失败", file.string())));
  return id;
}

std::optional<std::optional<UpdateInfo>> CachedAnswer(const std::optional<CachedCheck>& last,
                                                      std::chrono::steady_clock::time_point now) {
  // The outer optional says whether the cache can answer, the inner one whether there is an
  // update, so a cached "no update" is a hit too. An age of exactly kCheckCacheFor has already
  // expired.
  if (!last || now - last->At >= kCheckCacheFor) return std::nullopt;
  return last->Answer;
}

Updater::Updater(UpdaterDeps d) : d_(std::move(d)) {}

void Updater::log(Level level, const std::string& text) const {
  if (d_.Logger) d_.Logger->Write(level, kUpdaterTarget, text);
}

std::chrono::steady_clock::time_point Updater::now() const {
  // Both the cache age and the spacing of progress reports go by this clock, so replacing d_.Now
  // steers both.
  return d_.Now ? d_.Now() : std::chrono::steady_clock::now();
}

// Failures here are only logged: without an id the updater still works, and Headers leaves out
// X-Install-Id.
void Updater::Init(const std::optional<std::filesystem::path>& dataFolder) {
  std::optional<std::string> id;
  if (!dataFolder) {
    log(Level::Warn, "找不到应用数据目录:没有数据目录");
  } else if (auto got = ReadOrCreateInstallId(*dataFolder); got) {
    id = *got;
  } else {
    log(Level::Warn, Sprintf("读写安装 id 失败(%s):%s", dataFolder->string(), got.error().what()));
  }
  {
    std::lock_guard<std::mutex> l(state_.Mu);
    state_.InstallId = id;
  }
  // The empty second argument spares nothing: called after a package was staged, this would delete
  // the file that Pending names.
  if (!d_.PackageFolder.empty())
    RemoveLeftoverPackages(LeftoverPackages(d_.PackageFolder, std::nullopt), d_.Logger);
  // An empty AppName would leave "-" as the whole prefix, which other programs' folders could
  // match.
  if (!d_.TempFolder.empty() && !d_.AppName.empty())
    RemoveLeftoverInstallerDirs(EntriesWithPrefix(d_.TempFolder, d_.AppName), d_.Logger);
}

std::string Updater::Channel() const {
  std::optional<std::string> v;
  // When set, ChannelVariable replaces the environment altogether; an empty answer from it does
  // not fall back to getenv.
  if (d_.ChannelVariable)
    v = d_.ChannelVariable();
  else if (const char* e = std::getenv("FRINDLEWICK_UPDATE_CHANNEL"))
    v = e;
  return UpdateChannel(v ? v->c_str() : nullptr);
}

std::vector<std::pair<std::string, std::string>> Updater::Headers() {
  std::vector<std::pair<std::string, std::string>> h;
  {
    std::lock_guard<std::mutex> l(state_.Mu);
    if (state_.InstallId) h.emplace_back("X-Install-Id", *state_.InstallId);
  }
  if (Channel() == "beta") h.emplace_back("X-Channel", "beta");
  return h;
}

// Second look after Fetch met a status outside 2xx, to tell "nothing published" from a real fault.
// An empty result means the former, and Fetch then reports no update.
std::optional<Error> Updater::ProbeGate() {
  httpclient::HttpClient client{
      .ConnectTimeout = d_.ConnectTimeout, .Timeout = d_.ProbeLimit, .CAFile = d_.CAFile};
  auto headers = Headers();
  headers.insert(headers.begin(), {"Accept", "application/json"});
  int status = 0;
  Status sent = httpclient::HttpGet(
      d_.Stop, client, d_.Endpoint, headers,
      [&](const httpclient::HttpHead& h) {
        status = h.Status;
        // Only the status matters here, so the body is declined.
        return false;
      },
      [](std::string_view) { return Status(); });
  std::string outcome;
  Error word(ErrUpdateUnavailable);
  // With a status the service did answer, whatever HttpGet reports about the declined body.
  if (!sent && status == 0) {
    bool offline = IsOffline(sent.error());
    if (!offline) log(Level::Warn, Sprintf("探测闸门失败:%s", sent.error().what()));
    outcome = offline ? "Offline" : "Failed";
    word = Error(offline ? ErrUpdateOffline : ErrUpdateFailed);
  } else if (status == 404) {
    log(Level::Info, "闸门上没有已发布的版本");
    return std::nullopt;
  } else {
    // Answers other than 404 land here, even a 200, and keep ErrUpdateUnavailable from above.
    outcome = Sprintf("Status(%d)", status);
  }
  log(Level::Warn, Sprintf("闸门没给出 latest.json(%s),报 %s", outcome, word.what()));
  return word;
}

Result<std::optional<UpdateOffer>> Updater::Fetch(std::chrono::milliseconds limit) {
  httpclient::HttpClient client{.ConnectTimeout = d_.ConnectTimeout, .Timeout = limit, .CAFile = d_.CAFile};
  // Refused before a request is made, so the install id in the headers does not travel over plain
  // http.
  if (!d_.Endpoint.starts_with("https://")) {
    log(Level::Warn, "建 updater 失败(failed):更新地址不是 https");
    return std::unexpected(Error(ErrUpdateFailed));
  }
  auto headers = Headers();
  headers.emplace_back("Accept", "application/json");
  int status = 0;
  std::string body;
  Status sent = httpclient::HttpGet(
      d_.Stop, client, d_.Endpoint, headers,
      [&](const httpclient::HttpHead& h) {
        status = h.Status;
        // A body is wanted only for a manifest; 204 and answers outside 2xx are settled by status
        // alone further down.
        return status >= 200 && status < 300 && status != 204;
      },
      [&](std::string_view piece) -> Status {
        // Tested before appending, so body cannot grow past the cap.
        if (body.size() + piece.size() > kManifestCap) return Fail(Error("清单太大"));
        body.append(piece);
        return {};
      });
  if (!sent || status == 0) {
    Error why = sent ? Error("没有回答") : sent.error();
    // Offline only when no status came; a time-out after the head has arrived counts as failed.
    bool offline = status == 0 && IsOffline(why);
    log(Level::Warn, Sprintf("检查更新失败(%s):%s", offline ? "offline" : "failed", why.what()));
    return std::unexpected(Error(offline ? ErrUpdateOffline : ErrUpdateFailed));
  }
  if (status == 204) return std::optional<UpdateOffer>();
  if (status < 200 || status >= 300) {
    // ProbeGate decides between an error and "nothing published", which callers see as being up to
    // date.
    if (auto word = ProbeGate()) return std::unexpected(*word);
    return std::optional<UpdateOffer>();
  }
  auto offer = ReadManifest(body, d_.Version);
  if (!offer) {
    log(Level::Warn, Sprintf("检查更新失败(failed):%s", offer.error().what()));
    return std::unexpected(Error(ErrUpdateFailed));
  }
  return offer;
}

Result<std::optional<UpdateInfo>> Updater::Check(bool fresh) {
  if (!fresh) {
    // The lock ends with this block, so Fetch runs without it. Two checks at once may both ask the
    // network, and the later one to finish sets the cache.
    std::lock_guard<std::mutex> l(state_.Mu);
    if (auto hit = CachedAnswer(state_.LastCheck, now())) return *hit;
  }
  auto offer = Fetch(d_.CheckLimit);
  // A failed check leaves LastCheck alone: failures are not cached, and an older answer stays
  // until it expires.
  if (!offer) return std::unexpected(offer.error());
  std::optional<UpdateInfo> answer;
  if (*offer) {
    log(Level::Info, Sprintf("闸门上有新版本 %s", (*offer)->Version));
    answer = UpdateInfo{.Version = (*offer)->Version, .Notes = (*offer)->Notes};
  } else {
    log(Level::Info, "已是最新版本");
  }
  std::lock_guard<std::mutex> l(state_.Mu);
  // The age counts from when the answer was in. A fresh check skips reading the cache but still
  // renews it.
  state_.LastCheck = CachedCheck{.At = now(), .Answer = answer};
  return answer;
}

}  // namespace fw::desktop

namespace fw::desktop {

Status VerifyMinisign(std::string_view bytes, std::string_view signature, std::string_view publicKey) {
  // Both inputs are whole minisign files wrapped in Base64, and their payload lines are Base64
  // again, hence two rounds of decoding.
  auto keyFile = DecodeBase64(publicKey);
  auto sigFile = DecodeBase64(signature);
  if (!keyFile || !sigFile) return Fail(SignatureError("签名或公钥不是 Base64"));
  auto keyLines = Lines(*keyFile);
  auto sigLines = Lines(*sigFile);
  // A key file is a comment and the key; a signature file is a comment, the signature, the trusted
  // comment and the global signature.
  if (keyLines.size() != 2 || sigLines.size() != 4) return Fail(SignatureError("签名或公钥文件格式不对"));
  auto key = DecodeBase64(keyLines[1]);
  auto sig = DecodeBase64(sigLines[1]);
  auto global = DecodeBase64(sigLines[3]);
  constexpr std::string_view kTrusted = "trusted comment: ";
  // The key is 2 bytes of algorithm, 8 of key id and 32 of key, 42 in all; the signature has the
  // same 10 bytes in front of 64, making 74. The slicing below depends on these sizes.
  if (!key || key->size() != 42 || key->substr(0, 2) != "Ed" || !sig || sig->size() != 74 || !global ||
      global->size() != 64 || !sigLines[2].starts_with(kTrusted))
    return Fail(SignatureError("签名或公钥文件格式不对"));
  // Comparing the key ids gives a clearer message for the wrong key; the proof itself comes from
  // the Ed25519 checks below.
  if (sig->substr(2, 8) != key->substr(2, 8)) return Fail(SignatureError("签名不是这把公钥做的"));
  // ED means the signature covers the BLAKE2b-512 digest of the package, Ed the package bytes
  // themselves.
  std::string_view alg = std::string_view(*sig).substr(0, 2);
  std::optional<std::string> digest;
  if (alg == "ED")
    digest = Blake2b512(bytes);
  else if (alg != "Ed")
    return Fail(SignatureError("不认识的签名算法"));
  std::string_view pk = std::string_view(*key).substr(10), raw = std::string_view(*sig).substr(10);
  // A digest that could not be computed counts as a bad signature.
  if (alg == "ED" ? !digest || !Ed25519Holds(pk, raw, *digest) : !Ed25519Holds(pk, raw, bytes))
    return Fail(SignatureError("安装包的签名不对"));
  // The global signature covers the 64 signature bytes followed by the comment text without its
  // prefix, which ties the comment to this package.
  std::string signedComment = std::string(raw) + sigLines[2].substr(kTrusted.size());
  if (!Ed25519Holds(pk, *global, signedComment)) return Fail(SignatureError("签名的可信注释不对"));
  return {};
}

bool ProgressGate::Due(std::uint64_t downloaded, std::optional<std::uint64_t> total,
                       std::chrono::steady_clock::time_point now) {
  // True on the first call, once 100 ms have passed, or when the last byte is in, so the final
  // figure is not swallowed. Calls at 0, 40 and 120 ms with the total not reached pass at 0 and
  // 120.
  bool due = !last_ || now - *last_ >= std::chrono::milliseconds(100) || (total && downloaded == *total);
  if (due) last_ = now;
  return due;
}

Status PrivateFolder(const std::filesystem::path& dir) {
  // A folder that already exists is accepted for now; the checks below decide whether it may be
  // used.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return Fail(Error(Sprintf("%s: %s", dir.string(), std::strerror(errno)), ErrUpdateFailed));
  struct stat st {};
  // lstat does not follow links, so a symlink fails S_ISDIR. This user must own the folder and no
  // group or other bit may be set, or others could swap the package before it is installed: 0700
  // passes, 0750 does not.
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
      (st.st_mode & 077) != 0)
    return Fail(Error(Sprintf("%s 不是本用户私有的文件夹", dir.string()), ErrUpdateFailed));
  return {};
}

Status Updater::Install(const UpdateEvents& events) {
  {
    std::lock_guard<std::mutex> l(state_.Mu);
    // Tested and set under one lock, so of two calls at once one gets ErrUpdateBusy. The work then
    // runs unlocked, because install takes the same mutex.
    if (state_.Busy) return Fail(ErrUpdateBusy);
    state_.Busy = true;
  }
  Status done = install(events);
  std::lock_guard<std::mutex> l(state_.Mu);
  state_.Busy = false;
  return done;
}

Status Updater::install(const UpdateEvents& events) {
  // Goes past Check's cache, so address and signature come from the manifest as it is now.
  auto offer = Fetch(std::chrono::milliseconds(0));
  if (!offer) return std::unexpected(offer.error());
  if (!*offer) return Fail(ErrUpdateCurrent);
  const UpdateOffer& o = **offer;
  bool staged;
  {
    std::lock_guard<std::mutex> l(state_.Mu);
    // A version already staged is not downloaded again; "ready" is announced in both cases.
    staged = state_.StagedVersion == o.Version;
  }
  if (!staged) {
    log(Level::Info, Sprintf("开始下载 %s", o.Version));
    if (events.Status) events.Status("downloading", o.Version);
    auto bytes = download(o, events);
    if (!bytes) return std::unexpected(bytes.error());
    log(Level::Info,
        Sprintf("%s 已下载并通过验签(%d 字节)", o.Version, static_cast<std::int64_t>(bytes->size())));
    if (Status kept = keep(o, *bytes); !kept) return kept;
  }
  if (events.Status) events.Status("ready", o.Version);
  return {};
}

Result<std::string> Updater::download(const UpdateOffer& o, const UpdateEvents& events) {
  httpclient::HttpClient client{.ConnectTimeout = d_.ConnectTimeout, .CAFile = d_.CAFile};
  auto headers = Headers();
  headers.emplace_back("Accept", "application/octet-stream");
  std::string bytes;
  std::optional<std::uint64_t> total;
  int status = 0;
  ProgressGate gate;
  auto [ctx, cancel] = Context::WithCancel(d_.Stop);
  // The download has no overall limit, but a service that stops sending must not hold it forever.
  std::atomic<bool> stalled{false};
  // stalled is set before cancel, so by the time the cancelled request returns, the flag tells a
  // stall from other failures.
  IdleTimer watch(d_.ReadTimeout, [&stalled, cancel = cancel] {
    stalled = true;
    cancel();
  });
  Status got = httpclient::HttpGet(
      ctx, client, o.Url, headers,
      [&](const httpclient::HttpHead& h) {
        status = h.Status;
        std::string length = h.Header("Content-Length");
        // At most 19 digits: those fit in 64 bits, while 20 could overflow and make stoull throw.
        // Otherwise total stays empty and progress is reported without it.
        if (AllDigits(length) && length.size() < 20) total = std::stoull(length);
        return status >= 200 && status < 300;
      },
      [&](std::string_view piece) -> Status {
        // Counts the bytes that arrive, not what Content-Length claims.
        if (bytes.size() + piece.size() > d_.PackageCap) return Fail(Error("安装包超过大小上限"));
        bytes.append(piece);
        watch.Touch();
        if (events.Progress && gate.Due(bytes.size(), total, now())) events.Progress(bytes.size(), total);
        return {};
      });
  // Stopped before verification, so time spent there cannot count as a stall.
  watch.Stop();
  if (got && (status < 200 || status >= 300)) got = Fail(Error(Sprintf("下载的回答是 %d", status)));
  if (got) got = VerifyMinisign(bytes, o.Signature, d_.PublicKey);
  if (!got) {
    // A stall counts as offline even after the head has arrived, unlike other failures that come
    // with a status.
    bool offline = stalled || (status == 0 && IsOffline(got.error()));
    log(Level::Warn, Sprintf("下载更新失败(%s):%s", offline ? "offline" : "failed", got.error().what()));
    return std::unexpected(Error(offline ? ErrUpdateOffline : ErrUpdateFailed));
  }
  return bytes;
}

Status Updater::keep(const UpdateOffer& o, const std::string& bytes) {
  // The version names a path, so it must be a plain semantic version (ReadManifest made sure).
  std::filesystem::path path = d_.PackageFolder / ("frindlewick-update-" + o.Version + ".pkg");
  // An invalid version skips the folder and the write, and joins the common failure path below.
  Status wrote = IsSemver(o.Version) ? PrivateFolder(d_.PackageFolder) : Fail(Error("版本号不合法"));
  if (wrote) {
    std::optional<std::filesystem::path> waiting;
    {
      std::lock_guard<std::mutex> l(state_.Mu);
      // The pending package is spared from the clean-up, so it can still be installed if writing
      // the new one fails.
      if (state_.Pending) waiting = state_.Pending->Package;
    }
    RemoveLeftoverPackages(LeftoverPackages(d_.PackageFolder, waiting), d_.Logger);
    wrote = WriteFileAtomic(path, bytes, 0600);
  }
  if (!wrote) {
    log(Level::Warn, Sprintf("写临时安装包 %s 失败:%s", path.string(), wrote.error().what()));
    return Fail(ErrUpdateFailed);
  }
  std::optional<PendingInstall> before;
  {
    std::lock_guard<std::mutex> l(state_.Mu);
    // The new package is recorded before the old file is removed, so Pending does not point at the
    // file deleted next.
    before = std::exchange(state_.Pending,
                           PendingInstall{.Version = o.Version, .Package = path, .Signature = o.Signature});
  }
  std::error_code ec;
  // Equal paths mean the same version was written again; removing it would delete the new package.
  if (before && before->Package != path) std::filesystem::remove(before->Package, ec);
  log(Level::Info, Sprintf("%s 待重启或退出时安装", o.Version));
  std::lock_guard<std::mutex> l(state_.Mu);
  // Set last: Restart tests StagedVersion first and so does not see a new version before its
  // package is recorded.
  state_.StagedVersion = o.Version;
  return {};
}

Status Updater::Restart(const UpdateHooks& hooks, const UpdateEvents& events) {
  std::optional<std::string> staged;
  {
    std::lock_guard<std::mutex> l(state_.Mu);
    staged = state_.StagedVersion;
  }
  if (!staged) return Fail(ErrUpdateNotReady);
  log(Level::Info, Sprintf("重启以换上 %s", *staged));
  std::optional<PendingInstall> taken;
  {
    std::lock_guard<std::mutex> l(state_.Mu);
    // Taking the package out under the lock keeps Restart and InstallOnExit from both installing
    // it; the second finds nothing.
    taken = std::exchange(state_.Pending, std::nullopt);
  }
  if (!taken) return Fail(ErrUpdateNotReady);
  if (events.Status) events.Status("installing", *staged);
  // true means failure here.
  if (InstallUpdate(std::move(*taken), hooks, true)) return Fail(ErrUpdateInstallFailed);
  return {};
}

void Updater::InstallOnExit(const UpdateHooks& hooks) {
  std::optional<PendingInstall> taken;
  {
    std::lock_guard<std::mutex> l(state_.Mu);
    taken = std::exchange(state_.Pending, std::nullopt);
  }
  // With nothing staged, exit goes on untouched. Otherwise the outcome is dropped, and a failure
  // shows only in the log.
  if (!taken) return;
  log(Level::Info, Sprintf("退出时安装 %s", taken->Version));
  (void)InstallUpdate(std::move(*taken), hooks, false);
}

bool Updater::InstallUpdate(PendingInstall update, const UpdateHooks& hooks, bool relaunch) {
  // Each way out calls StartStudio to match this stop.
  if (hooks.StopStudio) hooks.StopStudio();
  std::string bytes;
  std::ifstream in(update.Package, std::ios::binary);
  std::stringstream ss;
  if (in) ss << in.rdbuf();
  if (!in || in.bad()) {
    log(Level::Warn, Sprintf("读临时安装包 %s 失败:%s", update.Package.string(), std::strerror(errno)));
    {
      std::lock_guard<std::mutex> l(state_.Mu);
      // Forgetting the staged version makes the next Install download again; the caller has
      // already emptied Pending.
      state_.StagedVersion.reset();
    }
    if (hooks.StartStudio) hooks.StartStudio();
    return true;
  }
  bytes = ss.str();
  // Verified again because the file has lain on disk since the download. The installer receives
  // the very bytes checked here.
  Status done = VerifyMinisign(bytes, update.Signature, d_.PublicKey);
  if (done)
    done = hooks.RunInstaller ? hooks.RunInstaller(update, bytes, relaunch) : Fail(Error("没有安装程序"));
  if (!done) log(Level::Warn, Sprintf("安装更新失败:%s", done.error().what()));
  {
    std::lock_guard<std::mutex> l(state_.Mu);
    // Put back whatever the outcome. After a failure StagedVersion is still set too, so a later
    // Restart or exit can try again.
    state_.Pending = std::move(update);
  }
  if (hooks.StartStudio) hooks.StartStudio();
  return !done;
}

std::vector<std::filesystem::path> LeftoverPackages(const std::filesystem::path& folder,
                                                    const std::optional<std::filesystem::path>& keep) {
  std::vector<std::filesystem::path> out;
  std::error_code ec;
  // Only collects; deleting is a separate step, so the folder does not change during the walk. A
  // missing folder gives an empty list.
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    std::error_code kind;
    // 23 is the 19-character prefix plus ".pkg". is_regular_file follows links, hence the separate
    // symlink test.
    if (name.size() < 23 || !name.starts_with("frindlewick-update-") || !name.ends_with(".pkg") ||
        !it->is_regular_file(kind) || it->is_symlink(kind) || (keep && it->path() == *keep))
      continue;
    out.push_back(it->path());
  }
  return out;
}

bool IsLeftoverInstallerDir(const std::filesystem::directory_entry& entry, std::string_view prefix) {
  std::error_code ec;
  std::string name = entry.path().filename().string();
  if (!name.starts_with(prefix) || entry.is_symlink(ec) || !entry.is_directory(ec)) return false;
  std::string_view rest = std::string_view(name).substr(prefix.size());
  auto at = rest.find("-updater-");
  // Text must stand on both sides of the marker. With prefix "App-", "App-1.2.3-updater-x9" leaves
  // 16 characters: the marker is at 5 and ends at 14, so two remain.
  if (at == std::string_view::npos || at == 0 || at + 9 >= rest.size()) return false;
  std::filesystem::directory_iterator it(entry.path(), ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::string ext = AsciiLower(it->path().extension().string());
    std::error_code kind;
    // One link, subfolder or file of another type spares the whole folder. An empty folder passes.
    if (it->is_symlink(kind) || !it->is_regular_file(kind) || (ext != ".exe" && ext != ".msi")) return false;
  }
  // A folder that could not be read to its end is not treated as a leftover.
  return !ec;
}

std::vector<std::filesystem::path> EntriesWithPrefix(const std::filesystem::path& folder,
                                                     std::string_view app) {
  std::vector<std::filesystem::path> out;
  // The dash keeps "App" from matching a folder that starts with "AppTwo".
  std::string prefix = std::string(app) + "-";
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (IsLeftoverInstallerDir(*it, prefix)) out.push_back(it->path());
  return out;
}

int RemoveLeftoverPackages(const std::vector<std::filesystem::path>& paths, Log* log) {
  // One failure does not stop the rest; the result counts only files that were removed. log may be
  // null.
  int removed = 0;
  for (const auto& p : paths) {
    std::error_code ec;
    bool gone = std::filesystem::remove(p, ec) && !ec;
    if (log && gone) log->Info(kUpdaterTarget, Sprintf("删掉残留的安装包 %s", p.string()));
    if (log && !gone)
      log->Warn(kUpdaterTarget, Sprintf("删残留的安装包 %s 失败:%s", p.string(), ec.message()));
    removed += gone;
  }
  return removed;
}

int RemoveLeftoverInstallerDirs(const std::vector<std::filesystem::path>& dirs, Log* log) {
  int removed = 0;
  for (const auto& dir : dirs) {
    std::error_code ec;
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
      std::filesystem::remove(it->path(), ec);
    // Removal is not recursive. An entry that could not be deleted leaves the folder non-empty, so
    // this call fails and ec reports it.
    if (!ec) std::filesystem::remove(dir, ec);
    if (log && !ec) log->Info(kUpdaterTarget, Sprintf("删掉残留的安装程序目录 %s", dir.string()));
    if (log && ec)
      log->Info(kUpdaterTarget, Sprintf("残留的安装程序目录 %s 暂时删不掉:%s", dir.string(), ec.message()));
    // Folders that resisted are not counted; the next Init looks for them again.
    removed += !ec;
  }
  return removed;
}

}  // namespace fw::desktop

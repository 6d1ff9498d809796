/*
 * Tests the updater end to end against a small HTTPS server on loopback, and its parsing,
 * signature and progress helpers directly. A test queues the server's answers, calls an Updater
 * and then compares the reply, the request heads the server recorded and the updater's locked
 * state. The check fixture supplies a fake clock and channel variable, so cache ages and headers
 * change without waiting or touching the environment. The install fixture builds on it with a
 * fresh signing key, so that offered packages really verify or really fail. Server answers, their
 * delays and the installer hooks are all set by the test, while sockets, files and signatures are
 * real.
 */
#include "desktop/update.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "base/encode.h"
#include "base/format.h"
#include "base/process.h"
#include "fetch/tlshost_testing.h"

namespace fw::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The update service on loopback over HTTPS (fetch::testing::TlsHost). Each request takes the next
// queued answer (the last one stays) and its head is kept, so a test sees exactly what the service saw.
class UpdateService {
 public:
  using Answer = fetch::testing::TlsHost::Reply;

  // The callback runs on the serving thread, so everything it reaches through `this` is guarded by
  // mu_.
  explicit UpdateService(const fs::path& dir)
      : host_(dir, [this](const std::string& head) { return next(head); }) {}

  bool ok() const { return host_.ok(); }
  std::string endpoint() const { return host_.url("/api/v1/update/drell/linux/latest.json"); }
  std::string ca() const { return host_.ca(); }
  // Replaces whatever is still queued, but leaves the recorded heads and the fixed pages alone.
  // Request counts therefore go on growing across several calls within one test.
  void answer(const std::vector<Answer>& a) {
    std::lock_guard<std::mutex> l(mu_);
    answers_.assign(a.begin(), a.end());
  }
  // A fixed answer for another path than the endpoint's.
  void put(const std::string& path, Answer a) {
    std::lock_guard<std::mutex> l(mu_);
    pages_[path] = std::move(a);
  }
  std::string url(const std::string& path) const { return host_.url(path); }
  // How many requests asked for the path.
  std::size_t asked(const std::string& path) {
    std::lock_guard<std::mutex> l(mu_);
    std::size_t n = 0;
    // The space after the path ends the match, so a longer path beginning with the same text is
    // not counted. Each comparison adds 0 or 1.
    for (const auto& h : heads_) n += h.starts_with("GET " + path + " ");
    return n;
  }
  std::vector<std::string> heads() {
    std::lock_guard<std::mutex> l(mu_);
    return heads_;
  }

 private:
  // Records the head first, so refused requests count too. A fixed page wins and uses up no queued
  // answer, which lets a package download leave the manifest's queue as it was. With {500, 404}
  // queued, the check gets 500, its probe 404, and every later request 404 again.
  Answer next(const std::string& head) {
    std::lock_guard<std::mutex> l(mu_);
    heads_.push_back(head);
    if (auto it = pages_.find(fetch::testing::TlsHost::PathOf(head)); it != pages_.end()) return it->second;
    if (answers_.empty()) return {.Status = 404};
    Answer a = answers_.front();
    if (answers_.size() > 1) answers_.pop_front();
    return a;
  }

  std::mutex mu_;  // guards answers_, heads_ and pages_, shared with the serving thread
  std::deque<Answer> answers_;
  std::vector<std::string> heads_;
  std::map<std::string, Answer> pages_;
  fetch::testing::TlsHost host_;  // last: it serves from its start and stops first
};

// `extra` is pasted in raw after the version, so it must be empty or hold whole members with a
// closing comma, such as "notes":"x", with its comma. The url and signature are placeholders: use
// this only where no package gets downloaded.
std::string Manifest(const std::string& version, const std::string& extra = "") {
  return R"({"version":")" + version + R"(",)" + extra +
         R"("platforms":{"linux-x86_64":{"url":"https://example.test/p.pkg","signature":"c2ln"}}})";
}

// A field of a request head, "" when absent (names compared without case).
std::string Field(const std::string& head, std::string name) {
  // Only the copy is lowered. It keeps the length of the head, so a position found in it also fits
  // the original, from which the value is cut with its case intact.
  std::string lower = head;
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Starting the search at a line break ties the name to the beginning of a line, so the same text
  // inside another field's value or name does not match.
  auto at = lower.find("\r\n" + name + ":");
  if (at == std::string::npos) return "";
  // The 3 skips the two bytes of the line break and the colon, which leaves `at` on the first byte
  // after the colon.
  at += name.size() + 3;
  auto end = head.find("\r\n", at);
  auto v = head.substr(at, end - at);
  return v.substr(v.find_first_not_of(' '));
}

// An Updater made from deps() calls back into this fixture for its clock and channel, so it must
// not be used after the test body ends.
class UpdateCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep runs side by side out of each other's folders.
    dir_ = fs::path(::testing::TempDir()) / ("update_" + std::to_string(::getpid()) + "_" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what a run that ended early may have left under the same name, since stray files
    // would upset tests that list a folder.
    fs::remove_all(dir_);
    service_ = std::make_unique<UpdateService>(dir_ / "service");
    // A fatal failure here keeps the test body from running against a server that did not start.
    ASSERT_TRUE(service_->ok());
  }
  void TearDown() override {
    // The server goes first, because the folder it was given lies inside the one removed next.
    service_.reset();
    fs::remove_all(dir_);
  }
  UpdaterDeps deps() {
    // The two lambdas read the members at each call, so a test can alter channel_ or clock_ after
    // the Updater is built. No key or package folder is set, which suits tests that only check.
    return {.Endpoint = service_->endpoint(),
            .CAFile = service_->ca(),
            .Version = "0.4.0",
            .ChannelVariable = [this] { return channel_; },
            .Now = [this] { return clock_; }};
  }

  fs::path dir_;
  std::unique_ptr<UpdateService> service_;
  std::optional<std::string> channel_;
  // Starts at the clock's zero point and moves only when a test adds to it, so cache ages are
  // exact.
  std::chrono::steady_clock::time_point clock_{};
};

// Every body is judged against a running 0.4.0. An equal or older version is a success without an
// offer, not an error. A manifest without platforms may carry url and signature at its top level,
// but a platforms object lacking this machine's key fails. "0.5" fails because a semantic version
// needs three numbers, and month 13 fails although the date has the right shape.
TEST(UpdateManifest, Cases) {
  auto sig = R"("url":"https://e.test/p","signature":"c2ln")";
  struct Case {
    std::string body;
    bool ok;
    std::optional<std::string> version;  // offered, when ok
  } cases[] = {
      {Manifest("0.4.0"), true, std::nullopt},
      {Manifest("0.3.9"), true, std::nullopt},
      {Manifest("0.5.0"), true, "0.5.0"},
      {Manifest("0.5.0", R"("pub_date":"2026-12-17T01:02:03.5+08:00",)"), true, "0.5.0"},
      {Manifest("0.5.0", R"("pub_date":"yesterday",)"), false, {}},
      {Manifest("0.5.0", R"("pub_date":"2026-13-01T00:00:00Z",)"), false, {}},
      {std::string(R"({"version":"0.5.0",)") + sig + "}", true, "0.5.0"},
      {R"({"version":"0.5.0","url":"https://e.test/p"})", false, {}},
      {R"({"version":"0.5.0","platforms":{"windows-x86_64":{"url":"u","signature":"s"}}})", false, {}},
      {R"({"version":"0.5.0","platforms":{"linux-x86_64":{"url":"u"}}})", false, {}},
      {std::string(R"({"version":"0.5",)") + sig + "}", false, {}},
      {std::string(R"({"version":"../../x",)") + sig + "}", false, {}},
      {"[1]", false, {}},
      {"not json", false, {}},
  };
  for (const auto& c : cases) {
    auto got = ReadManifest(c.body, "0.4.0");
    // Fatal, because the lines below read either the error or the value and each exists only in
    // its own case.
    ASSERT_EQ(got.has_value(), c.ok) << c.body;
    if (!got) {
      EXPECT_TRUE(got.error().Is(ErrUpdateFailed)) << c.body;
      // Rows that expect an error stop here, so their empty version is never compared.
      continue;
    }
    // The outer optional said whether the manifest was readable; this inner one says whether it
    // offers anything. It has to match before the version is dereferenced.
    ASSERT_EQ(got->has_value(), c.version.has_value()) << c.body;
    if (*got) {
      EXPECT_EQ((*got)->Version, *c.version);
    }
  }
  auto offer = ReadManifest(Manifest("0.5.0", R"("notes":"新功能",)"), "0.4.0");
  ASSERT_TRUE(offer && *offer);
  EXPECT_EQ((*offer)->Notes, "新功能");
  EXPECT_EQ((*offer)->Url, "https://example.test/p.pkg");
  EXPECT_EQ((*offer)->Signature, "c2ln");
  // Missing notes are written as null and not left out, so the page always finds both members.
  EXPECT_EQ(UpdateInfoJson(UpdateInfo{.Version = "0.5.0"}), R"({"version":"0.5.0","notes":null})");
  EXPECT_EQ(UpdateInfoJson(std::nullopt), "null");
}

// An id that already parses is returned as it stands, with braces and capitals, and only the line
// end is trimmed. Rewriting it into the usual form would make the same installation look like a
// new one to the service.
TEST_F(UpdateCheck, InstallIdFile) {
  fs::path data = dir_ / "data";
  fs::create_directories(data);
  std::ofstream(data / "install-id") << "{0F8FAD5B-D9CB-469F-A165-70867728950E}\n";
  EXPECT_EQ(ReadOrCreateInstallId(data).value(), "{0F8FAD5B-D9CB-469F-A165-70867728950E}");

  for (auto other : {"urn:uuid:0f8fad5b-d9cb-469f-a165-70867728950e", "0F8FAD5BD9CB469FA16570867728950E"})
    EXPECT_TRUE(IsUuidText(other)) << other;
  // The bad ones lack the closing brace or end in g, which is no hex digit.
  for (auto bad : {"hello", "{0f8fad5b-d9cb-469f-a165-70867728950e", "0f8fad5b-d9cb-469f-a165-70867728950g"})
    EXPECT_FALSE(IsUuidText(bad)) << bad;

  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // next line reads it.
  std::ofstream(data / "install-id") << "hello";
  std::string made = ReadOrCreateInstallId(data).value();
  std::stringstream onDisk;
  onDisk << std::ifstream(data / "install-id").rdbuf();
  EXPECT_EQ(onDisk.str(), made);  // no line end
  EXPECT_EQ(made.size(), 36u);
  EXPECT_TRUE(IsUuidText(made));
  // Position 14 holds the version digit: 8 digits, a hyphen, 4 digits and a hyphen come before it.
  EXPECT_EQ(made[14], '4');
  EXPECT_EQ(made.find_first_of("ABCDEF"), std::string::npos);
  EXPECT_EQ(ReadOrCreateInstallId(data).value(), made);  // kept from then on

  EXPECT_TRUE(ReadOrCreateInstallId(dir_ / "new" / "nested").has_value());
  // A regular file stands where the parent folder should be, so making the folder fails whatever
  // the user's rights are.
  std::ofstream(dir_ / "plain") << "x";
  EXPECT_FALSE(ReadOrCreateInstallId(dir_ / "plain" / "sub").has_value());
}

TEST_F(UpdateCheck, HeadersOnTheWire) {
  fs::path data = dir_ / "data";
  fs::create_directories(data);
  std::ofstream(data / "install-id") << "{0F8FAD5B-D9CB-469F-A165-70867728950E}\n";
  Updater up(deps());
  up.Init(data);
  // 204 means no newer build and needs no probe, so each check is exactly one request and the last
  // recorded head is the check's own.
  service_->answer({{.Status = 204}});
  struct Case {
    std::optional<std::string> variable;
    std::string channel;
  } cases[] = {{" Beta ", "beta"}, {"BETA", "beta"}, {"betas", ""}, {"", ""}, {std::nullopt, ""}};
  // One Updater serves all rows, which shows that the variable is read at every request and not
  // once at the start. " Beta " is trimmed and lowered, while "betas" must not pass as a prefix
  // match. An empty expectation means that the header is absent.
  for (const auto& c : cases) {
    channel_ = c.variable;
    // A fresh check is needed here: a plain one would be answered from the cache after the first
    // row and send no headers.
    ASSERT_TRUE(up.Check(true).has_value());
    std::string head = service_->heads().back();
    EXPECT_EQ(Field(head, "X-Channel"), c.channel) << c.variable.value_or("(unset)");
    EXPECT_EQ(Field(head, "X-Install-Id"), "{0F8FAD5B-D9CB-469F-A165-70867728950E}");
    EXPECT_EQ(Field(head, "Accept"), "application/json");
    EXPECT_TRUE(head.starts_with("GET /api/v1/update/drell/linux/latest.json HTTP/1.1\r\n")) << head;
  }

  Updater none(deps());
  none.Init(std::nullopt);  // no data folder: the program goes on without an id
  ASSERT_TRUE(none.Check(true).has_value());
  EXPECT_EQ(Field(service_->heads().back(), "X-Install-Id"), "");
}

TEST_F(UpdateCheck, AnswersAndCache) {
  Updater up(deps());
  service_->answer({{.Body = Manifest("0.5.0")}});
  auto first = up.Check(false);
  ASSERT_TRUE(first && *first);
  EXPECT_EQ(UpdateInfoJson(*first), R"({"version":"0.5.0","notes":null})");
  // The cache holds while the age is below 1500 s, so 1499 s is the last whole second that still
  // answers without a request. The next step brings the age to exactly 1500 s and must ask again.
  clock_ += 1499s;
  EXPECT_EQ(up.Check(false).value(), *first);
  EXPECT_EQ(service_->heads().size(), 1u);  // two plain checks within 1500 s: one request
  clock_ += 1s;
  service_->answer({{.Body = Manifest("0.4.0")}});
  EXPECT_EQ(up.Check(false).value(), std::nullopt);  // 1500 s on: asked again
  EXPECT_EQ(up.Check(true).value(), std::nullopt);
  EXPECT_EQ(up.Check(true).value(), std::nullopt);
  // One request for the first check, one after the cache ran out and two fresh ones.
  EXPECT_EQ(service_->heads().size(), 4u);  // fresh asks every time

  // A refused fresh check leaves the cached answer as it was.
  service_->answer({{.Status = 500, .Body = "boom"}});
  // The single 500 stays queued, so the probe receives it as well, and a probe status other than
  // 404 means unavailable.
  EXPECT_TRUE(up.Check(true).error().Is(ErrUpdateUnavailable));
  EXPECT_EQ(service_->heads().size(), 6u);  // the check and its probe
  // The clock has not moved since the last good check, so its "no newer build" still answers and
  // the count stays at 6.
  EXPECT_EQ(up.Check(false).value(), std::nullopt);
  EXPECT_EQ(service_->heads().size(), 6u);
}

// A refused check is settled by its probe: 500 followed by 404 counts as nothing published and is
// cached like a normal answer, while 503 followed by 200 is unavailable. A 204 or an unreadable
// manifest is final at once, hence one request and no probe. Errors are not cached, so the next
// plain check asks again.
TEST_F(UpdateCheck, RefusalsAndProbe) {
  struct Case {
    std::vector<UpdateService::Answer> answers;
    const ErrorId* error;  // null: the reply is null
    std::size_t requests;
    bool cached;
  } cases[] = {
      {{{.Status = 404}, {.Status = 404}}, nullptr, 2, true},
      {{{.Status = 500}, {.Status = 500}}, &ErrUpdateUnavailable, 2, false},
      {{{.Status = 500}, {.Status = 404}}, nullptr, 2, true},
      {{{.Status = 503}, {.Status = 200}}, &ErrUpdateUnavailable, 2, false},
      {{{.Status = 204}}, nullptr, 1, true},
      {{{.Body = "{\"version\":"}}, &ErrUpdateFailed, 1, false},
      {{{.Body = R"({"version":"9.0.0","platforms":{"windows-x86_64":{"url":"u","signature":"s"}}})"}},
       &ErrUpdateFailed,
       1,
       false},
  };
  for (const auto& c : cases) {
    // A new Updater for each row, or a cached answer from an earlier row would hide the request.
    Updater up(deps());
    // The server and its recorded heads are shared by all rows, so each row counts by difference.
    std::size_t before = service_->heads().size();
    service_->answer(c.answers);
    auto got = up.Check(false);
    std::string label = std::to_string(c.answers[0].Status) + " " + c.answers[0].Body;
    if (c.error) {
      ASSERT_FALSE(got.has_value()) << label;
      EXPECT_TRUE(got.error().Is(*c.error)) << label << ": " << got.error().what();
    } else {
      ASSERT_TRUE(got.has_value()) << label << ": " << got.error().what();
      EXPECT_EQ(*got, std::nullopt) << label;
    }
    EXPECT_EQ(service_->heads().size() - before, c.requests) << label;
    // Taken only after Check has returned, because Check needs the same mutex to reach the state.
    std::lock_guard<std::mutex> l(up.state().Mu);
    EXPECT_EQ(up.state().LastCheck.has_value(), c.cached) << label;
  }
}

TEST_F(UpdateCheck, UnreachableAndUntrusted) {
  // A loopback port that was free a moment ago and has nothing listening on it now.
  int sock = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  // The port stays zero, so bind picks a free one and getsockname writes the chosen port back into
  // `at`.
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof at;
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  ASSERT_EQ(::getsockname(sock, reinterpret_cast<sockaddr*>(&at), &len), 0);
  ::close(sock);
  std::string gone = "https://127.0.0.1:" + std::to_string(ntohs(at.sin_port)) + "/latest.json";

  UpdaterDeps d = deps();
  d.Endpoint = gone;
  Updater away(d);
  EXPECT_TRUE(away.Check(false).error().Is(ErrUpdateOffline));
  // A failed check leaves no cache entry, so the next one tries the network again.
  EXPECT_FALSE(away.state().LastCheck.has_value());

  // The service's certificate is checked: without the test authority the check fails.
  d = deps();
  d.CAFile = "";
  service_->answer({{.Body = Manifest("0.5.0")}});
  // The server was reached but its certificate was not accepted, so the word is "failed" and not
  // "offline".
  EXPECT_TRUE(Updater(d).Check(false).error().Is(ErrUpdateFailed));

  // A plain http address also gives "failed", unlike the https address above that nobody listens
  // on.
  d = deps();
  d.Endpoint = "http://127.0.0.1:1/latest.json";
  EXPECT_TRUE(Updater(d).Check(false).error().Is(ErrUpdateFailed));
}

// A minisign key pair made here, signing as the release tooling does: the public key and each
// signature in the Base64 form of their whole files, as the manifest and the build carry them.
class Signer {
 public:
  // The id must be exactly 8 bytes, since the key and signature layouts put it in a fixed place
  // without a length. The object owns its key and frees it once, so a Signer is used in place and
  // not copied.
  explicit Signer(std::string keyId = "KEYID123") : id_(std::move(keyId)) {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    EVP_PKEY_keygen_init(ctx);
    // key_ starts as null, which makes keygen allocate the key itself.
    EVP_PKEY_keygen(ctx, &key_);
    EVP_PKEY_CTX_free(ctx);
  }
  ~Signer() { EVP_PKEY_free(key_); }
  std::string publicKey() const {
    unsigned char pk[32];
    std::size_t n = sizeof pk;
    EVP_PKEY_get_raw_public_key(key_, pk, &n);
    // Base64 is applied twice: inside to the 42 bytes of marker, id and key (2 + 8 + 32), outside
    // to the text of the whole file.
    return Base64("untrusted comment: minisign public key\n" +
                  Base64("Ed" + id_ + std::string(reinterpret_cast<char*>(pk), n)) + "\n");
  }
  // `prehash`: the BLAKE2b-512 form; `comment` tampers with the trusted comment after signing.
  std::string sign(std::string_view bytes, bool prehash = false, std::string comment = "") const {
    std::string message(bytes);
    // The prehashed form signs the 64-byte digest instead of the package, and the marker "ED" in
    // place of "Ed" tells the verifier which of the two to check.
    if (prehash) {
      unsigned char d[64];
      unsigned int n = 0;
      EVP_Digest(bytes.data(), bytes.size(), d, &n, EVP_blake2b512(), nullptr);
      message.assign(reinterpret_cast<char*>(d), n);
    }
    std::string sig = raw(message);
    std::string trusted = "timestamp:1 file:p.pkg";
    // The global signature covers the raw 64-byte signature followed by the comment's text without
    // its label. It is made over the genuine comment, so passing another `comment` breaks this
    // signature alone and leaves the one over the bytes valid.
    std::string global = raw(sig + trusted);
    return Base64("untrusted comment: signature\n" + Base64((prehash ? "ED" : "Ed") + id_ + sig) +
                  "\ntrusted comment: " + (comment.empty() ? trusted : comment) + "\n" + Base64(global) +
                  "\n");
  }

 private:
  std::string raw(std::string_view message) const {
    unsigned char sig[64];
    std::size_t n = sizeof sig;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    // Ed25519 does its own hashing, so the digest must be null and the message has to be signed in
    // a single call.
    EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key_);
    EVP_DigestSign(ctx, sig, &n, reinterpret_cast<const unsigned char*>(message.data()), message.size());
    EVP_MD_CTX_free(ctx);
    return std::string(reinterpret_cast<char*>(sig), n);
  }
  std::string id_;
  EVP_PKEY* key_ = nullptr;
};

TEST(UpdateSignature, Minisign) {
  Signer s, other("OTHERKEY");
  std::string pkg = "package bytes";
  EXPECT_TRUE(VerifyMinisign(pkg, s.sign(pkg), s.publicKey()).has_value());
  EXPECT_TRUE(VerifyMinisign(pkg, s.sign(pkg, true), s.publicKey()).has_value());
  // Each row spoils one part and leaves the rest genuine, so it fails for that part alone. The
  // other signer differs in both key id and key, and the altered trusted comment is caught only by
  // the global signature.
  struct Case {
    const char* name;
    std::string bytes, signature, key;
  } cases[] = {
      {"tampered bytes", "package bytez", s.sign(pkg), s.publicKey()},
      {"tampered prehashed", "package bytez", s.sign(pkg, true), s.publicKey()},
      {"other key", pkg, other.sign(pkg), s.publicKey()},
      {"tampered trusted comment", pkg, s.sign(pkg, false, "timestamp:2 file:p.pkg"), s.publicKey()},
      {"not base64", pkg, "!!!", s.publicKey()},
      {"empty key", pkg, s.sign(pkg), ""},
  };
  for (const auto& c : cases) {
    auto got = VerifyMinisign(c.bytes, c.signature, c.key);
    ASSERT_FALSE(got.has_value()) << c.name;
    EXPECT_TRUE(got.error().Is(ErrUpdateFailed)) << c.name;
  }
}

// With a known total, 0 ms is due as the first chunk, 50 and 99 are too early, and 100 is due
// because refused calls do not restart the interval. At 130 only 30 ms have passed since the last
// report, but the count reaches the total of 100, so it is due all the same.
TEST(UpdateProgress, GateEvery100msAndAtTheEnd) {
  std::chrono::steady_clock::time_point t0{};
  struct Step {
    int ms;
    std::uint64_t downloaded;
    std::optional<std::uint64_t> total;
    bool due;
  } steps[] = {{0, 10, 100, true},   {50, 20, 100, false},  {99, 30, 100, false},
               {100, 40, 100, true}, {120, 90, 100, false}, {130, 100, 100, true}};
  // One gate takes all the steps in order, since it remembers when it last said yes.
  ProgressGate known;
  for (const auto& s : steps)
    EXPECT_EQ(known.Due(s.downloaded, s.total, t0 + std::chrono::milliseconds(s.ms)), s.due) << s.ms;
  ProgressGate unknown;  // without a total no extra event comes at the end
  EXPECT_TRUE(unknown.Due(10, std::nullopt, t0));
  EXPECT_FALSE(unknown.Due(100, std::nullopt, t0 + 30ms));
  EXPECT_TRUE(unknown.Due(110, std::nullopt, t0 + 130ms));
}

class UpdateInstall : public UpdateCheck {
 protected:
  UpdaterDeps installDeps() {
    UpdaterDeps d = deps();
    // The public half of signer_, so packages made by offer() verify unless they were altered.
    d.PublicKey = signer_.publicKey();
    // Not created here: the updater has to make the folder itself, and a test checks the mode it
    // gets.
    d.PackageFolder = dir_ / "packages";
    return d;
  }
  // Offers `version` with a package at /v<version>.pkg, signed unless `tamper`.
  void offer(const std::string& version, const std::string& bytes, bool tamper = false,
             std::chrono::milliseconds delay = 0ms) {
    std::string path = "/v" + version + ".pkg";
    // A tampered package is one byte longer than what was signed. The delay applies to the package
    // alone, so the manifest still arrives at once and the wait falls into the download.
    service_->put(path, {.Body = tamper ? bytes + "!" : bytes, .Delay = delay});
    // The manifest becomes the only queued answer and stays there, so repeated installs keep
    // seeing the same offer until the next call.
    service_->answer(
        {{.Body = R"({"version":")" + version + R"(","platforms":{"linux-x86_64":{"url":")" +
                  service_->url(path) + R"(","signature":")" + signer_.sign(bytes) + R"("}}})"}});
  }
  // The vectors need no lock, because events arrive on the installing thread, which is the test's
  // own wherever this is used.
  UpdateEvents record() {
    return {.Status = [this](const std::string& phase,
                             const std::string& version) { statuses_.push_back(phase + " " + version); },
            .Progress = [this](std::uint64_t got,
                               std::optional<std::uint64_t> total) { progress_.emplace_back(got, total); }};
  }

  Signer signer_;
  std::vector<std::string> statuses_;
  std::vector<std::pair<std::uint64_t, std::optional<std::uint64_t>>> progress_;
};

// A file that cannot be opened reads as an empty string, so an empty result does not prove that
// the file exists.
std::string Slurp(const fs::path& p) {
  std::stringstream ss;
  ss << std::ifstream(p, std::ios::binary).rdbuf();
  return ss.str();
}

TEST_F(UpdateInstall, DownloadsVerifiesAndWaits) {
  Updater up(installDeps());
  offer("0.5.0", "new build 0.5.0");
  ASSERT_TRUE(up.Install(record()).has_value());
  fs::path first = dir_ / "packages" / "frindlewick-update-0.5.0.pkg";
  EXPECT_EQ(Slurp(first), "new build 0.5.0");
  struct stat st {};
  // lstat looks at the entry itself, so a link to a private folder would not pass for one.
  ASSERT_EQ(::lstat((dir_ / "packages").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(statuses_, (std::vector<std::string>{"downloading 0.5.0", "ready 0.5.0"}));
  ASSERT_FALSE(progress_.empty());
  // The package is 15 bytes long, and the last event must show the full count against the known
  // total.
  EXPECT_EQ(progress_.back(), (std::pair<std::uint64_t, std::optional<std::uint64_t>>{15, 15}));
  // The package was the last thing requested, and it asks for raw bytes where a check asks for
  // JSON.
  EXPECT_EQ(Field(service_->heads().back(), "Accept"), "application/octet-stream");

  // The same version again: "ready" at once, nothing downloaded.
  statuses_.clear();
  progress_.clear();
  ASSERT_TRUE(up.Install(record()).has_value());
  EXPECT_EQ(statuses_, (std::vector<std::string>{"ready 0.5.0"}));
  EXPECT_TRUE(progress_.empty());
  // Counts the package's path only, so another request for the manifest does not matter.
  EXPECT_EQ(service_->asked("/v0.5.0.pkg"), 1u);

  // A package that does not verify is not saved, and the waiting one stays.
  offer("0.6.0", "new build 0.6.0", true);
  EXPECT_TRUE(up.Install(record()).error().Is(ErrUpdateFailed));
  EXPECT_FALSE(fs::exists(dir_ / "packages" / "frindlewick-update-0.6.0.pkg"));
  {
    // The inner block releases the mutex before the next Install, which has to lock it itself.
    std::lock_guard<std::mutex> l(up.state().Mu);
    EXPECT_EQ(up.state().Pending->Package, first);
    EXPECT_EQ(up.state().StagedVersion, "0.5.0");
  }

  // A newer one replaces it: only its package is left.
  offer("0.6.0", "new build 0.6.0");
  ASSERT_TRUE(up.Install(record()).has_value());
  std::vector<std::string> left;
  // Lists the whole folder instead of testing for the old name, so any stray file from saving
  // would show up too.
  for (const auto& e : fs::directory_iterator(dir_ / "packages"))
    left.push_back(e.path().filename().string());
  EXPECT_EQ(left, (std::vector<std::string>{"frindlewick-update-0.6.0.pkg"}));
  std::lock_guard<std::mutex> l(up.state().Mu);
  EXPECT_EQ(up.state().StagedVersion, "0.6.0");
  EXPECT_FALSE(up.state().Busy);
}

TEST_F(UpdateInstall, RefusalsAndBusy) {
  service_->answer({{.Body = Manifest("0.4.0")}});
  // With nothing newer to offer, Install reports "current". The 404 below ends the same way,
  // because its probe also gets 404 and the fetch then yields no offer.
  EXPECT_TRUE(Updater(installDeps()).Install({}).error().Is(ErrUpdateCurrent));
  service_->answer({{.Status = 404}});
  EXPECT_TRUE(Updater(installDeps()).Install({}).error().Is(ErrUpdateCurrent));

  UpdaterDeps small = installDeps();
  // The package has 22 bytes, well over this cap of 4, and its signature is genuine, so only the
  // size can be the reason for the failure.
  small.PackageCap = 4;
  offer("0.5.0", "larger than four bytes");
  EXPECT_TRUE(Updater(small).Install({}).error().Is(ErrUpdateFailed));

  // A package folder that is a link to somewhere else is not written through.
  UpdaterDeps linked = installDeps();
  fs::create_directories(dir_ / "elsewhere");
  // The target has mode 0700 and would be accepted by itself, so the refusal can only come from
  // the link.
  fs::permissions(dir_ / "elsewhere", fs::perms::owner_all);
  fs::create_directory_symlink(dir_ / "elsewhere", dir_ / "link");
  linked.PackageFolder = dir_ / "link";
  EXPECT_TRUE(Updater(linked).Install({}).error().Is(ErrUpdateFailed));
  EXPECT_TRUE(fs::is_empty(dir_ / "elsewhere"));

  // A service that stops sending ends the download as a time-out.
  UpdaterDeps stalls = installDeps();
  // The package is held back for 1000 ms, longer than this limit, and a time-out counts as
  // offline.
  stalls.ReadTimeout = 300ms;
  offer("0.5.0", "slow build", false, 1000ms);
  EXPECT_TRUE(Updater(stalls).Install({}).error().Is(ErrUpdateOffline));

  // The program closing (its stop ended) abandons a download at once, however long it would wait.
  UpdaterDeps closing = installDeps();
  auto [stop, cancel] = Context::WithCancel(Context::Background());
  closing.Stop = stop;
  offer("0.5.0", "slow build", false, 2500ms);
  auto began = std::chrono::steady_clock::now();
  std::thread closer([cancel] {
    std::this_thread::sleep_for(300ms);
    cancel();
  });
  EXPECT_TRUE(Updater(closing).Install({}).error().Is(ErrUpdateFailed));
  closer.join();
  // The bound lies below the 2500 ms delay, so the test fails if the download waits for its data
  // instead of ending at the cancel after about 300 ms.
  EXPECT_LT(std::chrono::steady_clock::now() - began, 2000ms);

  Updater up(installDeps());
  offer("0.5.0", "slow build", false, 1500ms);
  std::thread first([&] { EXPECT_TRUE(up.Install({}).has_value()); });
  // Waits up to about two seconds for the first install to mark itself busy. The lock is dropped
  // before each sleep so that install can go on, and the 1500 ms delay keeps it running while the
  // second call is refused.
  for (int i = 0; i < 2000; ++i) {
    {
      std::lock_guard<std::mutex> l(up.state().Mu);
      if (up.state().Busy) break;
    }
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_TRUE(up.Install({}).error().Is(ErrUpdateBusy));
  // Joined before the state is read, as the version is staged only once the download has finished.
  first.join();
  std::lock_guard<std::mutex> l(up.state().Mu);
  EXPECT_EQ(up.state().StagedVersion, "0.5.0");
}

TEST_F(UpdateInstall, RestartAndExit) {
  std::vector<std::string> did;  // what the hooks saw, in order
  bool installerFails = false;
  UpdateHooks hooks{
      .StopStudio = [&] { did.push_back("stop"); },
      .StartStudio = [&] { did.push_back("start"); },
      .RunInstaller = [&](const PendingInstall& u, std::string_view bytes, bool relaunch) -> Status {
        // Recorded before the outcome is chosen, so failed attempts appear in the list as well.
        did.push_back(
            Sprintf("install %s %s %s", u.Version, std::string(bytes), relaunch ? "relaunch" : "once"));
        if (installerFails) return Fail(Error("cannot start the installer"));
        return {};
      }};
  UpdaterDeps d = installDeps();
  Log log({.File = dir_ / "desktop.log"});
  d.Logger = &log;
  Updater up(d);
  EXPECT_TRUE(up.Restart(hooks, {}).error().Is(ErrUpdateNotReady));
  up.InstallOnExit(hooks);
  EXPECT_TRUE(did.empty());  // nothing waiting: the studio keeps running, nothing is logged
  EXPECT_EQ(Slurp(dir_ / "desktop.log"), "");

  offer("0.5.0", "build five");
  ASSERT_TRUE(up.Install({}).has_value());
  installerFails = true;
  EXPECT_TRUE(up.Restart(hooks, record()).error().Is(ErrUpdateInstallFailed));
  // The engine is stopped before the installer runs and started again once the install has failed,
  // so the user is not left without it.
  EXPECT_EQ(did, (std::vector<std::string>{"stop", "install 0.5.0 build five relaunch", "start"}));
  EXPECT_EQ(statuses_, (std::vector<std::string>{"installing 0.5.0"}));
  did.clear();
  EXPECT_TRUE(up.Restart(hooks, {}).error().Is(ErrUpdateInstallFailed));  // the same update is tried again
  // A failed installer does not use up the update: the same package goes out again without another
  // download.
  EXPECT_EQ(did[1], "install 0.5.0 build five relaunch");

  // A saved package changed since it was verified is not installed.
  std::ofstream(dir_ / "packages" / "frindlewick-update-0.5.0.pkg", std::ios::trunc) << "build evil";
  installerFails = false;
  did.clear();
  EXPECT_TRUE(up.Restart(hooks, {}).error().Is(ErrUpdateInstallFailed));
  // The replaced text is as long as the original, so only the second signature check can tell them
  // apart. The engine was already stopped by then and must come back, and the installer is never
  // called.
  EXPECT_EQ(did, (std::vector<std::string>{"stop", "start"}));

  // Removed by someone else: dropped, and the next restart has nothing to install.
  fs::remove(dir_ / "packages" / "frindlewick-update-0.5.0.pkg");
  EXPECT_TRUE(up.Restart(hooks, {}).error().Is(ErrUpdateInstallFailed));
  EXPECT_TRUE(up.Restart(hooks, {}).error().Is(ErrUpdateNotReady));

  offer("0.5.0", "build five");
  ASSERT_TRUE(up.Install({}).has_value());
  did.clear();
  up.InstallOnExit(hooks);
  // "once" stands for no relaunch. The engine starts again even though the hook reported success,
  // because the hook returned and the program is still running.
  EXPECT_EQ(did, (std::vector<std::string>{"stop", "install 0.5.0 build five once", "start"}));
  EXPECT_NE(Slurp(dir_ / "desktop.log").find("退出时安装 0.5.0"), std::string::npos);
}

TEST_F(UpdateInstall, Leftovers) {
  fs::path tmp = dir_ / "tmp", pkgs = dir_ / "packages";
  fs::create_directories(tmp);
  fs::create_directories(pkgs);
  auto file = [](const fs::path& p) { std::ofstream(p) << "x"; };
  file(pkgs / "frindlewick-update-.pkg");  // 23 bytes, no version: still a leftover
  file(pkgs / "frindlewick-update-0.3.0.pkg");
  // The package ending is matched with its case, so this file stays. The folder and the link made
  // next have matching names but are no regular files, so they stay as well.
  file(pkgs / "frindlewick-update-0.3.0.PKG");
  fs::create_directories(pkgs / "frindlewick-update-0.2.0.pkg");
  fs::create_directory_symlink(tmp, pkgs / "frindlewick-update-0.1.0.pkg");
  // Both the part before "-updater-" and the part after it must be non-empty, which spares the
  // third and fourth rows. An empty folder still counts as a leftover, and .EXE matches in either
  // case, but one file of another kind keeps the whole folder.
  struct Dir {
    std::string name;
    std::vector<std::string> files;
    bool leftover;
  } dirs[] = {{"Frindlewick-0.3.0-updater-ab12", {"Frindlewick-0.3.0-installer.EXE"}, true},
              {"Frindlewick-0.3.1-updater-cd34", {}, true},
              {"Frindlewick--updater-ab12", {"a.exe"}, false},
              {"Frindlewick-0.3.0-updater-", {"a.exe"}, false},
              {"Frindlewick-0.3.0-updater-x1", {"a.txt"}, false},
              {"Other-0.3.0-updater-ab12", {"a.msi"}, false}};
  for (const auto& d : dirs) {
    fs::create_directories(tmp / d.name);
    for (const auto& f : d.files) file(tmp / d.name / f);
  }
  // A subfolder is not an installer file, so it protects the folder around it.
  fs::create_directories(tmp / "Frindlewick-0.3.2-updater-sub" / "inner");

  UpdaterDeps d = installDeps();
  d.TempFolder = tmp;
  d.AppName = "Frindlewick";
  // The removal does not depend on a data folder, so Init without one still clears both places.
  Updater(d).Init(std::nullopt);
  std::vector<std::string> packagesLeft;
  for (const auto& e : fs::directory_iterator(pkgs)) packagesLeft.push_back(e.path().filename().string());
  // Directory listings have no fixed order, so the names are sorted before they are compared.
  std::sort(packagesLeft.begin(), packagesLeft.end());
  EXPECT_EQ(packagesLeft,
            (std::vector<std::string>{"frindlewick-update-0.1.0.pkg", "frindlewick-update-0.2.0.pkg",
                                      "frindlewick-update-0.3.0.PKG"}));
  EXPECT_TRUE(fs::exists(tmp));  // a link is removed as itself, never followed
  for (const auto& dd : dirs) EXPECT_EQ(fs::exists(tmp / dd.name), !dd.leftover) << dd.name;
  EXPECT_TRUE(fs::exists(tmp / "Frindlewick-0.3.2-updater-sub" / "inner"));
}

}  // namespace
}  // namespace fw::desktop

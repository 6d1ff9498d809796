/*
 * Gives a project a token made from its id and a secret, and turns that token back into the
 * project's folder for requests under /p/. StartPages fills in the object before its server starts
 * calling handle, which checks host, method and path shape before asking rootOf. The byToken_ map,
 * shared by serve and rootOf under mu_, is a cache over the project lister: a missing entry is
 * found again by deriving tokens afresh.
 */
#include "studio/pages.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <re2/re2.h>

#include "base/format.h"

namespace fw::studio {

namespace {

// A fixed label that only proves the address came from this studio.
constexpr std::string_view kTokenLabel = "fw-film-tok:";
static_assert(kTokenLabel.size() == 12);

std::string base64url(const unsigned char* p, std::size_t n) {
  static const char* alpha = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  unsigned acc = 0, bits = 0;
  for (std::size_t i = 0; i < n; i++) {
    acc = (acc << 8) | p[i];
    bits += 8;
    while (bits >= 6) {
      out += alpha[(acc >> (bits - 6)) & 63];
      bits -= 6;
    }
  }
  // Leftover bits are moved up to fill one last character and no padding follows: the single byte
  // 0xFF gives "_w".
  if (bits) out += alpha[(acc << (6 - bits)) & 63];
  return out;
}

void plain(Ctx& c, int status, std::string_view text) {
  c.Answer(status, "text/plain; charset=utf-8", std::string(text) + (text.empty() ? "" : "\n"));
}

}  // namespace

bool OwnHostText(std::string host, std::uint16_t port) {
  for (char& ch : host)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch + 32);
  std::string p = ":" + std::to_string(port);
  for (const char* name : {"127.0.0.1", "localhost", "[::1]"}) {
    if (host == std::string(name) + p) return true;
    // Clients leave the default port out of Host, so the bare name counts on port 80; on port 8080
    // only forms like "localhost:8080" match.
    if (port == 80 && host == name) return true;
  }
  return false;
}

bool OwnHost(const Ctx& c, std::uint16_t port) { return OwnHostText(c.Get("Host"), port); }

std::string Pages::tokenOf(const std::string& id) const {
  std::string msg = std::string(kTokenLabel) + id;
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  HMAC(EVP_sha256(), secret_.data(), static_cast<int>(secret_.size()),
       reinterpret_cast<const unsigned char*>(msg.data()), msg.size(), out, &n);
  // 18 of the 32 digest bytes are 144 bits, exactly 24 characters, all within the [\w-] that
  // handle's pattern accepts.
  return base64url(out, 18);
}

std::string Pages::serve(const ProjectRef& p) {
  std::string tok = tokenOf(p.ID);
  std::lock_guard<std::mutex> l(mu_);
  byToken_[tok] = p.Path;
  return tok;
}

bool Pages::rootOf(const std::string& token, std::string* root) {
  {
    // The lock ends with this block because serve, called further down, takes the same
    // non-recursive mutex.
    std::lock_guard<std::mutex> l(mu_);
    auto it = byToken_.find(token);
    if (it != byToken_.end()) {
      *root = it->second;
      return true;
    }
  }
  if (!projects_) return false;
  auto list = projects_();
  if (!list) return false;
  for (const auto& p : *list) {
    // A token cannot be turned back into an id, so each listed project's token is derived until
    // one matches; serve then registers it for the next request.
    if (tokenOf(p.ID) == token) {
      serve(p);
      *root = p.Path;
      return true;
    }
  }
  return false;
}

void Pages::handle(Ctx& c) {
  // Set before the checks, so the refusals carry these headers too.
  c.SetHeader("X-Content-Type-Options", "nosniff");
  c.SetHeader("Access-Control-Allow-Origin", editorOrigin_ ? editorOrigin_() : "");
  if (!OwnHost(c, port_)) return plain(c, 403, "not this address");
  if (c.Method() != "GET" && c.Method() != "HEAD") return c.Answer(405, "", "");
  static const RE2 shape(R"(^/p/([\w-]+)(/.*)?$)");
  std::string token, rest;
  if (!RE2::FullMatch(c.RawPath(), shape, &token, &rest)) return plain(c, 404, "not found");
  std::string root;
  if (!rootOf(token, &root)) return plain(c, 404, "not found");
  // The serving of the project's files joins here.
  plain(c, 404, "not found");
}

Status Pages::Close() {
  if (srv_) srv_->Shutdown(std::chrono::milliseconds(0));
  return {};
}

Result<std::unique_ptr<Pages>> StartPages(std::uint16_t port, std::function<std::string()> editorOrigin,
                                          std::string secret, ProjectLister projects) {
  auto srv = HttpServer::Listen(port);
  if (!srv) return Fail(Errorf("studio: 影片源监听失败: %w", srv.error()));
  std::unique_ptr<Pages> p(new Pages());
  p->srv_ = std::move(*srv);
  // The Host check and origin_ use the port the server reports, not the one asked for.
  p->port_ = p->srv_->Port();
  p->origin_ = "http://localhost:" + std::to_string(p->port_);
  p->editorOrigin_ = std::move(editorOrigin);
  p->secret_ = std::move(secret);
  p->projects_ = std::move(projects);
  // The handler keeps the object's raw address, which stays the same when the unique_ptr moves to
  // the caller.
  Pages* self = p.get();
  // The film origin sets no time limits: previews keep long media requests open.
  p->srv_->Serve([self](Ctx& c) { self->handle(c); },
                 ServerLimits{std::chrono::seconds(3600), std::chrono::seconds(3600)});
  return p;
}

}  // namespace fw::studio

/*
 * Computes SHA-1, SHA-256 and HMAC-SHA-256 through OpenSSL. A Digester owns one EVP context, set
 * up at construction, fed by add() and finished once by raw() or hex(). The plain digest helpers
 * and the file digest are built on it, while the HMAC is a single library call.
 */
#include "base/digest.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "base/encode.h"
#include "base/files.h"

namespace fw {

Digester::Digester(DigestKind kind) : ctx_(EVP_MD_CTX_new()) {
  EVP_DigestInit_ex(ctx_, kind == DigestKind::SHA256 ? EVP_sha256() : EVP_sha1(), nullptr);
}

Digester::~Digester() { EVP_MD_CTX_free(ctx_); }

void Digester::add(std::string_view bytes) { EVP_DigestUpdate(ctx_, bytes.data(), bytes.size()); }

std::string Digester::raw() {
  // Room for the largest digest OpenSSL has; n receives the real length, 20 or 32 here.
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned n = 0;
  EVP_DigestFinal_ex(ctx_, d, &n);
  return {reinterpret_cast<const char*>(d), n};
}

std::string Digester::hex() { return Hex(raw()); }

std::string Sha1Hex(std::string_view bytes) {
  Digester d(DigestKind::SHA1);
  d.add(bytes);
  return d.hex();
}

std::string Sha256Raw(std::string_view bytes) {
  Digester d(DigestKind::SHA256);
  d.add(bytes);
  return d.raw();
}

std::string Sha256Hex(std::string_view bytes) { return Hex(Sha256Raw(bytes)); }

Result<std::string> FileDigestHex(DigestKind kind, const std::filesystem::path& path,
                                  std::string_view prefix) {
  Digester d(kind);
  d.add(prefix);
  // The prefix is already in, so prefix "ab" and a file holding "c" give the digest of "abc";
  // where the pieces are cut does not change the result.
  if (auto read = ReadChunks(path, [&](std::string_view piece) { d.add(piece); }); !read)
    return Fail(read.error());
  return d.hex();
}

std::string HmacSha256(std::string_view key, std::string_view message) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned n = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(message.data()), message.size(), out, &n);
  return {reinterpret_cast<const char*>(out), n};
}

}  // namespace fw

// Message digests of bytes and files: the content ids, cache keys, revisions and proofs of the
// engine all come from these, so every package hashes the same way.
//   std::string rev = Sha256Hex(text).substr(0, 16);
//   Digester d(DigestKind::SHA1); d.add("blob 3"); d.add({"\0", 1}); d.add("abc"); d.hex();
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"

struct evp_md_ctx_st;

namespace fw {

enum class DigestKind { SHA1, SHA256 };

// A digest fed in pieces; hex() or raw() ends it, and the Digester is not to be fed after that.
class Digester {
 public:
  explicit Digester(DigestKind kind);
  ~Digester();
  Digester(const Digester&) = delete;
  Digester& operator=(const Digester&) = delete;
  // Feeds the next bytes.
  void add(std::string_view bytes);
  // The digest of everything fed, as bytes (20 for SHA-1, 32 for SHA-256).
  std::string raw();
  // The digest of everything fed, as lower-case hexadecimal.
  std::string hex();

 private:
  evp_md_ctx_st* ctx_;
};

// The SHA-1 digest of the bytes as 40 lower-case hexadecimal digits.
std::string Sha1Hex(std::string_view bytes);
// The SHA-256 digest of the bytes as 64 lower-case hexadecimal digits.
std::string Sha256Hex(std::string_view bytes);
// The SHA-256 digest of the bytes as 32 raw bytes.
std::string Sha256Raw(std::string_view bytes);
// The hexadecimal digest of `prefix` followed by the file's bytes, read in pieces; the read's error
// when the file cannot be opened or read.
Result<std::string> FileDigestHex(DigestKind kind, const std::filesystem::path& path,
                                  std::string_view prefix = {});
// HMAC-SHA-256 of the message under the key, as 32 raw bytes.
std::string HmacSha256(std::string_view key, std::string_view message);

}  // namespace fw

// Random names and keys, all from the system's secure random source (OpenSSL's RAND_bytes), so that
// an id handed out can be neither guessed nor repeated by another process.
//
//   std::string id = RandomHex(6);         // 12 lowercase hex digits
//   std::string key = RandomBase64URL(9);  // 12 characters
#pragma once

#include <cstddef>
#include <string>

namespace fw {

// n bytes from the secure random source. The source failing leaves nothing sound to fall back on (a
// clock or a fixed value would hand out guessable or repeated names), so it ends the process with a
// line on standard error.
std::string RandomBytes(std::size_t n);
// 2n lowercase hex digits from n random bytes.
std::string RandomHex(std::size_t n);
// n random bytes in base64url without padding.
std::string RandomBase64URL(std::size_t n);
// A version 4 UUID in its 36-character lowercase form.
std::string RandomUUID();

}  // namespace fw

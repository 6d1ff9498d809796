/*
 * Draws all bytes through RandomBytes; the other functions only encode what it returns, so its one
 * failure check covers them too.
 */
#include "base/random.h"

#include <openssl/rand.h>

#include <climits>
#include <cstdio>
#include <cstdlib>

#include "base/encode.h"

namespace fw {

std::string RandomBytes(std::size_t n) {
  std::string out(n, '\0');
  // RAND_bytes takes an int count, so a larger n aborts before the cast can narrow it.
  if (n > static_cast<std::size_t>(INT_MAX) ||
      RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1) {
    std::fputs("frindlewick: the system's secure random source failed\n", stderr);
    std::abort();
  }
  return out;
}

std::string RandomHex(std::size_t n) { return Hex(RandomBytes(n)); }

std::string RandomBase64URL(std::size_t n) { return Base64URL(RandomBytes(n)); }

std::string RandomUUID() { return UUIDv4(RandomBytes(16)); }

}  // namespace fw

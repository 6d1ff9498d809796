// Byte encodings that ids and tokens are written in.
//   unsigned char raw[9]; RAND_bytes(raw, 9);
//   std::string id = Base64URL({reinterpret_cast<char*>(raw), 9});  // 12 characters
#pragma once

#include <string>
#include <string_view>

namespace fw {

// The unpadded base64url text of the bytes (RFC 4648 section 5): A-Z a-z 0-9 - _.
std::string Base64URL(std::string_view bytes);
// The bytes with every one but ASCII letters, digits and those in `keep` written as %XX (upper-case
// hexadecimal).
std::string PercentEncode(std::string_view bytes, std::string_view keep);

}  // namespace fw

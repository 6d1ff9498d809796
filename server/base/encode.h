// Byte encodings that ids, digests, tokens, data: addresses and request targets are written in:
// base64 with its two alphabets (RFC 4648 sections 4 and 5) from one encoder, lower-case hexadecimal,
// and percent-encoding.
//   std::string id = Base64URL(bytes);  // 9 bytes give 12 characters
//   std::string data = "data:image/png;base64," + Base64(png);
//   std::string rev = Hex({reinterpret_cast<char*>(digest), SHA_DIGEST_LENGTH});  // 40 digits
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace fw {

// The standard base64 text of the bytes (A-Z a-z 0-9 + /), padded with "=" to a multiple of 4.
std::string Base64(std::string_view bytes);
// The unpadded base64url text of the bytes: A-Z a-z 0-9 - _.
std::string Base64URL(std::string_view bytes);
// The bytes as lower-case hexadecimal, two digits a byte, most significant nibble first ("\x0f\xa0"
// gives "0fa0").
std::string Hex(std::string_view bytes);
// The first 16 of the (random) bytes as a version-4 UUID (RFC 9562): the version and variant bits
// set, lower-case hex in groups of 8-4-4-4-12 digits; fewer than 16 bytes is a programming error.
std::string UUIDv4(std::string_view random16);
// The bytes with every one but ASCII letters, digits and those in `keep` written as %XX (upper-case
// hexadecimal); with `spaceAsPlus` a blank is written "+", as form encoding writes it. The one
// percent-encoder: each caller names what its grammar keeps (a query's unreserved "-_.~", a file
// URL's path characters, a header parameter's attr-chars).
std::string PercentEncode(std::string_view bytes, std::string_view keep, bool spaceAsPlus = false);
// The value 0-15 of a hexadecimal digit of either case; -1 for any other character.
int HexDigitValue(char c);
// Decodes %XX escapes (and, with `plus`, "+" as a blank) into *out; false, with *out unchanged, when
// a "%" is not followed by two hexadecimal digits.
bool PercentDecode(std::string_view text, bool plus, std::string* out);
// The bytes of a padded standard base64 text; an error for a length that is no multiple of 4, a
// character outside the alphabet or misplaced padding.
Result<std::string> DecodeBase64(std::string_view text);

}  // namespace fw

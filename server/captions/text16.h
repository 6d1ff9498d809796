// The captions' text toolkit: text as the browser's strings hold it (UTF-16 code units), with
// positions and lengths in units, white space as String.prototype.trim knows it, and the few
// character tests every caption step shares.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace fw::captions {

using u16 = std::u16string;

// The units as UTF-8; an unpaired surrogate becomes U+FFFD.
std::string String(std::u16string_view u);

// The browser's trim white space, on a code point and on one unit's own value.
bool isSpaceRune(std::uint32_t r);

std::string jsTrim(std::string_view s);

}  // namespace fw::captions

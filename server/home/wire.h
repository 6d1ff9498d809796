// What every account call shares: the JSON exchange with the service (answers read up to 1 MiB,
// numbers kept as the text they were written with), the envelope tests and the reason of a failure.
#pragma once

#include <cstddef>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "fetch/http.h"
#include "jsval/value.h"

namespace fw::home {

inline constexpr std::size_t kAnswerCap = 1048576;

// A decoded answer: the value (undefined when the text is not JSON) and the text every number of it
// was written with, by its place.
struct Decoded {
  jsval::Value V;
  std::map<std::string, std::string> numbers;
  // The text of the number at the member path from the top ("" when that is no number).
  std::string numberText(std::initializer_list<std::string_view> path) const;
};
// Decodes one JSON value, keeping its numbers' texts. Never fails.
Decoded decodeKeepingNumbers(std::string_view text);

struct Got {
  int Status = 0;
  Decoded Body;
};

// Sends the request and reads at most kAnswerCap bytes of any answer (the rest is dropped unread).
// Errors: the transport's failure.
Result<Got> exchange(const Context& ctx, const fetch::HttpClient& client, const fetch::HttpRequest& req);

// Makes `dir` and its missing parents with mode 0700 (the umask may narrow it further); folders
// already there keep their mode. Errors: the failing mkdir.
Status makeDirsPrivate(const std::filesystem::path& dir);

// The reason a 502 shows: the text of the innermost error.
std::string reason(const Error& e);

// `code` is a JSON number whose value is 0.
bool envelopeOK(const Decoded& d);
// `code` is absent or not a number, or a number whose value is 0.
bool codeIsOK(const Decoded& d);
// `code` is a JSON number whose value is -1.
bool isCodeMinusOne(const Decoded& d);
// The envelope's `msg` when it is a non-empty text, else `fallback`.
std::string envelopeMsg(const Decoded& d, std::string_view fallback);
// The member's text when it is a text, else "".
std::string textOf(const jsval::Value& v, std::string_view name);

}  // namespace fw::home

// The inner steps behind home's `wire.h`, shared by the package's sources and its tests;
// other packages use the public header.
#pragma once

#include <filesystem>

#include "base/context.h"
#include "home/wire.h"

namespace fw::home {

// Decodes one JSON value, keeping its numbers' texts. Never fails.
Decoded decodeKeepingNumbers(std::string_view text);

// Sends the request and reads at most kAnswerCap bytes of any answer (the rest is dropped unread).
// Errors: the transport's failure.
Result<Got> exchange(const Context& ctx, const httpclient::HttpClient& client, const httpclient::HttpRequest& req);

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

// The inner steps behind agent's `request.h`, shared by the package's sources and its tests;
// other packages use the public header.
#pragma once

#include "agent/request.h"

namespace fw::agent {

// The outcome of a turn that stopped on the error: its text, with Balance set when the error's
// status is 402.
Outcome failed(const Error& e);
// The outcome of a turn that ended without a failure, for the reason ("end_turn", "cancelled" or
// "max_steps").
Outcome stopped(std::string_view reason);

// Whether a failed request is tried again: the account client's 429, 502, 503 or 504 (no other
// status of it), an unexpected end of the stream and a stall.
bool retryable(const Error& e);
// The wait before retry number `retries` + 1: a 429's Retry-After up to 10 s, else 2 s then 5 s.
std::chrono::milliseconds retryWait(const Error& e, int retries);

// Whether the content is an array with at least one picture part.
bool hasImage(const Message& m);

// The chat request body, keys model, messages, tools (left out when empty), stream, max_tokens; an
// empty or blank schema is sent as {"type":"object"}. Errors: a schema that is not JSON.
Result<std::string> chatBody(std::string_view model, const std::vector<Message>& msgs,
                             const std::vector<ToolSpec>& tools, int maxTokens);

}  // namespace fw::agent

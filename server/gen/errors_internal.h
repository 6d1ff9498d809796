// The inner steps behind gen's `errors.h`, shared by the package's sources and its tests;
// other packages use the public header.
#pragma once

#include "gen/errors.h"

namespace fw::gen {

// The error of `g`: its text is Msg, its identity ErrBalance when Balance is set, else `id`.
Error makeError(GetError g, const ErrorId& id = ErrGet);

// A code 1 and a code 2 error with the text; the code 1 one with the identity given.
Error failed(std::string msg, const ErrorId& id = ErrGet);
Error usage(std::string msg);
// The balance error: code 1, "Frindlewick doesn't have enough balance for this.".
Error balanceError();

// Name when it is not empty, else ID.
std::string modelLabel(const Model& m);

// The notice shown when the account's credit ran out.
Notice balanceNotice();

// The error to hand on for a gateway error: 401 not connected, 402 the balance error, another
// account status "Frindlewick answered <status>: <first 500 characters>", anything else unchanged.
Error mapHomeErr(const Error& e);

// The first `n` code points of UTF-8 text (the texts of refusals are cut by characters, not bytes).
std::string firstCodePoints(std::string_view s, std::size_t n);

// The not-connected sentence for the verbs.
std::string notConnected(const std::vector<std::string>& verbs);

}  // namespace fw::gen

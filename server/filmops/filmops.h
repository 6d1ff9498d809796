// Edits of a film value: a list of small operations that the editor and the agents send, applied with
// the browser's value semantics so that the editor's own copy of the operations reaches the same film
// and the same messages.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "jsval/value.h"

namespace fw::filmops {

// What an edit's requester can do about a refusal: "invalid" (the request itself is wrong) or
// "conflict" (it names a clip or track that the film no longer has).
using ErrorKind = std::string_view;
inline constexpr ErrorKind kInvalid = "invalid";
inline constexpr ErrorKind kConflict = "conflict";

// Identities of the errors that ApplyOps returns; the error text is the message itself (an edit
// error) or "filmops: " and the browser's words (a type error).
inline constexpr ErrorId ErrInvalid{"invalid"};
inline constexpr ErrorId ErrConflict{"conflict"};
inline constexpr ErrorId ErrTypeError{"filmops: type error"};

struct EditError {
  ErrorKind kind;
  std::string message;
};

// The edit error inside an error that ApplyOps returned, or nothing for a type error (or any
// other error).
std::optional<EditError> AsEditError(const Error& err);

// Applies the operations in order to the film, in place, and returns that same film. After the last
// operation, tracks without clips are dropped and fades longer than their clip are fitted. On failure
// the film is put back as it was and the error is an edit error (ErrInvalid, ErrConflict) or a type
// error (ErrTypeError).
Result<jsval::Value> ApplyOps(const jsval::Value& film, const jsval::Value& ops);

}  // namespace fw::filmops

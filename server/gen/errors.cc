/*
 * Builds the errors of generation and the fixed texts and JSON that go with them. The constructors
 * all go through makeError, which attaches a GetError that GetErrorOf reads back. mapHomeErr turns
 * the account's HTTP failures into these errors, so callers can tell signed out, out of balance
 * and other failures apart.
 */
#include "gen/errors.h"

#include "base/format.h"
#include "gen/errors_internal.h"
#include "gen/verbs_internal.h"

namespace fw::gen {

// A set Balance flag overrides the id passed in, so a balance failure is always found by
// Is(ErrBalance). The text is copied out first because g is moved into the detail.
Error makeError(GetError g, const ErrorId& id) {
  std::string text = g.Msg;
  return Error::WithDetail(std::move(text), g.Balance ? ErrBalance : id, 0, std::move(g));
}

const GetError* GetErrorOf(const Error& e) { return e.Detail<GetError>(); }

Error failed(std::string msg, const ErrorId& id) { return makeError({.Code = 1, .Msg = std::move(msg)}, id); }
Error usage(std::string msg) { return makeError({.Code = 2, .Msg = std::move(msg)}); }
Error balanceError() { return makeError({.Code = 1, .Msg = std::string(ErrBalance.text), .Balance = true}); }

std::string modelLabel(const Model& m) { return m.Name.empty() ? m.ID : m.Name; }

jsval::Value SpendJSON(const Spend& s) {
  auto o = jsval::Value::NewObject();
  o.Set("kind", jsval::Value::NewString(s.Kind));
  o.Set("provider", jsval::Value::NewString(s.Provider));
  if (!s.Model.empty()) o.Set("model", jsval::Value::NewString(s.Model));
  o.Set("seconds", jsval::Value::NewNumber(s.Seconds));
  if (!s.Prompt.empty()) o.Set("prompt", jsval::Value::NewString(s.Prompt));
  return o;
}

jsval::Value NoticeJSON(const Notice& n) {
  auto o = jsval::Value::NewObject();
  o.Set("kind", jsval::Value::NewString(n.Kind));
  o.Set("provider", jsval::Value::NewString(n.Provider));
  o.Set("providerId", jsval::Value::NewString(n.ProviderID));
  return o;
}

// The provider id is the same "home" that State gives its provider.
Notice balanceNotice() {
  return {.Kind = "balance", .Provider = std::string(kProduct), .ProviderID = "home"};
}

std::string_view AnswerText(Answer a) {
  switch (a) {
    case Answer::Allow:
      return "allow";
    case Answer::Deny:
      return "deny";
    case Answer::Timeout:
      return "timeout";
    case Answer::None:
      return "none";
  }
  // Reached only by a value outside the enumerators; the switch has no default, so a compiler can
  // warn when a new answer is not handled.
  return "none";
}

// Cuts by whole UTF-8 characters, so no character is split: "图a" with n = 1 gives the three bytes
// of "图".
std::string firstCodePoints(std::string_view s, std::size_t n) {
  std::size_t i = 0, count = 0;
  while (i < s.size() && count < n) {
    auto b = static_cast<unsigned char>(s[i]);
    // The lead byte tells the length of the sequence: 0xE5, the first byte of "图", is below 0xF0
    // and steps by 3.
    i += b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    count++;
  }
  // A sequence cut off at the end of the input can carry i past the size.
  return std::string(s.substr(0, std::min(i, s.size())));
}

Error mapHomeErr(const Error& e) {
  // Errors that are not the account's answer, and so have no status to sort by, pass through
  // unchanged.
  if (!e.Is(home::ErrAccount)) return e;
  int status = e.HttpStatus();
  if (status == 401)
    return makeError(
        {.Code = 1,
         .Msg = Sprintf("Not signed in to %s: sign in in Studio (the account button at the top right), "
                        "then run it again.",
                        kProduct),
         .NotConnected = true});
  if (status == 402) return balanceError();
  // The answer may be a long page, so only its first 500 characters go into the message.
  return failed(Sprintf("%s answered %d: %s", kProduct, status, firstCodePoints(e.AnswerText(), 500)));
}

// One verb gives "Not connected here: image. It works once …"; two or more are joined by commas
// and take "Each works".
std::string notConnected(const std::vector<std::string>& verbs) {
  std::string list;
  for (const auto& v : verbs) list += (list.empty() ? "" : ", ") + v;
  return "Not connected here: " + list + ". " + (verbs.size() == 1 ? "It works" : "Each works") +
         " once the person signs in to " + std::string(kProduct) +
         " in Studio (the account button at the top right) and their account offers a model for it.";
}

}  // namespace fw::gen

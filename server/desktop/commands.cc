/*
 * A constant table ties each command name to its argument list and to a flag for where it runs,
 * and two functions work from that table. A caller resolves a name with FindCommand, then passes
 * the entry and the raw arguments to ReadArguments, which checks values through fits and words a
 * mismatch through expected. The result is a new object holding just the keys named in the table,
 * so extra keys sent by a page go no further. No command is run here.
 */
#include "desktop/commands.h"

#include <array>

#include "base/format.h"

namespace fw::desktop {
namespace {

using A = ArgSpec;
using T = ArgType;

// These arrays need static storage because CommandSpec keeps a span over them, not a copy. The
// empty one spells out its type since nothing could be deduced from empty braces.
constexpr std::array<A, 0> kNone{};
constexpr std::array kId{A{"id", T::Text}};
constexpr std::array kProject{A{"projectId", T::Text}};
constexpr std::array kMove{A{"id", T::Text}, A{"index", T::Number}};
constexpr std::array kGone{A{"projectIds", T::TextList}};
constexpr std::array kClose{A{"id", T::Text, true}};
constexpr std::array kReport{A{"state", T::Any}};
constexpr std::array kRetitle{A{"id", T::Text}, A{"title", T::Text}};
constexpr std::array kOpenRequest{A{"to", T::Text}};
constexpr std::array kFresh{A{"fresh", T::Bool, true}};
constexpr std::array kPick{A{"title", T::Text, true}, A{"button", T::Text, true}, A{"at", T::Text, true}};
constexpr std::array kUser{A{"user", T::Bool, true}};
constexpr std::array kClient{A{"id", T::ClientId}};

// The second field is InPlace, true for the tabs_ commands. Keep the names in step with
// CommandNames(): grants are built from that list, so a name found only here is refused by
// Config::Admit.
constexpr std::array kCommands{
    CommandSpec{"tabs_list", true, kNone},
    CommandSpec{"tabs_show", true, kId},
    CommandSpec{"tabs_open", true, kProject},
    CommandSpec{"tabs_move", true, kMove},
    CommandSpec{"tabs_gone", true, kGone},
    CommandSpec{"tabs_close", true, kClose},
    CommandSpec{"tabs_report", true, kReport},
    CommandSpec{"tabs_retitle", true, kRetitle},
    CommandSpec{"tabs_open_request", true, kOpenRequest},
    CommandSpec{"restart_studio", false, kNone},
    CommandSpec{"update_check", false, kFresh},
    CommandSpec{"update_install", false, kNone},
    CommandSpec{"update_restart", false, kNone},
    CommandSpec{"drag_paths", false, kNone},
    CommandSpec{"pick_folder", false, kPick},
    CommandSpec{"cli_status", false, kNone},
    CommandSpec{"cli_install", false, kUser},
    CommandSpec{"cli_uninstall", false, kNone},
    CommandSpec{"mcp_clients", false, kNone},
    CommandSpec{"mcp_config_text", false, kNone},
    CommandSpec{"mcp_connect", false, kClient},
};

std::string_view expected(ArgType t) {
  switch (t) {
    case T::Text:
      return "a string";
    case T::Number:
      return "a number";
    case T::Bool:
      return "a boolean";
    case T::TextList:
      return "a sequence of strings";
    case T::Any:
      return "a value";
    case T::ClientId:
      return "one of `claude`, `codex`, `cursor`";
  }
  return "a value";
}

bool fits(ArgType t, const jsval::Value& v) {
  switch (t) {
    case T::Text:
      return v.Kind() == jsval::kString;
    case T::Number:
      return v.Kind() == jsval::kNumber;
    case T::Bool:
      return v.Kind() == jsval::kBoolean;
    case T::Any:
      return true;
    case T::ClientId:
      // The match is exact and case-sensitive. The wording in expected names the same three ids,
      // so both change together.
      return v.Kind() == jsval::kString && (v.Str() == "claude" || v.Str() == "codex" || v.Str() == "cursor");
    // An empty array passes; one element that is not a string fails the whole list.
    case T::TextList:
      if (v.Kind() != jsval::kArray) return false;
      for (std::size_t i = 0; i < v.Len(); ++i)
        if (v.Index(static_cast<std::int64_t>(i)).Kind() != jsval::kString) return false;
      return true;
  }
  return false;
}

}  // namespace

std::span<const CommandSpec> Commands() { return kCommands; }

// The pointer leads into the constant table, so it stays valid and is not the caller's to free.
const CommandSpec* FindCommand(std::string_view name) {
  for (const auto& c : kCommands)
    if (c.Name == name) return &c;
  return nullptr;
}

Result<jsval::Value> ReadArguments(const CommandSpec& command, const jsval::Value& args) {
  jsval::Value out = jsval::Value::NewObject();
  for (const auto& a : command.Args) {
    // Arguments that are not an object count as having no keys, so a command without required keys
    // still accepts them.
    const jsval::Value* v = args.Kind() == jsval::kObject ? args.Member(a.Key) : nullptr;
    // Null counts as absent except for Any, where it is a value in its own right. A required key
    // sent as null, such as {"id": null} for tabs_show, passes the missing-key check and fails in
    // fits with "expected a string".
    bool absent = !v || (a.Type != T::Any && v->Kind() == jsval::kNull);
    if (absent && a.Optional) {
      // The key is set even when absent, so it is present in the result with a null value.
      out.Set(a.Key, jsval::Value::NewNull());
      continue;
    }
    if (!v) return Fail(Sprintf("command %s missing required key %s", command.Name, a.Key));
    if (!fits(a.Type, *v))
      return Fail(
          Sprintf("invalid args `%s` for command `%s`: expected %s", a.Key, command.Name, expected(a.Type)));
    out.Set(a.Key, *v);
  }
  return out;
}

}  // namespace fw::desktop

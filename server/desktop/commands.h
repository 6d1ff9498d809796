// The 21 commands the pages of window `main` may send, with their argument keys and types, and the
// reading of a call's arguments before any body (or the caller check) runs.
//   const CommandSpec* c = FindCommand("tabs_show");
//   auto args = ReadArguments(*c, call.Get("args"));  // "invalid args `id` for command `tabs_show`: ..."
#pragma once

#include <span>
#include <string_view>

#include "base/error.h"
#include "jsval/value.h"

namespace fw::desktop {

enum class ArgType { Text, Number, Bool, TextList, Any, ClientId };

struct ArgSpec {
  std::string_view Key;
  ArgType Type;
  bool Optional = false;
};

struct CommandSpec {
  std::string_view Name;
  bool InPlace;  // runs inside the dispatch on the UI thread; otherwise a task
  std::span<const ArgSpec> Args;
};

// Every command, in the order of the command table.
std::span<const CommandSpec> Commands();
// The command of that exact name, or null for a name the program does not handle.
const CommandSpec* FindCommand(std::string_view name);
// The arguments read in table order into a fresh object (absent or null optionals become null);
// a missing required key or a value of the wrong type fails with the argument error naming both.
Result<jsval::Value> ReadArguments(const CommandSpec& command, const jsval::Value& args);

}  // namespace fw::desktop

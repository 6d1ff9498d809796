// The MCP configuration files of outside agent programs: reading their JSON and TOML, the entry the
// desktop program writes for the engine, the texts that show it to the person, and replacing a file
// safely (a backup beside it, a temporary file in its folder renamed over it, its mode kept).
//   auto doc = desktop::ReadJsonConfig(home / ".claude.json");   // "… 不是有效的 JSON:…"
//   doc->Get("mcpServers").Set("frindlewick", desktop::PlainEntry(engine));
//   desktop::WriteConfigAtomically(path, desktop::PrettyJson(*doc) + "\n");
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"
#include "desktop/toml.h"
#include "jsval/value.h"

namespace fw::desktop {

// The name of the engine's entry in every server table.
inline constexpr std::string_view kEntryName = "frindlewick";

// The engine's path as text, bytes that are not UTF-8 replaced by U+FFFD.
std::string EnginePathText(const std::filesystem::path& engine);
// Claude Code's entry: {"type":"stdio","command":engine,"args":["mcp"],"env":{}}.
jsval::Value ClaudeEntry(std::string_view engineText);
// The plain entry: {"command":engine,"args":["mcp"]}.
jsval::Value PlainEntry(std::string_view engineText);

// The top-level object of a JSON file, keys in the file's order; an absent or blank file is an empty
// object. Fails with "读不了 …", "… 不是有效的 JSON:…" or "… 的顶层不是 JSON 对象".
Result<jsval::Value> ReadJsonConfig(const std::filesystem::path& path);

struct TomlConfig {
  std::string text;  // the file as it stands, which a connect edits
  TomlValue table;   // its parsed root table
};
// A TOML file's text and table; an absent file is empty. Fails with "读不了 …" or "… 不是有效的 TOML:…".
Result<TomlConfig> ReadTomlConfig(const std::filesystem::path& path);

// The value as pretty JSON: two spaces a level, members in insertion order, no final line break.
std::string PrettyJson(const jsval::Value& v);
// The value as compact JSON with members in insertion order.
std::string CompactJson(const jsval::Value& v);
// The entry as the person reads it: `"frindlewick": {…}` outdented one level, no final line break.
std::string JsonFragment(const jsval::Value& entry);
// The three lines of the engine's [mcp_servers.frindlewick] section, each ending in a line break.
std::string TomlSection(std::string_view engineText);

// Replaces the file (a link's target, the link kept): the old file copied to "<name>.frindlewick.bak"
// with its mode, the bytes written to ".<name>.frindlewick.<pid>.<n>.tmp" beside it, flushed, given
// the old file's mode (0644 for a new one) and renamed over it. A failure leaves the old file and
// the backup and removes the temporary file; the error is the system's.
Status WriteConfigAtomically(const std::filesystem::path& path, std::string_view bytes);
// The temporary name the next write of `name` would take after `counter` earlier ones.
std::string TempConfigName(std::string_view name, long pid, unsigned long counter);

}  // namespace fw::desktop

/*
 * Builds the scripts that connect a page with the desktop program, from embedded templates whose
 * placeholders are replaced by JavaScript literals. PageScript fills the internals first and puts
 * the bridge script after them, since the bridge relies on them. Strings go through JSON quoting,
 * while flags and event payloads are inserted as they are.
 */
#include "desktop/bridge.h"

#include "desktop/splash_embed.h"
#include "jsval/value.h"

namespace fw::desktop {
namespace {

std::string literal(std::string_view s) { return jsval::Stringify(jsval::Value::NewString(std::string(s))); }

void replaceAll(std::string& text, std::string_view what, std::string_view with) {
  // The search goes on after the inserted text, so a value that contains the placeholder cannot
  // cause an endless loop.
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
    text.replace(at, what.size(), with);
}

std::string embedded(const char* name) {
  bool found = false;
  return std::string(splash::Find(name, &found));
}

}  // namespace

std::string UpdateChannel(const char* variable) {
  std::string_view v = variable ? variable : "";
  auto first = v.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string_view::npos) return "stable";
  v = v.substr(first, v.find_last_not_of(" \t\r\n\f\v") - first + 1);
  if (v.size() != 4) return "stable";
  // Setting bit 0x20 turns B (0x42) into b (0x62) and leaves small letters alone.
  for (std::size_t i = 0; i < 4; ++i)
    if ((v[i] | 0x20) != "beta"[i]) return "stable";
  return "beta";
}

std::string BridgeScript(std::string_view version, std::string_view channel, bool updates) {
  std::string s = embedded("host.js");
  replaceAll(s, "__HOST_VERSION__", literal(version));
  replaceAll(s, "__HOST_CHANNEL__", literal(channel));
  replaceAll(s, "__HOST_UPDATES__", updates ? "true" : "false");
  replaceAll(s, "__HOST_INSET__", "0");
  replaceAll(s, "__HOST_MACOS__", "false");
  return s;
}

std::string PageScript(std::string_view version, std::string_view channel, bool updates,
                       std::string_view token, std::string_view label) {
  std::string s = embedded("internals.js");
  replaceAll(s, "__TOKEN__", literal(token));
  replaceAll(s, "__LABEL__", literal(label));
  return s + "\n" + BridgeScript(version, channel, updates);
}

// The payload is not quoted, so the caller must pass valid JSON.
std::string EmitScript(std::string_view event, std::string_view payload) {
  return "window.__FRINDLEWICK_INTERNALS__ && window.__FRINDLEWICK_INTERNALS__.emit(" + literal(event) + "," +
         std::string(payload) + ")";
}

}  // namespace fw::desktop

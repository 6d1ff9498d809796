// A TOML 1.0 reader for the configuration files of outside agent programs, and the few writers the
// desktop program needs to show or append an entry: strings that read back as the text, and a value
// as one inline line. Values compare by content, so two documents can be checked for sameness.
//   auto doc = desktop::ParseToml(text);  // "第 3 行:表 [a] 定义了两次"
//   const TomlValue* t = doc->Find("mcp_servers");
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace fw::desktop {

struct TomlValue {
  enum class Kind { String, Integer, Float, Bool, Datetime, Array, Table };
  Kind kind = Kind::Table;
  std::string text;  // String: the text; Datetime: as written
  std::int64_t integer = 0;
  double number = 0;
  bool boolean = false;
  std::vector<TomlValue> items;    // Array: its items; Table: the values of `names`
  std::vector<std::string> names;  // Table: member names in name order

  // How the reader came by a table or array; ignored when values are compared.
  bool fixed = false;       // an inline table or a static array: nothing may be added later
  bool defined = false;     // a table that a [header] defined
  bool dotted = false;      // a table that dotted keys made
  bool tableArray = false;  // an array made by [[header]]s

  bool IsTable() const { return kind == Kind::Table; }
  // The member of a table, or null when there is none (or this is no table).
  const TomlValue* Find(std::string_view name) const;
  TomlValue* Find(std::string_view name);
  // Adds a member in name order and returns it; the name must be new.
  TomlValue& Add(std::string name, TomlValue v);
  // Removes a member; false when there was none.
  bool Remove(std::string_view name);

  // Same kind and content, recursively (NaN equals NaN); the reader's bookkeeping plays no part.
  bool operator==(const TomlValue& o) const;
};

// The document's root table, or the first fault as "第 N 行:" and what is wrong.
Result<TomlValue> ParseToml(std::string_view text);
// A TOML string that reads back as `s`: basic when it holds no backslash, quote or control
// character; literal when it holds no single quote; multi-line literal when it holds a backslash and
// never three single quotes together; otherwise basic with escapes.
std::string TomlString(std::string_view s);
// The value on one line: inline tables and arrays with members in name order ("{ a = 1, b = [\"x\"] }").
std::string TomlInline(const TomlValue& v);

}  // namespace fw::desktop

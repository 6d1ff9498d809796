/*
 * Turns a command's arguments into typed option values. The command first declares its options,
 * each adding a Flag with its default, then calls Parse, which looks up each option by name and
 * passes its value text through set to the parser for its kind. The getters read the same flags_
 * afterwards, and `given` tells a passed value from a default. Text that does not parse comes back
 * as nothing from the parsers and as a message with the option list from Parse.
 */
#include "cmd/frindlewick/flags.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "base/ascii.h"
#include "base/format.h"

namespace fw::cli {

namespace {}  // namespace

// The sign is taken off by hand because from_chars accepts no plus, and a second sign is refused:
// "-1.5e2" gives -150, "+-1" nothing. The whole text must be used up, so "3s" fails, as does
// "1e999", which is beyond a double's range.
std::optional<double> ParseNumber(std::string_view s) {
  std::string_view body = s;
  bool negative = false;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  if (body.empty() || body[0] == '+' || body[0] == '-') return std::nullopt;
  if (AsciiEqualFold(body, "inf") || AsciiEqualFold(body, "infinity")) {
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  }
  if (AsciiEqualFold(body, "nan")) return std::numeric_limits<double>::quiet_NaN();
  // from_chars would also read forms such as "nan(1)"; requiring a digit or a point here limits
  // the words to the spellings matched above.
  if (!std::isdigit(static_cast<unsigned char>(body[0])) && body[0] != '.') return std::nullopt;
  double v = 0;
  auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), v);
  if (ec != std::errc() || end != body.data() + body.size()) return std::nullopt;
  return negative ? -v : v;
}

// from_chars takes a minus but no plus, so a leading plus is dropped first. "12.0" and numbers
// beyond 64 bits give nothing instead of a cut-off value.
std::optional<int64_t> ParseInteger(std::string_view s) {
  std::string_view body = s;
  if (!body.empty() && body[0] == '+') body.remove_prefix(1);
  if (body.empty() || body[0] == '+') return std::nullopt;
  int64_t v = 0;
  auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), v);
  if (ec != std::errc() || end != body.data() + body.size()) return std::nullopt;
  return v;
}

std::optional<bool> ParseBool(std::string_view s) {
  for (std::string_view t : {"1", "t", "T", "true", "TRUE", "True"}) {
    if (s == t) return true;
  }
  for (std::string_view f : {"0", "f", "F", "false", "FALSE", "False"}) {
    if (s == f) return false;
  }
  return std::nullopt;
}

void FlagSet::Number(std::string name, std::string help) {
  flags_.push_back({std::move(name), Kind::Number, std::move(help)});
  flags_.back().number = std::numeric_limits<double>::quiet_NaN();
  flags_.back().defaultText = "不给";
}

void FlagSet::Int(std::string name, int64_t def, std::string help) {
  flags_.push_back({std::move(name), Kind::Int, std::move(help)});
  flags_.back().integer = def;
  flags_.back().defaultText = std::to_string(def);
}

void FlagSet::Bool(std::string name, std::string help) {
  flags_.push_back({std::move(name), Kind::Bool, std::move(help)});
  flags_.back().defaultText = "false";
}

void FlagSet::Text(std::string name, std::string def, std::string help) {
  flags_.push_back({std::move(name), Kind::Text, std::move(help)});
  flags_.back().text = def;
  flags_.back().defaultText = def.empty() ? "空" : Quote(def);
}

// The result points into flags_, so declaring another option may leave it dangling.
FlagSet::Flag* FlagSet::find(std::string_view name) {
  for (auto& f : flags_) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

// An undeclared name is a mistake in the program, not in its arguments, so it throws.
const FlagSet::Flag& FlagSet::Get(std::string_view name) const {
  for (const auto& f : flags_) {
    if (f.name == name) return f;
  }
  throw std::logic_error("flags: no option " + std::string(name));
}

// A value that does not parse leaves the earlier one in place. A repeated option overwrites, so
// the last one wins.
std::optional<std::string> FlagSet::set(Flag& f, std::string_view value) {
  switch (f.kind) {
    case Kind::Number: {
      auto v = ParseNumber(value);
      if (!v) return Sprintf("参数 --%s 的值 %q 不是数字", f.name, value);
      f.number = *v;
      break;
    }
    case Kind::Int: {
      auto v = ParseInteger(value);
      if (!v) return Sprintf("参数 --%s 的值 %q 不是整数", f.name, value);
      f.integer = *v;
      break;
    }
    case Kind::Bool: {
      auto v = ParseBool(value);
      if (!v) return Sprintf("参数 --%s 的值 %q 不是 true 或 false", f.name, value);
      f.boolean = *v;
      break;
    }
    case Kind::Text:
      f.text = value;
      break;
  }
  f.given = true;
  return std::nullopt;
}

std::optional<std::string> FlagSet::Parse(const std::vector<std::string>& args) {
  auto failed = [&](const std::string& msg) { return msg + "\n" + Defaults(); };
  size_t i = 0;
  for (; i < args.size(); ++i) {
    std::string_view a = args[i];
    if (a.size() < 2 || a[0] != '-') break;  // "-" alone is positional too
    if (a == "--") {
      ++i;
      break;
    }
    std::string_view body = a.substr(a[1] == '-' ? 2 : 1);
    if (body.empty() || body[0] == '-' || body[0] == '=') return failed(Sprintf("参数写法不对:%s", a));
    std::string_view name = body, value;
    bool hasValue = false;
    // Splitting at the first "=" lets "--out=a=b" carry "a=b", and "--out=" carry an empty text
    // without taking the next argument.
    if (size_t eq = body.find('='); eq != std::string_view::npos) {
      name = body.substr(0, eq);
      value = body.substr(eq + 1);
      hasValue = true;
    }
    Flag* f = find(name);
    if (!f) {
      // Checked only after the lookup fails, so a command can declare its own option called h or
      // help.
      if (name == "h" || name == "help") return Defaults();
      return failed(Sprintf("没有这个参数:%s", a));
    }
    // A bare switch does not take the next argument: "--x false" turns x on and leaves "false" as
    // the first positional argument.
    if (f->kind == Kind::Bool && !hasValue) {
      f->boolean = true;
      f->given = true;
      continue;
    }
    if (!hasValue) {
      if (i + 1 >= args.size()) return failed(Sprintf("参数 --%s 缺少值", f->name));
      // Taken whatever it starts with, so "--n -5" gives n the value -5.
      value = args[++i];
    }
    if (auto err = set(*f, value)) return failed(*err);
  }
  args_.assign(args.begin() + static_cast<std::ptrdiff_t>(std::min(i, args.size())), args.end());
  return std::nullopt;
}

std::vector<const FlagSet::Flag*> FlagSet::Given() const {
  std::vector<const Flag*> out;
  for (const auto& f : flags_) {
    if (f.given) out.push_back(&f);
  }
  std::sort(out.begin(), out.end(), [](const Flag* a, const Flag* b) { return a->name < b->name; });
  return out;
}

std::string FlagSet::Defaults() const {
  std::vector<const Flag*> all;
  for (const auto& f : flags_) all.push_back(&f);
  std::sort(all.begin(), all.end(), [](const Flag* a, const Flag* b) { return a->name < b->name; });
  std::string out = Sprintf("frindlewick %s 的参数:\n", command_);
  for (const Flag* f : all) {
    // Indexed by Kind, so the order must follow the enum; the empty entry is Bool, which is listed
    // without a value type.
    static constexpr std::string_view kTypes[] = {"数字", "整数", "", "文本"};
    std::string_view type = kTypes[static_cast<int>(f->kind)];
    out += "  --" + f->name;
    if (!type.empty()) out += Sprintf(" <%s>", type);
    out += Sprintf("\n        %s  默认:%s\n", f->help, f->defaultText);
  }
  return out;
}

}  // namespace fw::cli

// The option parser of look, render, doctor, studio and mcp: one or two dashes, "=" values, options
// end at the first positional argument or at a lone "--".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fw::cli {

class FlagSet {
 public:
  enum class Kind { Number, Int, Bool, Text };
  struct Flag {
    std::string name;
    Kind kind;
    std::string help;
    double number = 0;
    int64_t integer = 0;
    bool boolean = false;
    std::string text;
    std::string defaultText;  // as the option list shows it
    bool given = false;
  };

  explicit FlagSet(std::string command) : command_(std::move(command)) {}

  // A number option whose value is not-a-number until given.
  void Number(std::string name, std::string help);
  void Int(std::string name, int64_t def, std::string help);
  void Bool(std::string name, std::string help);
  void Text(std::string name, std::string def, std::string help);

  // Parses `args`. On an error or a help request returns what to print on standard error: the error
  // (none for help) and the option list. The command then ends with the usage exit code.
  std::optional<std::string> Parse(const std::vector<std::string>& args);

  // The arguments after the options.
  const std::vector<std::string>& Args() const { return args_; }
  // The options that were given, in name order.
  std::vector<const Flag*> Given() const;

  const Flag& Get(std::string_view name) const;
  double Num(std::string_view name) const { return Get(name).number; }
  int64_t Integer(std::string_view name) const { return Get(name).integer; }
  bool On(std::string_view name) const { return Get(name).boolean; }
  const std::string& Str(std::string_view name) const { return Get(name).text; }
  bool IsGiven(std::string_view name) const { return Get(name).given; }

  // Every option with its help text and default, in name order.
  std::string Defaults() const;

 private:
  Flag* find(std::string_view name);
  std::optional<std::string> set(Flag& f, std::string_view value);
  std::string command_;
  std::vector<Flag> flags_;
  std::vector<std::string> args_;
};

// The number text of an option value: decimal or exponent form, "inf" and "nan" in any case.
std::optional<double> ParseNumber(std::string_view s);
std::optional<int64_t> ParseInteger(std::string_view s);
std::optional<bool> ParseBool(std::string_view s);

}  // namespace fw::cli

// The get command: has the running studio generate media for the project of the working folder, or
// lists what can be generated. Everything it prints goes to standard output.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace fw::cli {

// One option of get: a bare flag is a value of none (true); a name given more than once keeps all of
// its values in order.
struct GetOption {
  std::string name;
  std::vector<std::optional<std::string>> values;
  bool IsList() const { return values.size() > 1; }
  // The single text value, when there is exactly one and it is a text.
  const std::string* SingleText() const { return values.size() == 1 && values[0] ? &*values[0] : nullptr; }
};

struct GetArgs {
  std::string verb;
  std::vector<GetOption> options;  // in the order first given
  const GetOption* Find(std::string_view name) const;
};

}  // namespace fw::cli

// The get command: has the running studio generate media for the project of the working folder, or
// lists what can be generated. Everything it prints goes to standard output.
#pragma once

#include <cstdio>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "runinfo/dirs.h"

namespace fw::cli {

// One option of get: a bare flag is a value of none (true); a name given more than once keeps all of
// its values in order.
struct GetOption {
  std::string name;
  std::vector<std::optional<std::string>> values;
  bool IsList() const { return values.size() > 1; }
  // The single text value, when there is exactly one and it is a text.
  const std::string* SingleText() const {
    return values.size() == 1 && values[0] ? &*values[0] : nullptr;
  }
};

struct GetArgs {
  std::string verb;
  std::vector<GetOption> options;  // in the order first given
  const GetOption* Find(std::string_view name) const;
};

// The get grammar: "--name value", "--name=value", a bare "--flag", "-h"; one positional verb.
std::expected<GetArgs, std::string> parseGetArgs(const std::vector<std::string>& args);

// The get command through the studio of the data folder `dirs` names; returns the exit code.
int getCommand(const std::vector<std::string>& args, const runinfo::Dirs& dirs, std::FILE* out);

// What get does once its arguments are parsed and checked (listing or request): the generation
// services' side. `listing` is the listing mode.
int runGetWith(const GetArgs& args, bool listing, const runinfo::Dirs& dirs, std::FILE* out);

}  // namespace fw::cli

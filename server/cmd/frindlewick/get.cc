/*
 * Reads the arguments of get into a verb and options, and refuses what can be refused without a
 * project or a studio. No option name is checked against a list here; unknown ones are kept for
 * the request. getCommand then decides between listing and generating and hands over to
 * runGetWith, whose exit code it returns.
 */
#include "cmd/frindlewick/get.h"

#include "base/format.h"
#include "cmd/frindlewick/internal.h"

namespace fw::cli {

const GetOption* GetArgs::Find(std::string_view name) const {
  for (const auto& o : options) {
    if (o.name == name) return &o;
  }
  return nullptr;
}

std::expected<GetArgs, std::string> parseGetArgs(const std::vector<std::string>& args) {
  GetArgs out;
  auto add = [&](std::string name, std::optional<std::string> value) {
    for (auto& o : out.options) {
      if (o.name == name) {
        o.values.push_back(std::move(value));
        return;
      }
    }
    out.options.push_back({std::move(name), {std::move(value)}});
  };
  bool haveVerb = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "-h") {
      add("help", std::nullopt);
      continue;
    }
    if (!a.starts_with("--")) {
      if (haveVerb)
        return std::unexpected(
            Sprintf("frindlewick get: unexpected %s: options are written --name value", a));
      out.verb = a;
      haveVerb = true;
      continue;
    }
    std::string body = a.substr(2);
    // Without "=", the next argument is the value unless it starts with "--": "--n -1" gives "-1",
    // while "--loud --n" leaves loud bare.
    if (size_t eq = body.find('='); eq != std::string::npos) {
      add(body.substr(0, eq), body.substr(eq + 1));
    } else if (i + 1 < args.size() && !args[i + 1].starts_with("--")) {
      add(body, args[++i]);
    } else {
      add(body, std::nullopt);
    }
  }
  return out;
}

int getCommand(const std::vector<std::string>& args, const runinfo::Dirs& dirs, std::FILE* out) {
  auto parsed = parseGetArgs(args);
  if (!parsed) {
    std::fprintf(out, "%s\n", parsed.error().c_str());
    return 2;
  }
  bool listing = parsed->Find("help") || parsed->verb.empty() || parsed->verb == "help";
  // An empty text as in "--via=" passes, since it is still one text; request() later leaves it
  // out.
  if (const GetOption* via = parsed->Find("via"); via && !via->SingleText()) {
    std::fprintf(out, "frindlewick get: --via names a provider, e.g. --via home\n");
    return 2;
  }
  if (const GetOption* model = parsed->Find("model"); model && !model->SingleText()) {
    std::fprintf(out, "frindlewick get: --model names a model, e.g. --model <id>\n");
    return 2;
  }
  return runGetWith(*parsed, listing, dirs, out);
}

}  // namespace fw::cli

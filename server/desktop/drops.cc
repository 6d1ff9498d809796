#include "desktop/drops.h"

#include <filesystem>

#include "base/utf16.h"
#include "desktop/lines.h"
#include "jsval/value.h"

namespace fw::desktop {

std::string DropTableJson(const std::vector<std::string>& uris) {
  jsval::Value table = jsval::Value::NewObject();
  for (const auto& uri : uris) {
    auto url = ParseAddress(uri);
    // A file of another machine (a host other than this one) has no local path.
    if (!url || url->scheme() != "file" || !(url->host().empty() || url->host() == "localhost")) continue;
    std::filesystem::path path(std::string(url->path()));
    std::string name = RepairUtf8(path.filename().string());
    if (name.empty() || table.Member(name)) continue;
    table.Set(name, jsval::Value::NewString(RepairUtf8(path.string())));
  }
  return jsval::Stringify(table);
}

}  // namespace fw::desktop

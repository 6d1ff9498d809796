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
    if (path.filename().empty()) path = path.parent_path();  // a folder's address may end in "/"
    std::string name = RepairUtf8(path.filename().string());
    if (name.empty() || table.Member(name)) continue;
    std::error_code ec;
    std::string local = RepairUtf8(path.string());
    if (std::filesystem::is_directory(path, ec)) local += '/';
    table.Set(name, jsval::Value::NewString(std::move(local)));
  }
  return jsval::Stringify(table);
}

}  // namespace fw::desktop

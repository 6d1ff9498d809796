/*
 * Builds installer addresses from a configured base and a request's JSON values, with an empty
 * string as the answer for anything unusable.
 */
#include "desktopapp/desktopapp.h"

#include "base/ascii.h"

namespace fw::desktopapp {

namespace {

std::string textOf(const jsval::Value& v) { return v.Kind() == jsval::kString ? v.Str() : ""; }

}  // namespace

std::string DesktopEnvURL(std::string_view value) {
  return AsciiStartsWithFold(value, "http://") || AsciiStartsWithFold(value, "https://") ? std::string(value)
                                                                                         : "";
}

std::string DesktopInstaller(const jsval::Value& os, const jsval::Value& arch, std::string_view base) {
  while (base.ends_with('/')) base.remove_suffix(1);
  std::string a = textOf(arch), system = textOf(os);
  // Only these two exact spellings go on into the path, so a number, which textOf turns into "",
  // or "x86" ends here.
  if (base.empty() || (a != "arm64" && a != "x64")) return "";
  std::string b(base);
  if (system == "mac") return b + "/mac/" + a + "/Frindlewick-" + a + ".dmg";
  if (system == "win") return b + "/win/" + a + "/Frindlewick-Setup-" + a + ".exe";
  return "";
}

}  // namespace fw::desktopapp

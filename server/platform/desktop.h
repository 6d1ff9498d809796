// The desktop around the studio: the free space of a volume, and showing folders and files in the
// person's file manager (the freedesktop FileManager1 service on the session bus when there is one,
// else xdg-open on the folder), and opening web addresses in the person's browser.
//   std::optional<double> free = platform::DiskFree("/home/ann/Videos");
//   platform::OpenFolder(platform::FromEnvironment(), "/home/ann/Videos/Frindlewick/Projects");
//   platform::RevealItem(platform::FromEnvironment(), "/home/ann/Films/Trailer/film.html");
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace fw::platform {

// The bytes of the volume holding `path` that the current user may still fill (statvfs f_bavail
// times f_frsize), or none when the volume cannot be asked.
std::optional<double> DiskFree(const std::filesystem::path& path);

// How to reach the file manager.
struct Desktop {
  bool sessionBus = false;          // a D-Bus session bus is there (DBUS_SESSION_BUS_ADDRESS is set)
  std::string gdbus = "gdbus";      // the D-Bus caller, looked up on PATH
  std::string opener = "xdg-open";  // the fallback, looked up on PATH
};
// The desktop as the environment tells it now.
Desktop FromEnvironment();

// Opens a web address in the person's browser (the opener); starts it and returns at once. Whether
// it appeared is not reported; the call runs on a thread of its own.
void OpenURL(const Desktop& d, const std::string& url);
// Shows the folder's contents in the file manager; starts it and returns at once. Whether it
// appeared is not reported; the call runs on a thread of its own.
void OpenFolder(const Desktop& d, const std::filesystem::path& folder);
// Shows the file or folder selected in its parent folder in the file manager; returns at once.
void RevealItem(const Desktop& d, const std::filesystem::path& item);

// A file: URI of an absolute path with every byte but unreserved ones and "/" percent-encoded, so
// it passes a D-Bus call's text untouched.
std::string FileURI(const std::filesystem::path& path);

}  // namespace fw::platform

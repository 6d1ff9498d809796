// Version history of a project: its versions live in a private git store in the project's
// `.film/history` folder, with media kept by content beside it. This header holds the failure that
// reaches the studio's routes with an HTTP status and a code word, and the safe file writes.
//
//   if (auto st = history::writeAtomic(root / ".film" / "x.json", text, 0644); !st) return Fail(st.error());
//   if (const history::Error* e = history::AsError(err)) answer(e->Status, e->Message, e->Code);
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"

namespace fw::history {

// The identity of every history failure that the routes answer with its own status.
inline constexpr ErrorId ErrHistory{"history"};

// A history operation's failure for the routes: the text for the person, the HTTP status and the
// word the editor branches on (empty when there is none).
struct Error {
  std::string Message;
  int Status = 500;
  std::string Code;
};

// The fw::Error of a history failure; its text is the message and it is found again by AsError,
// also when other failures are wrapped around it.
fw::Error HistoryError(int status, std::string code, std::string message);
const Error* AsError(const fw::Error& e);
// 404 without a code: the path followed by " is not there".
fw::Error notThere(std::string_view path);

// The path, ".", 12 lowercase hex digits of random bytes and ".tmp": a temporary name beside it.
std::filesystem::path tempPath(const std::filesystem::path& path);
// Renames the temporary file over the target, trying 9 times with pauses from 20 ms doubling to
// 2560 ms; the last failure is returned (the temporary file stays for the caller to remove).
Status replaceFile(const std::filesystem::path& tmp, const std::filesystem::path& target);
// Writes the bytes to a temporary file with the permission bits and renames it over the target; on
// any failure the target is as it was and no temporary file is left.
Status writeAtomic(const std::filesystem::path& path, std::string_view bytes, unsigned mode);
// Copies all bytes of the source into the target (created or truncated, mode 0644).
Status copyFile(const std::filesystem::path& src, const std::filesystem::path& dst);
// The same as copyFile: this platform's file systems give no copy-on-write clone to rely on.
Status cloneFile(const std::filesystem::path& src, const std::filesystem::path& dst);

}  // namespace fw::history

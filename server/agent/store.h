// The assistant's chat store: everything the assistant and its panel find again, kept inside the
// project's .film folder: the panel's sessions and turns (chat/sessions.json, chat/turns/), the
// model's history of each session (chat/agent/<session>.jsonl), pictures by content
// (chat/images/<sha1>.<ext>), the event log of each turn (logs/<turn>.jsonl), the person's
// attachments (attachments/) and the reference pictures taken from the stage (refs/).
//
//   agent::Store st(root);                               // the project's key path
//   (void)st.AppendHistory("c_1", {user, reply});        // one write; a torn last line is cut first
//   auto talk = st.LoadHistory("c_1");                   // as the model is to see it
#pragma once

#include <cstddef>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "agent/changes.h"
#include "agent/message.h"
#include "agent/stream.h"
#include "base/error.h"
#include "jsval/value.h"

namespace fw::agent {

// An id that is not 1 to 120 letters, digits, "_", ":" or "-".
inline constexpr ErrorId ErrBadID{"agent: 不合法的 id"};
// A file or folder the call needed is not there (ENOENT).
inline constexpr ErrorId ErrNoFile{"agent: no such file"};
// A store folder that is not a folder, or an attachment path that does not name one.
inline constexpr ErrorId ErrNotAttachment{"agent: not an attachment path"};
// A text that was to be JSON is not.
inline constexpr ErrorId ErrBadJSON{"agent: 不合法的 JSON"};
// An attachment longer than the store takes.
inline constexpr ErrorId ErrTooLarge{"agent: the file is too large"};
// An attachment of no bytes.
inline constexpr ErrorId ErrEmptyFile{"agent: the file is empty"};
// A reference picture out of its number's range, or not a JPEG of a size the store keeps.
inline constexpr ErrorId ErrBadRefImage{"agent: not a valid reference picture"};

// What the panel saved: the sessions and last position as compact JSON texts, and the turn
// records (raw JSON) oldest first.
struct Chat {
  std::string Sessions = "[]";
  std::string Last = "null";
  std::vector<std::string> Turns;
};

// An open file handed to the caller, closed when it goes.
class OpenedFile {
 public:
  explicit OpenedFile(int fd) : fd_(fd) {}
  OpenedFile(OpenedFile&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  OpenedFile& operator=(OpenedFile&& o) noexcept;
  OpenedFile(const OpenedFile&) = delete;
  OpenedFile& operator=(const OpenedFile&) = delete;
  ~OpenedFile();
  int fd() const { return fd_; }
  // The whole rest of the file, or the read's error.
  Result<std::string> ReadAll();

 private:
  int fd_;
};

// A person's file name made safe to store: its last path element, without control characters and
// <>:"|?*, trimmed of dots and white space, "_" before a reserved device name, at most 200
// characters and at most the file systems' 255 bytes (the stem cut on a character boundary, an
// ending of up to 16 bytes kept); "file" when nothing is left.
std::string CleanAttachmentName(std::string_view name);

class Store {
 public:
  // A store of the project at `root` (its key path: absolute, links resolved). Owns no open files.
  explicit Store(std::filesystem::path root) : root_(std::move(root)) {}
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  const std::filesystem::path& root() const { return root_; }

  // The panel's saved state; missing files give "[]", "null" and no turns. Errors: "sessions.json
  // 损坏: <reason>", "turns/<name> 损坏", and the system's for a folder or file that cannot be read.
  Result<Chat> LoadChat() const;
  // Replaces sessions.json with both values compacted (empty ones read as [] and null). Errors:
  // ErrBadJSON (nothing written), ErrNotAttachment for a store folder that is not a
  // folder, and the write's.
  Status SaveSessions(std::string_view sessions, std::string_view last) const;
  // Replaces chat/turns/<turn>.json with the record byte for byte. Errors: ErrBadID, ErrBadJSON,
  // and those of the write.
  Status SaveTurn(std::string_view turn, std::string_view record) const;

  // Appends the messages to the session's history in one write, after cutting off a torn last line.
  // Errors: ErrBadID, and the system's.
  Status AppendHistory(std::string_view session, const std::vector<Message>& msgs);
  // Appends a summary line ({"summary","upto"}) and then the messages, as AppendHistory does.
  Status AppendSummary(std::string_view session, std::string_view summary, long long upto,
                       const std::vector<Message>& msgs);
  // The conversation as the model is to see it: from the last summary on (as one user message), a
  // torn last line dropped, and every tool call answered ("Cancelled." where no answer was kept).
  // A missing history is empty. Errors: ErrBadID, "历史损坏: <reason>", and the system's.
  Result<std::vector<Message>> LoadHistory(std::string_view session) const;

  // Stores a picture under chat/images by the SHA-1 of its bytes (kept when already there); gives
  // its project-relative path. Errors: those of the folder and the write.
  Result<std::string> SaveImage(std::string_view mime, std::string_view data) const;
  // A stored picture by its project-relative path ("/" or "\"). Errors: "agent: 图片路径不合法",
  // "agent: 图片不是普通文件" (a link anywhere on the way included), and the system's.
  Result<Image> ReadImage(std::string_view rel) const;

  // Appends one line to the turn's event log: the fields with `t` (ms since 1970) and `kind`, keys
  // in alphabetical order. Failures, an invalid id included, drop the line.
  void Log(std::string_view turn, std::string_view kind, const std::map<std::string, jsval::Value>& fields);
  // The turn's log lines (raw JSON), only the last `limit` bytes' whole lines when the limit is not
  // negative. A missing log is empty. Errors: ErrBadID, and the system's.
  Result<std::vector<std::string>> ReadLog(std::string_view turn, long long limit) const;

  // Stores the person's file under attachments with its clean name, or the next free "<stem> <n>"
  // form (the stem cut so that the name keeps within 255 bytes); an existing file is never replaced. Gives
  // the project-relative path. Errors: ErrTooLarge (more than `maxSize` bytes), ErrEmptyFile, the body's, and
  // the system's; no temporary file is left behind.
  Result<std::string> SaveAttachment(std::string_view name, Reader& body, std::size_t maxSize) const;
  // Stores the n-th reference picture of a turn as refs/<turn>-<n>.jpg, replacing an earlier one.
  // Errors: ErrBadID, ErrBadRefImage (n outside 1..64, not a JPEG of 3 bytes
  // to 8 MiB), and the write's.
  Result<std::string> SaveRefImage(std::string_view turn, int n, std::string_view jpeg) const;
  // Replaces the turn's change record (.film/chat/changes/<turn>.json). Errors: ErrBadID, the write's.
  Status SaveChanges(std::string_view turn, const Changes& c) const;
  // The turn's change record, nothing when none was saved. Errors: ErrBadID, the reader's and the
  // JSON decoder's.
  Result<std::optional<Changes>> LoadChanges(std::string_view turn) const;
  // Keeps the film.html text that the turn lost, then removes all but the 8 newest kept films.
  // Errors: ErrBadID, the write's, a removal's (the new copy stays).
  Status SaveFilmBefore(std::string_view turn, std::string_view film) const;
  // Writes the turn's kept film back as film.html when the project has none: "" when written back,
  // "exists" when a film.html (or anything of that name) is there, "gone" when no copy is kept.
  // Errors: ErrBadID, the system's (a film.html half written is removed).
  Result<std::string> RestoreFilm(std::string_view turn) const;

  // Opens an attachment or reference picture by its project-relative path, never through a link.
  // Errors: ErrNotAttachment for a path outside those folders or anything but a plain file, and the
  // system's (a missing file).
  Result<OpenedFile> OpenAttachment(std::string_view rel) const;

 private:
  Result<std::filesystem::path> filmDir(std::initializer_list<std::string_view> names) const;
  std::filesystem::path historyPath(std::string_view session) const;
  // Appends the lines in one write to `name` in the store folder `folders`, after cutting off a torn
  // tail when `trim`; neither the folders nor the file are followed through a link.
  Status appendLinesTrim(std::initializer_list<std::string_view> folders, const std::string& name,
                         const std::vector<std::string>& lines, bool trim);

  std::filesystem::path root_;
  std::mutex mu_;  // serialises the appends made through this store (history and log)
};

}  // namespace fw::agent

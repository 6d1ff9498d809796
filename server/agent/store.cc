/*
 * Keeps a project's chat sessions, turns, model history, logs, images, attachments and film copies
 * as files in the .film folder below root_. Writes there first pass filmDir, which creates the
 * folders and refuses links, and then replace a file atomically, append lines, or rename a
 * finished temporary file. LoadHistory replays the appended lines from the last summary on and
 * fills in missing tool answers. Images and attachments are opened through storePath and
 * openBelow, which check the path. Appends share mu_, and attachment names are chosen under a
 * mutex of the whole process.
 */
#include "agent/store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>
#include <limits>
#include <utility>

#include "agent/compact.h"
#include "agent/internal.h"
#include "base/digest.h"
#include "base/files.h"
#include "base/format.h"
#include "base/paths.h"
#include "base/random.h"
#include "base/times.h"
#include "base/utf16.h"
#include "jsval/object.h"
#include "jsval/raw.h"

namespace fw::agent {
namespace {

namespace fs = std::filesystem;
using jsval::Value;

// Chooses the names of attachments and moves them into place, for every store of the process.
std::mutex attachmentNameMu;

// ENOENT alone carries ErrNoFile, which is how LoadChat, LoadHistory and LoadChanges tell "nothing
// saved yet" from a real failure.
Error sysErr(std::string_view op, const fs::path& p, int e) {
  if (e == ENOENT) return Error(Sprintf("%s %s: %s", op, p.string(), std::strerror(e)), ErrNoFile);
  return Error(Sprintf("%s %s: %s", op, p.string(), std::strerror(e)));
}

Error badJSON() { return Error(ErrBadJSON); }

Status writeAtomic(const fs::path& path, std::string_view bytes) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return Fail(Sprintf("mkdir %s: %s", path.parent_path().string(), ec.message()));
  return WriteFileAtomic(path, bytes, 0644);
}

// The JSON text without white space between its tokens, strings kept byte for byte.
std::string compactJSON(std::string_view s) {
  // Expects valid JSON, which SaveSessions makes sure of by parsing first; this scan only follows
  // quotes and does not notice broken text.
  std::string out;
  out.reserve(s.size());
  bool inString = false;
  for (std::size_t i = 0; i < s.size(); i++) {
    char ch = s[i];
    if (inString) {
      out += ch;
      // A backslash takes the next character with it, so an escaped quote does not end the string
      // and the spaces after it are kept.
      if (ch == '\\' && i + 1 < s.size())
        out += s[++i];
      else if (ch == '"')
        inString = false;
      continue;
    }
    if (ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r') continue;
    if (ch == '"') inString = true;
    out += ch;
  }
  return out;
}

bool asciiSpace(char ch) {
  return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\v' || ch == '\f';
}

std::string_view trimASCII(std::string_view s) {
  while (!s.empty() && asciiSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && asciiSpace(s.back())) s.remove_suffix(1);
  return s;
}

// A whole file, ErrNoFile when it is not there.
Result<std::string> readWhole(const fs::path& p) {
  // Only a missing file is picked out here; every other failure is left for ReadFile to report.
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0 && errno == ENOENT) return Fail(sysErr("open", p, ENOENT));
  return ReadFile(p);
}

// Unicode white space as the trimming of names counts it; `len` gets the character's length.
bool unicodeSpaceAt(std::string_view s, std::size_t at, std::size_t* len) {
  unsigned char c = static_cast<unsigned char>(s[at]);
  *len = 1;
  // ASCII is decided from the single byte. The spaces in the table below take two or three bytes,
  // and then `len` is raised to match.
  if (c < 0x80) return asciiSpace(static_cast<char>(c));
  static constexpr std::string_view spaces[] = {
      "\u0085", "\u00a0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006",
      "\u2007", "\u2008", "\u2009", "\u200a", "\u2028", "\u2029", "\u202f", "\u205f", "\u3000"};
  for (auto sp : spaces)
    if (s.substr(at).starts_with(sp)) {
      *len = sp.size();
      return true;
    }
  return false;
}

// The length of the UTF-8 character that ends at `end` (exclusive).
std::size_t lastCharLen(std::string_view s, std::size_t end) {
  // `end` must be above 0. The loop steps back over UTF-8 continuation bytes, up to four bytes in
  // all: for "a中" with end 4 it passes bytes 3 and 2, stops at the lead byte 1 and gives 3.
  std::size_t at = end - 1;
  while (at > 0 && (static_cast<unsigned char>(s[at]) & 0xC0) == 0x80 && end - at < 4) at--;
  return end - at;
}

// Trims the end in either case and the start only when `front` is set: " .a. " becomes "a" with it
// and " .a" without. Callers that have just shortened a name leave `front` off, as the cut can
// bare a dot or space only at the end.
std::string trimDotsAndSpace(std::string_view s, bool front) {
  if (front) {
    for (;;) {
      std::size_t len = 0;
      if (!s.empty() && (s.front() == '.' || unicodeSpaceAt(s, 0, &len))) {
        s.remove_prefix(s.front() == '.' ? 1 : len);
        continue;
      }
      break;
    }
  }
  while (!s.empty()) {
    std::size_t len = lastCharLen(s, s.size()), l2 = 0;
    // A space counts only when it fills the whole last character, hence the comparison of the two
    // lengths.
    if (s.back() == '.' || (unicodeSpaceAt(s, s.size() - len, &l2) && l2 == len)) {
      s.remove_suffix(len);
      continue;
    }
    break;
  }
  return std::string(s);
}

// Whether the name is a reserved device name of Windows, with or without an extension.
bool reservedDevice(std::string_view name) {
  auto lower = [](std::string_view s) {
    std::string out(s);
    for (char& ch : out)
      if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    return out;
  };
  std::string l = lower(name);
  // The lengths of the device names that the name starts with. "com1.log" gives 4, and "com²"
  // gives 3 + 2 = 5, because the superscript takes two bytes. "conin$" gives both 3 and 6, so each
  // has to be tried.
  std::vector<std::size_t> heads;
  for (std::string_view w : {"con", "prn", "aux", "nul", "conin$", "conout$"})
    if (std::string_view(l).starts_with(w)) heads.push_back(w.size());
  for (std::string_view w : {"com", "lpt"}) {
    if (!std::string_view(l).starts_with(w)) continue;
    std::string_view rest = std::string_view(l).substr(3);
    if (!rest.empty() && rest[0] >= '1' && rest[0] <= '9') heads.push_back(4);
    for (std::string_view sup : {"\u00b9", "\u00b2", "\u00b3"})
      if (rest.starts_with(sup)) heads.push_back(3 + sup.size());
  }
  // After the device name, spaces are skipped and then the name must end or go on with a dot: "con
  // .txt" is reserved, while "console" is not, since an "s" follows.
  for (std::size_t at : heads) {
    while (at < l.size() && l[at] == ' ') at++;
    if (at == l.size() || l[at] == '.') return true;
  }
  return false;
}

std::string firstCodePoints(std::string_view s, std::size_t n, bool* cut) {
  // Each round takes one byte and the continuation bytes after it, so the cut falls between
  // characters. `cut` reports whether anything was left out, which tells the caller to trim the
  // new end.
  std::size_t at = 0, count = 0;
  while (at < s.size() && count < n) {
    at++;
    while (at < s.size() && (static_cast<unsigned char>(s[at]) & 0xC0) == 0x80) at++;
    count++;
  }
  *cut = at < s.size();
  return std::string(s.substr(0, at));
}

// A project-relative path of a store file: "\" read as "/", under `prefix`, in clean form, one
// element after the prefix, no NUL.
bool storePath(std::string rel, std::string_view prefix, std::string* name) {
  // ".film\refs\a.jpg" passes for the prefix ".film/refs/" and gives "a.jpg"; ".film/refs/b/a.jpg"
  // is refused for its second slash. `name` is set only on success.
  std::replace(rel.begin(), rel.end(), '\\', '/');
  if (!rel.starts_with(prefix) || rel.size() == prefix.size()) return false;
  if (CleanPath(rel, false) != rel) return false;
  std::string_view rest = std::string_view(rel).substr(prefix.size());
  if (rest.find('/') != std::string_view::npos || rest.find('\0') != std::string_view::npos) return false;
  *name = std::string(rest);
  return true;
}

Error notAttachment() { return Error(ErrNotAttachment); }

// Opens the plain file `name` in the folders below `root`, reaching neither a folder nor the file
// through a link: a project that arrives with them linked elsewhere cannot hand out outside files.
// A link, or anything but a folder on the way or a plain file at the end, is ErrNotAttachment.
Result<OpenedFile> openBelow(const fs::path& root, std::initializer_list<const char*> folders,
                             const std::string& name) {
  std::string rel;
  for (const char* f : folders) rel += std::string(f) + "/";
  auto fd = OpenBeneath(root, rel + name);
  // From here the OpenedFile owns the descriptor and closes it when destroyed.
  if (fd) return OpenedFile(*fd);
  if (fd.error().Is(ErrNotReal)) return Fail(notAttachment());
  if (fd.error().Is(ErrNoSuchFile)) return Fail(Error(fd.error().text(), ErrNoFile));
  return Fail(fd.error());
}

}  // namespace

OpenedFile& OpenedFile::operator=(OpenedFile&& o) noexcept {
  // Without this test a self-move would close the descriptor and then keep its number. Leaving -1
  // in the source makes sure that one descriptor is not closed twice.
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(o.fd_, -1);
  }
  return *this;
}

OpenedFile::~OpenedFile() {
  if (fd_ >= 0) ::close(fd_);
}

// Reads from the current offset, not from the start, which lets ReadLog seek first and get only
// the end of a file. An interrupted read is repeated; another error discards what was gathered.
Result<std::string> OpenedFile::ReadAll() {
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(Sprintf("read: %s", std::strerror(errno)));
    if (n == 0) return out;
    out.append(buf, static_cast<std::size_t>(n));
  }
}

std::string fileName(std::string_view id) {
  std::string out(id);
  std::replace(out.begin(), out.end(), ':', '-');
  return out;
}

// The longest name of one folder entry the file systems take, in bytes.
constexpr std::size_t kNameMax = 255;
// Endings longer than this are no file type to keep: the whole name is the stem.
constexpr std::size_t kEndingMax = 16;

// The ending of a name (from its last dot, unless that is its first character), or none.
std::size_t endingAt(std::string_view name) {
  // "photo.jpg" gives 5. A name without an ending gives its full length, so that substr at the
  // result is empty. The dot counts towards kEndingMax, which leaves 15 bytes after it.
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || name.size() - dot > kEndingMax) return name.size();
  return dot;
}

// The stem, the mark and the ending as one name within kNameMax bytes: the stem gives way on a
// character boundary, so the ending and the mark (" 2" of a second name) stay whole.
std::string fitted(std::string_view stem, std::string_view mark, std::string_view ending) {
  // When mark and ending leave no room for a stem, the ending joins the stem and may be cut with
  // it. The mark must itself be shorter than kNameMax, or this call would repeat without end.
  if (mark.size() + ending.size() >= kNameMax)
    return fitted(std::string(stem) + std::string(ending), mark, "");
  // With the mark " 2" and the ending ".jpg" the stem gets 255 - 2 - 4 = 249 bytes. A shortened
  // stem is trimmed again, so the result can be a little shorter than the limit.
  std::size_t room = kNameMax - mark.size() - ending.size();
  if (stem.size() <= room) return std::string(stem) + std::string(mark) + std::string(ending);
  return trimDotsAndSpace(stem.substr(0, Utf8PrefixBytes(stem, room)), false) + std::string(mark) +
         std::string(ending);
}

// Turns a name given from outside into one folder entry. "C:\tmp\a?.txt " loses its folders, the
// question mark and the last space and becomes "a.txt"; "con.txt" becomes "_con.txt".
std::string CleanAttachmentName(std::string_view name) {
  std::size_t slash = name.find_last_of("/\\");
  if (slash != std::string_view::npos) name = name.substr(slash + 1);
  std::string kept;
  for (char ch : name) {
    if (static_cast<unsigned char>(ch) < 0x20 ||
        std::string_view("<>:\"|?*").find(ch) != std::string_view::npos)
      continue;
    kept += ch;
  }
  std::string out = trimDotsAndSpace(kept, true);
  if (reservedDevice(out)) out = "_" + out;
  bool cut = false;
  std::string first = firstCodePoints(out, 200, &cut);
  if (cut) out = trimDotsAndSpace(first, false);
  // The limit of 200 counts characters, and a UTF-8 character takes up to four bytes, so 200 of
  // them may need 800 bytes. The byte limit therefore needs its own check, which shortens the stem
  // and keeps the ending.
  if (out.size() > kNameMax) {
    std::size_t at = endingAt(out);
    out = fitted(std::string_view(out).substr(0, at), "", std::string_view(out).substr(at));
  }
  // A name made only of dots, spaces or dropped characters ends up empty, and a file still needs
  // some name.
  if (out.empty()) return "file";
  return out;
}

// Walks from root_ down through .film and the given names, creating each folder that is missing.
// root_ itself must exist, because mkdir makes one level at a time.
Result<fs::path> Store::filmDir(std::initializer_list<std::string_view> names) const {
  fs::path p = root_;
  std::vector<std::string_view> all{".film"};
  all.insert(all.end(), names.begin(), names.end());
  for (std::string_view n : all) {
    p /= std::string(n);
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) {
      if (errno != ENOENT) return Fail(sysErr("lstat", p, errno));
      // EEXIST means that someone else created the entry since the lstat; the second lstat then
      // looks at what is there now.
      if (::mkdir(p.c_str(), 0755) != 0 && errno != EEXIST) return Fail(sysErr("mkdir", p, errno));
      if (::lstat(p.c_str(), &st) != 0) return Fail(sysErr("lstat", p, errno));
    }
    // lstat does not follow links, so a link to a folder fails here just as a plain file does.
    if (!S_ISDIR(st.st_mode)) return Fail(notAttachment());
  }
  return p;
}

fs::path Store::historyPath(std::string_view session) const {
  return root_ / ".film" / "chat" / "agent" / (fileName(session) + ".jsonl");
}

// Cuts the file back to just after its last line feed, which removes a line whose write was cut
// short. Appends must be held off meanwhile, or a line still being written would look torn;
// appendLinesTrim holds mu_ around the call.
Status trimTornTail(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    // Nothing to trim: the append that follows creates the file.
    if (errno == ENOENT) return {};
    return Fail(sysErr("open", path, errno));
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Fail(sysErr("stat", path, errno));
  off_t size = st.st_size;
  if (size == 0) return {};
  // The usual file ends in a line feed, so one byte settles the matter without a search.
  char last = 0;
  if (::pread(fd, &last, 1, size - 1) != 1) return Fail(sysErr("read", path, errno));
  if (last == '\n') return {};
  std::vector<char> buf(65536);
  off_t end = size;
  // Stays 0 when no line feed is found at all, and the file is then emptied. For the six bytes of
  // {}, a line feed and {"a the feed is at offset 2, so the cut is at 3.
  off_t cut = 0;
  while (end > 0) {
    // Searches backwards in blocks of 64 KiB, so a long history is not read in full to find its
    // last line.
    off_t start = std::max<off_t>(0, end - static_cast<off_t>(buf.size()));
    ssize_t n = ::pread(fd, buf.data(), static_cast<std::size_t>(end - start), start);
    if (n != end - start) return Fail(sysErr("read", path, errno));
    auto* hit = static_cast<char*>(::memrchr(buf.data(), '\n', static_cast<std::size_t>(n)));
    if (hit) {
      cut = start + (hit - buf.data()) + 1;
      break;
    }
    end = start;
  }
  if (::ftruncate(fd, cut) != 0) return Fail(sysErr("truncate", path, errno));
  return {};
}

Status Store::appendLinesTrim(std::initializer_list<std::string_view> folders, const std::string& name,
                              const std::vector<std::string>& lines, bool trim) {
  // The folders and the file are never reached through a link: a project fetched from elsewhere
  // cannot point the assistant's appends outside it.
  auto dir = filmDir(folders);
  if (!dir) return Fail(dir.error());
  fs::path path = *dir / name;
  // All lines go out in one write, so a summary and the messages that follow it are appended
  // together.
  std::string buf;
  for (const auto& l : lines) buf += l + "\n";
  // Covers the trimming and the write as one step; another append of this store in between could
  // have its line cut off.
  std::lock_guard<std::mutex> l(mu_);
  if (trim)
    if (auto st = trimTornTail(path); !st) return st;
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return Fail(sysErr("open", path, errno));
  ssize_t n = ::write(fd, buf.data(), buf.size());
  // Saved at once, because close may change errno.
  int e = errno;
  ::close(fd);
  // A short write sets no errno, so it is reported as EIO. Where `trim` is set, the part it leaves
  // behind is removed by the next append.
  if (n != static_cast<ssize_t>(buf.size())) return Fail(sysErr("write", path, n < 0 ? e : EIO));
  return {};
}

// The time LoadChat sorts a turn by. Numbers, numeric strings and RFC 3339 strings are taken, null
// counts as 0, and anything else gives the smallest value, which puts the turn first instead of
// failing the load.
long long turnCreatedAt(const Value& record) {
  constexpr long long kFirst = std::numeric_limits<long long>::min();
  const Value* turn = record.Member("turn");
  if (!turn || turn->Kind() != jsval::kObject) return kFirst;
  const Value* at = turn->Member("createdAt");
  if (!at || at->Kind() == jsval::kUndefined) return kFirst;
  if (at->Kind() == jsval::kNull) return 0;
  auto ms = [](double d) -> long long {
    // long long ends near 9.223e18, so this bound keeps the cast in range; casting a larger double
    // would be undefined behavior.
    if (!std::isfinite(d) || std::abs(d) > 9.2e18) return kFirst;
    return static_cast<long long>(d);
  };
  if (at->Kind() == jsval::kNumber) return ms(at->Num());
  if (at->Kind() != jsval::kString) return kFirst;
  const std::string& s = at->Str();
  double d = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), d);
  // The number must use up the whole string. For "2024-05-01T00:00:00Z" from_chars stops after
  // 2024, and the text goes on to the date parser.
  if (!s.empty() && ec == std::errc() && end == s.data() + s.size()) return ms(d);
  if (auto t = ParseRFC3339(s)) return *t;
  return kFirst;
}

Result<Chat> Store::LoadChat() const {
  Chat out;
  fs::path chat = root_ / ".film" / "chat";
  auto sessions = readWhole(chat / "sessions.json");
  if (sessions) {
    auto v = jsval::Parse(*sessions);
    if (!v || v->Kind() != jsval::kObject)
      return Fail(Error("sessions.json 损坏: " + (v ? std::string("not an object") : v.error().text())));
    // Without a list, or with null for it, Sessions keeps its default. Both fields are handed on
    // as JSON text, not as parsed values.
    if (const Value* s = v->Member("sessions"); s && s->Kind() != jsval::kNull)
      out.Sessions = jsval::Stringify(*s);
    if (const Value* l = v->Member("last")) out.Last = jsval::Stringify(*l);
  } else if (!sessions.error().Is(ErrNoFile)) {
    return Fail(sessions.error());
  }
  std::error_code ec;
  fs::directory_iterator it(chat / "turns", ec);
  if (ec) {
    // No turns folder means that no turn has been saved yet, which is a normal state.
    if (ec == std::errc::no_such_file_or_directory) return out;
    return Fail(Sprintf("read %s: %s", (chat / "turns").string(), ec.message()));
  }
  struct Turn {
    long long at;
    std::string name, raw;
  };
  std::vector<Turn> turns;
  for (const auto& e : it) {
    std::string name = e.path().filename().string();
    if (e.is_directory(ec) || !name.ends_with(".json")) continue;
    auto raw = ReadFile(e.path());
    if (!raw) return Fail(raw.error());
    auto v = jsval::Parse(*raw);
    // One damaged turn fails the whole load, so the caller does not get a chat with a silent gap.
    if (!v) return Fail(Error("turns/" + name + " 损坏"));
    turns.push_back({turnCreatedAt(*v), name, std::move(*raw)});
  }
  // Equal times are ordered by file name, since the directory listing comes in no set order and
  // the chat would otherwise change between loads.
  std::stable_sort(turns.begin(), turns.end(), [](const Turn& a, const Turn& b) {
    if (a.at != b.at) return a.at < b.at;
    return a.name < b.name;
  });
  for (auto& t : turns) out.Turns.push_back(std::move(t.raw));
  return out;
}

Status Store::SaveSessions(std::string_view sessions, std::string_view last) const {
  std::string s = trimASCII(sessions).empty() ? "[]" : std::string(sessions);
  std::string l = trimASCII(last).empty() ? "null" : std::string(last);
  // Both texts are spliced into the file unparsed below, so broken JSON has to be refused here or
  // it would spoil sessions.json as a whole.
  if (!jsval::Parse(s) || !jsval::Parse(l)) return Fail(badJSON());
  // Raw, so the texts keep their strings byte for byte.
  std::string file = jsval::StringifyWithRaw(jsval::Object({{"version", 1}}),
                                             {{"last", compactJSON(l)}, {"sessions", compactJSON(s)}});
  auto dir = filmDir({"chat"});
  if (!dir) return Fail(dir.error());
  return writeAtomic(*dir / "sessions.json", file);
}

Status Store::SaveTurn(std::string_view turn, std::string_view record) const {
  if (!ValidID(turn)) return Fail(ErrBadID);
  // Parsed only as a check, because LoadChat fails on a turn it cannot parse. The record is stored
  // as it was given.
  if (!jsval::Parse(record)) return Fail(badJSON());
  auto dir = filmDir({"chat", "turns"});
  if (!dir) return Fail(dir.error());
  return writeAtomic(*dir / (fileName(turn) + ".json"), record);
}

Status Store::AppendHistory(std::string_view session, const std::vector<Message>& msgs) {
  if (!ValidID(session)) return Fail(ErrBadID);
  std::vector<std::string> lines;
  for (const Message& m : msgs) lines.push_back(MessageJSON(m));
  return appendLinesTrim({"chat", "agent"}, fileName(session) + ".jsonl", lines, true);
}

Status Store::AppendSummary(std::string_view session, std::string_view summary, long long upto,
                            const std::vector<Message>& msgs) {
  if (!ValidID(session)) return Fail(ErrBadID);
  // The summary line goes before the messages, since LoadHistory drops everything read before a
  // summary. `upto` is stored with it, but LoadHistory does not use it.
  Value line = Value::NewObject();
  line.Set("summary", Value::NewString(std::string(summary)));
  line.Set("upto", Value::NewNumber(static_cast<double>(upto)));
  std::vector<std::string> lines{jsval::Stringify(line)};
  for (const Message& m : msgs) lines.push_back(MessageJSON(m));
  return appendLinesTrim({"chat", "agent"}, fileName(session) + ".jsonl", lines, true);
}

Result<std::vector<Message>> Store::LoadHistory(std::string_view session) const {
  if (!ValidID(session)) return Fail(ErrBadID);
  auto text = readWhole(historyPath(session));
  if (!text) {
    if (text.error().Is(ErrNoFile)) return std::vector<Message>{};
    return Fail(text.error());
  }
  std::vector<Message> msgs;
  std::string_view rest = *text;
  while (!rest.empty()) {
    std::size_t lf = rest.find('\n');
    bool torn = lf == std::string_view::npos;
    std::string_view line = trimASCII(rest.substr(0, lf));
    rest = torn ? std::string_view() : rest.substr(lf + 1);
    if (line.empty()) continue;
    auto v = jsval::Parse(line);
    if (!v) {
      if (torn) break;  // a write cut short; the next append cuts it off
      return Fail(Error("历史损坏: " + v.error().text(), v.error()));
    }
    // A summary replaces all messages read so far: the lines m1, m2, summary, m3 load as the
    // summary message and m3. The older lines stay in the file.
    if (const Value* s = v->Member("summary");
        s && s->Kind() != jsval::kUndefined && s->Kind() != jsval::kNull) {
      if (s->Kind() != jsval::kString) return Fail(Error("历史损坏: summary 必须是字符串"));
      msgs.clear();
      msgs.push_back(SummaryMessage(s->Str()));
      continue;
    }
    auto m = MessageFromValue(*v);
    if (!m) return Fail(Error("历史损坏: " + m.error().text(), m.error()));
    msgs.push_back(std::move(*m));
  }
  // Works on the loaded copy only; the answers it adds are not written back.
  return repairToolResults(msgs);
}

// Gives each tool call of an assistant message an answer. If a message calls a and b and only a
// was answered, a "Cancelled." answer for b follows that of a. Only the tool messages directly
// after the call count as its answers.
std::vector<Message> repairToolResults(const std::vector<Message>& msgs) {
  std::vector<Message> out;
  out.reserve(msgs.size());
  for (std::size_t i = 0; i < msgs.size();) {
    const Message& m = msgs[i];
    out.push_back(m);
    i++;
    if (m.Role != "assistant" || m.ToolCalls.empty()) continue;
    std::vector<std::string> answered;
    while (i < msgs.size() && msgs[i].Role == "tool") {
      answered.push_back(msgs[i].ToolCallID);
      out.push_back(msgs[i]);
      i++;
    }
    for (const ToolCall& c : m.ToolCalls)
      if (std::find(answered.begin(), answered.end(), c.ID) == answered.end())
        out.push_back(Message{.Role = "tool", .Content = std::string("Cancelled."), .ToolCallID = c.ID});
  }
  return out;
}

Result<std::string> Store::SaveImage(std::string_view mime, std::string_view data) const {
  std::string_view ext = ExtOfMIME(mime);
  // The name comes from the content, so saving the same bytes with the same type again gives the
  // same path and needs no second write.
  std::string name = Sha1Hex(data) + "." + std::string(ext.empty() ? "bin" : ext);
  std::string rel = ".film/chat/images/" + name;
  struct stat st {};
  if (::stat((root_ / rel).c_str(), &st) == 0) return rel;
  auto dir = filmDir({"chat", "images"});
  if (!dir) return Fail(dir.error());
  if (auto w = writeAtomic(*dir / name, data); !w) return Fail(w.error());
  return rel;
}

Result<Image> Store::ReadImage(std::string_view rel) const {
  std::string name;
  if (!storePath(std::string(rel), ".film/chat/images/", &name)) return Fail("agent: 图片路径不合法");
  auto f = openBelow(root_, {".film", "chat", "images"}, name);
  if (!f) {
    // The shared helper speaks of attachments, so its refusal is replaced by a text about images.
    if (f.error().Is(ErrNotAttachment)) return Fail("agent: 图片不是普通文件");
    return Fail(f.error());
  }
  auto data = f->ReadAll();
  if (!data) return Fail(data.error());
  std::size_t dot = name.rfind('.');
  std::string_view mime = dot == std::string::npos ? "" : MIMEOfExt(std::string_view(name).substr(dot + 1));
  return Image{.MIME = std::string(mime.empty() ? "application/octet-stream" : mime),
               .Data = std::move(*data)};
}

void Store::Log(std::string_view turn, std::string_view kind, const std::map<std::string, Value>& fields) {
  if (!ValidID(turn)) return;
  std::map<std::string, Value> all = fields;
  auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  // Set after copying the caller's fields, so a field named "t" or "kind" cannot displace the time
  // in milliseconds or the kind.
  all["t"] = Value::NewNumber(static_cast<double>(now.count()));
  all["kind"] = Value::NewString(std::string(kind));
  Value line = Value::NewObject();
  for (const auto& [k, v] : all) line.Set(k, v);
  std::string text;
  try {
    text = jsval::Stringify(line);
  } catch (const jsval::Misuse&) {
    return;  // a value that cannot be written drops the line, as the log promises
  }
  // A log is a record for later reading; a failure to keep a line must not stop the turn.
  (void)appendLinesTrim({"logs"}, fileName(turn) + ".jsonl", {text}, false);
}

Result<std::vector<std::string>> Store::ReadLog(std::string_view turn, long long limit) const {
  if (!ValidID(turn)) return Fail(ErrBadID);
  fs::path p = root_ / ".film" / "logs" / (fileName(turn) + ".jsonl");
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::vector<std::string>{};
    return Fail(sysErr("open", p, errno));
  }
  // Takes over the descriptor, so every return below closes it.
  OpenedFile f(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Fail(sysErr("stat", p, errno));
  bool partial = false;
  if (limit >= 0 && st.st_size > limit) {
    // With 100 bytes and a limit of 30 reading starts at 70, and byte 69 tells whether a line
    // starts there. The size is above the limit, so `from` is at least 1 and the byte before it
    // exists. A negative limit reads the whole file.
    off_t from = st.st_size - static_cast<off_t>(limit);
    char before = 0;
    if (::pread(fd, &before, 1, from - 1) != 1) return Fail(sysErr("read", p, errno));
    partial = before != '\n';
    if (::lseek(fd, from, SEEK_SET) < 0) return Fail(sysErr("seek", p, errno));
  }
  auto text = f.ReadAll();
  if (!text) return Fail(text.error());
  std::string_view rest = *text;
  if (partial) {
    // The rest of the line that was cut into is skipped. If no line feed follows, the window lies
    // inside one long line and the result is empty.
    std::size_t lf = rest.find('\n');
    rest = lf == std::string_view::npos ? std::string_view() : rest.substr(lf + 1);
  }
  std::vector<std::string> out;
  while (!rest.empty()) {
    std::size_t lf = rest.find('\n');
    std::string_view line = trimASCII(rest.substr(0, lf));
    rest = lf == std::string_view::npos ? std::string_view() : rest.substr(lf + 1);
    if (!line.empty()) out.emplace_back(line);
  }
  return out;
}

namespace {

// Copies at most `maxSize` + 1 bytes of the body into the open file; gives how many.
Result<std::size_t> copyBody(Reader& body, int fd, std::size_t maxSize, const fs::path& shown) {
  std::vector<char> buf(65536);
  std::size_t total = 0;
  while (total <= maxSize) {
    // The one byte past the limit lets the caller tell a full body from one too large: with
    // maxSize 10, a total of 10 is accepted and 11 is refused. The rest of a large body is not
    // read.
    auto n = body.Read(buf.data(), std::min(buf.size(), maxSize + 1 - total));
    if (!n) return Fail(n.error());
    if (*n == 0) break;
    // write may take fewer bytes than offered, so the remainder is offered again.
    for (std::size_t off = 0; off < *n;) {
      ssize_t w = ::write(fd, buf.data() + off, *n - off);
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return Fail(sysErr("write", shown, errno));
      off += static_cast<std::size_t>(w);
    }
    total += *n;
  }
  return total;
}

// The candidate names of a clean name: itself, then "<stem> 2<ext>", "<stem> 3<ext>", …, the stem
// cut where the number would take the name past the file systems' limit.
std::string candidate(const std::string& clean, int n) {
  if (n == 1) return clean;
  // "a.txt" with 2 gives "a 2.txt" and "README" gives "README 2". The ending is not held to
  // kEndingMax here; one that leaves no room is handled by `fitted`.
  std::size_t dot = clean.rfind('.');
  if (dot == std::string::npos || dot == 0) dot = clean.size();
  std::string_view name(clean);
  return fitted(name.substr(0, dot), " " + std::to_string(n), name.substr(dot));
}

// Moves the temporary file to the first free candidate name, never over an existing file.
Result<std::string> placeAttachment(const fs::path& dir, const fs::path& tmp, const std::string& clean) {
  std::lock_guard<std::mutex> l(attachmentNameMu);
  for (int n = 1;; n++) {
    std::string name = candidate(clean, n);
    fs::path target = dir / name;
    struct stat st {};
    // lstat also counts a link that points nowhere as a taken name.
    if (::lstat(target.c_str(), &st) == 0) continue;
    if (errno != ENOENT) return Fail(sysErr("lstat", target, errno));
    // The mutex holds back only this process. If another one takes the name after the lstat,
    // RENAME_NOREPLACE fails with EEXIST and the next number is tried.
    if (::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return name;
    if (errno != EEXIST) return Fail(sysErr("rename", target, errno));
  }
}

}  // namespace

Result<std::string> Store::SaveAttachment(std::string_view name, Reader& body, std::size_t maxSize) const {
  std::string clean = CleanAttachmentName(name);
  auto dir = filmDir({"attachments"});
  if (!dir) return Fail(dir.error());
  // The body first goes to a temporary file in the same folder, so the later rename stays within
  // one file system and the final name appears only with the full content.
  fs::path tmp = *dir / (".tmp-" + RandomHex(8));
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return Fail(sysErr("create", tmp, errno));
  auto copied = copyBody(body, fd, maxSize, tmp);
  // A write error can show up as late as close, so its result counts as part of the copy.
  bool closed = ::close(fd) == 0;
  // Every failure from here on removes the temporary file.
  auto fail = [&](Error e) -> Result<std::string> {
    ::unlink(tmp.c_str());
    return Fail(std::move(e));
  };
  if (!copied) return fail(copied.error());
  if (!closed) return fail(sysErr("close", tmp, errno));
  if (*copied > maxSize) return fail(Error(ErrTooLarge));
  if (*copied == 0) return fail(Error(ErrEmptyFile));
  // The file was created readable by its owner alone and is opened to other readers only once it
  // is complete.
  if (::chmod(tmp.c_str(), 0644) != 0) return fail(sysErr("chmod", tmp, errno));
  auto placed = placeAttachment(*dir, tmp, clean);
  if (!placed) return fail(placed.error());
  return ".film/attachments/" + *placed;
}

Result<std::string> Store::SaveRefImage(std::string_view turn, int n, std::string_view jpeg) const {
  if (!ValidID(turn)) return Fail(ErrBadID);
  // Accepts numbers from 1 to 64 and data of 3 bytes to 8 MiB that starts with the JPEG marker
  // bytes. The size test comes before the comparison of those bytes.
  if (n < 1 || n > 64 || jpeg.size() < 3 || jpeg.size() > 8388608 || jpeg.substr(0, 3) != "\xFF\xD8\xFF")
    return Fail(ErrBadRefImage);
  auto dir = filmDir({"refs"});
  if (!dir) return Fail(dir.error());
  std::string name = fileName(turn) + "-" + std::to_string(n) + ".jpg";
  if (auto w = writeAtomic(*dir / name, jpeg); !w) return Fail(w.error());
  return ".film/refs/" + name;
}

Result<OpenedFile> Store::OpenAttachment(std::string_view rel) const {
  std::string name;
  // Only these two folders are served, and a path elsewhere in .film is refused like a link. Each
  // call to storePath gets a fresh copy, since it rewrites the backslashes in its argument.
  if (storePath(std::string(rel), ".film/attachments/", &name))
    return openBelow(root_, {".film", "attachments"}, name);
  if (storePath(std::string(rel), ".film/refs/", &name)) return openBelow(root_, {".film", "refs"}, name);
  return Fail(notAttachment());
}

namespace {

constexpr std::string_view kKeptFilm = ".film.html";

// Removes all but the newest `keep` kept films of the folder (equal times: the larger name first).
Status pruneKeptFilms(const fs::path& dir, int keep) {
  std::vector<std::pair<long long, std::string>> films;
  std::error_code ec;
  for (const fs::directory_entry& e : fs::directory_iterator(dir, ec)) {
    std::string name = e.path().filename().string();
    struct stat st {};
    // The folder also holds the JSON files of SaveChanges, which the ending leaves out; links and
    // folders are skipped as well.
    if (!name.ends_with(kKeptFilm) || ::lstat(e.path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    films.emplace_back(st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec, std::move(name));
  }
  if (ec) return Fail(Sprintf("list %s: %s", dir.string(), ec.message()));
  // Newest first: with times 5, 9 and 7 and `keep` 2 the order is 9, 7, 5, and the film of time 5
  // is removed. `keep` must not be negative, as it becomes an unsigned index.
  std::sort(films.begin(), films.end(), [](const auto& a, const auto& b) { return a > b; });
  for (std::size_t i = keep; i < films.size(); ++i)
    if (::unlink((dir / films[i].second).c_str()) != 0 && errno != ENOENT)
      return Fail(sysErr("remove", dir / films[i].second, errno));
  return {};
}

}  // namespace

Status Store::SaveChanges(std::string_view turn, const Changes& c) const {
  if (!ValidID(turn)) return Fail(ErrBadID);
  auto dir = filmDir({"chat", "changes"});
  if (!dir) return Fail(dir.error());
  return writeAtomic(*dir / (fileName(turn) + ".json"), jsval::Stringify(ChangesValue(c)));
}

Result<std::optional<Changes>> Store::LoadChanges(std::string_view turn) const {
  if (!ValidID(turn)) return Fail(ErrBadID);
  fs::path p = root_ / ".film" / "chat" / "changes" / (fileName(turn) + ".json");
  auto text = readWhole(p);
  if (!text) {
    // An empty optional says that no changes were recorded for the turn, which callers can tell
    // from a failed read.
    if (text.error().Is(ErrNoFile)) return std::optional<Changes>();
    return Fail(text.error());
  }
  auto v = jsval::Parse(*text);
  if (!v) return Fail(v.error());
  return std::optional<Changes>(ChangesFromValue(*v));
}

Status Store::SaveFilmBefore(std::string_view turn, std::string_view film) const {
  if (!ValidID(turn)) return Fail(ErrBadID);
  auto dir = filmDir({"chat", "changes"});
  if (!dir) return Fail(dir.error());
  // Written before the pruning, so the new copy is counted among the films to keep.
  if (auto st = writeAtomic(*dir / (fileName(turn) + std::string(kKeptFilm)), film); !st) return st;
  return pruneKeptFilms(*dir, kKeptFilms);
}

// Puts the kept copy back as film.html. The result is an empty string when that worked, "exists"
// when a film.html is already there, and "gone" when no plain file is kept for the turn.
Result<std::string> Store::RestoreFilm(std::string_view turn) const {
  if (!ValidID(turn)) return Fail(ErrBadID);
  struct stat st {};
  if (::lstat((root_ / "film.html").c_str(), &st) == 0) return std::string("exists");
  fs::path copy = root_ / ".film" / "chat" / "changes" / (fileName(turn) + std::string(kKeptFilm));
  if (::lstat(copy.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return std::string("gone");
    return Fail(sysErr("lstat", copy, errno));
  }
  if (!S_ISREG(st.st_mode)) return std::string("gone");
  auto text = readWhole(copy);
  if (!text) return Fail(text.error());
  // A film.html may have appeared since the check at the top. The exclusive create then leaves it
  // alone and gives false, which becomes "exists".
  auto made = CreateFileExclusive(root_ / "film.html", *text, 0644);
  if (!made) return Fail(made.error());
  return std::string(*made ? "" : "exists");
}

}  // namespace fw::agent

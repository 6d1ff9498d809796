/*
 * Writes a ZIP archive of uncompressed members, each taken from a file or from bytes in memory.
 * ZipFiles checks the names, has writeArchive fill a temporary file and renames that over the
 * target. For a member, Writer appends a header with a zero checksum, then the data, and
 * afterwards puts the checksum into the header. The Written records gathered on the way become the
 * central directory, so it has to follow the last member.
 */
#include "zip/zip.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <set>

#include "base/files.h"
#include "base/format.h"

namespace fw::zip {
namespace fs = std::filesystem;

namespace {

// Also the mark in a 32-bit field that the real value is in a ZIP64 record, so a value equal to it
// already counts as too big.
constexpr std::uint64_t kMax32 = 0xFFFFFFFFu;
// Bounds the copy buffer and the data copied between two looks at the context: 10 MiB goes in full
// reads of 4, 4 and 2 MiB.
constexpr std::size_t kChunk = 4u << 20;

// What the central directory needs of a member already written.
struct Written {
  std::string name;
  std::uint32_t crc = 0;
  std::uint64_t size = 0, offset = 0;
  unsigned mode = 0644;
};

struct Stamp {
  std::uint16_t time = 0, date = 0;
};

// Local time in two 16-bit fields, seconds halved to fit: 13:45:31 gives 13 * 2048 + 45 * 32 + 15
// = 28079, read back as 13:45:30.
Stamp dosStamp() {
  std::time_t now = std::time(nullptr);
  std::tm t{};
  localtime_r(&now, &t);
  return {static_cast<std::uint16_t>(t.tm_hour * 2048 + t.tm_min * 32 + t.tm_sec / 2),
          static_cast<std::uint16_t>((t.tm_year + 1900 - 1980) * 512 + (t.tm_mon + 1) * 32 + t.tm_mday)};
}

// Little-endian record bytes.
struct Rec {
  std::string b;
  Rec& u16(std::uint64_t v) { return put(v, 2); }
  Rec& u32(std::uint64_t v) { return put(v, 4); }
  Rec& u64(std::uint64_t v) { return put(v, 8); }
  Rec& put(std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i) b += static_cast<char>((v >> (8 * i)) & 0xFF);
    return *this;
  }
  Rec& raw(std::string_view s) {
    b += s;
    return *this;
  }
};

Error sysError(const std::string& what) { return Error(what + ": " + std::strerror(errno)); }
Error cancelled() { return Error("cancelled", ErrCancelled); }

// The archive file, written at explicit positions.
class Out {
 public:
  explicit Out(int fd) : fd_(fd) {}
  ~Out() {
    if (fd_ >= 0) ::close(fd_);
  }
  // Loops because pwrite may take only part of the bytes. It leaves pos_ alone, so entry can patch
  // an earlier header without moving the place where append goes on.
  Status at(std::uint64_t pos, std::string_view bytes, const fs::path& path) {
    while (!bytes.empty()) {
      ssize_t n = ::pwrite(fd_, bytes.data(), bytes.size(), static_cast<off_t>(pos));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return Fail(sysError("zip: " + path.string()));
      bytes.remove_prefix(static_cast<std::size_t>(n));
      pos += static_cast<std::uint64_t>(n);
    }
    return {};
  }
  Status append(std::string_view bytes, const fs::path& path) {
    if (auto st = at(pos_, bytes, path); !st) return st;
    pos_ += bytes.size();
    return {};
  }
  std::uint64_t pos() const { return pos_; }
  Status close(const fs::path& path) {
    int fd = fd_;
    // Cleared before the call, so the destructor does not close the same descriptor again even
    // when this close fails.
    fd_ = -1;
    if (::close(fd) != 0) return Fail(sysError("zip: " + path.string()));
    return {};
  }

 private:
  int fd_;
  std::uint64_t pos_ = 0;
};

// From kMax32 bytes on, both 32-bit sizes carry the mark and a 20-byte extra follows the name: id
// and length of 2 bytes each, then the size twice in 8 bytes.
std::string localHeader(const std::string& name, std::uint64_t size, Stamp s) {
  bool big = size >= kMax32;
  Rec r;
  r.u32(0x04034b50).u16(big ? 45 : 20).u16(0x0800).u16(0).u16(s.time).u16(s.date).u32(0);
  r.u32(big ? kMax32 : size).u32(big ? kMax32 : size).u16(name.size()).u16(big ? 20 : 0).raw(name);
  if (big) r.u16(0x0001).u16(16).u64(size).u64(size);
  return r.b;
}

std::string centralHeader(const Written& w, Stamp s) {
  // Holds just the values that do not fit, sizes before offset. A small member starting beyond 4
  // GiB needs the offset alone: 8 bytes, or 12 with the extra's id and length.
  Rec extra;
  bool big = w.size >= kMax32, far = w.offset >= kMax32;
  if (big) extra.u64(w.size).u64(w.size);
  if (far) extra.u64(w.offset);
  const int version = extra.b.empty() ? 20 : 45;
  Rec r;
  // Made on Unix with a regular file's mode: unzip here reads names of an MS-DOS host as OEM text,
  // UTF-8 flag or not, and gives members of a Unix host without a mode no permissions at all.
  r.u32(0x02014b50)
      .put(version, 1)
      .put(3, 1)
      .put(version, 1)
      .put(0, 1)
      .u16(0x0800)
      .u16(0)
      .u16(s.time)
      .u16(s.date);
  r.u32(w.crc).u32(big ? kMax32 : w.size).u32(big ? kMax32 : w.size).u16(w.name.size());
  // The mask keeps a mode from bringing its own file type: 0644 becomes 0100644, or 0x81A4, and is
  // stored as 0x81A40000.
  r.u16(extra.b.empty() ? 0 : extra.b.size() + 4)
      .u16(0)
      .u16(0)
      .u16(0)
      .u32((0100000u | (w.mode & 07777u)) << 16);
  r.u32(far ? kMax32 : w.offset);
  r.raw(w.name);
  if (!extra.b.empty()) r.u16(0x0001).u16(extra.b.size()).raw(extra.b);
  return r.b;
}

std::string endRecords(std::uint64_t count, std::uint64_t dirAt, std::uint64_t dirSize) {
  // One value too large for its field switches count, size and position to marks together; 65535
  // members are enough, as 0xFFFF is itself the mark.
  bool zip64 = count >= 0xFFFF || dirAt >= kMax32 || dirSize >= kMax32;
  Rec r;
  if (zip64) {
    std::uint64_t recordAt = dirAt + dirSize;
    // 44 is the record's length after this field: 2 + 2 + 4 + 4 + 4 * 8.
    r.u32(0x06064b50).u64(44).u16(45).u16(45).u32(0).u32(0).u64(count).u64(count).u64(dirSize).u64(dirAt);
    r.u32(0x07064b50).u32(0).u64(recordAt).u32(1);
  }
  r.u32(0x06054b50).u16(0).u16(0).u16(zip64 ? 0xFFFF : count).u16(zip64 ? 0xFFFF : count);
  r.u32(zip64 ? kMax32 : dirSize).u32(zip64 ? kMax32 : dirAt).u16(0);
  return r.b;
}

struct Writer {
  const Context& ctx;
  const fs::path& path;
  const ZipProgress& progress;
  Out& out;
  Stamp stamp;
  std::uint64_t total = 0;
  std::vector<char> buffer;

  // Continues `crc` from the value passed in, which must be 0 at a member's start. `total` counts
  // data of the whole archive, without headers.
  Status stored(std::string_view chunk, std::uint32_t& crc) {
    crc = static_cast<std::uint32_t>(
        ::crc32_z(crc, reinterpret_cast<const Bytef*>(chunk.data()), chunk.size()));
    if (auto st = out.append(chunk, path); !st) return st;
    total += chunk.size();
    if (progress) progress(total);
    return {};
  }

  // Copies `size` bytes of the open file, chunk by chunk.
  Status copy(int fd, const std::string& name, const fs::path& file, std::uint64_t size, std::uint32_t& crc) {
    if (buffer.size() < std::max<std::uint64_t>(1, std::min<std::uint64_t>(size, kChunk)))
      buffer.resize(std::max<std::uint64_t>(1, std::min<std::uint64_t>(size, kChunk)));
    for (std::uint64_t done = 0; done < size;) {
      if (ctx.Done()) return Fail(cancelled());
      std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(size - done, buffer.size()));
      ssize_t n = ::pread(fd, buffer.data(), want, static_cast<off_t>(done));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return Fail(sysError("zip: " + file.string()));
      // The header already promises `size` bytes, so a file that became shorter fails the archive;
      // bytes added since the fstat are not read.
      if (n == 0) return Fail(Error(name + ": changed while it was being zipped"));
      if (auto st = stored({buffer.data(), static_cast<std::size_t>(n)}, crc); !st) return st;
      done += static_cast<std::uint64_t>(n);
    }
    return {};
  }

  Result<Written> entry(const ZipEntry& e) {
    Written w{.name = StoredName(e.Name), .offset = out.pos(), .mode = e.Mode};
    int fd = -1;
    if (!e.File.empty()) {
      fd = ::open(e.File.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) return Fail(sysError("zip: " + e.File.string()));
    }
    // Closes the file on every return below. The pointer is never null, so the deleter runs for
    // in-memory members too and must test for -1.
    std::unique_ptr<int, void (*)(int*)> closer(&fd, [](int* f) {
      if (*f >= 0) ::close(*f);
    });
    if (fd >= 0) {
      struct stat st {};
      if (::fstat(fd, &st) != 0) return Fail(sysError("zip: " + e.File.string()));
      if (!S_ISREG(st.st_mode)) return Fail(Error("zip: " + e.File.string() + ": not a regular file"));
      w.size = static_cast<std::uint64_t>(st.st_size);
    } else {
      w.size = e.Data.size();
    }
    if (auto st = out.append(localHeader(w.name, w.size, stamp), path); !st) return Fail(st.error());
    Status data = fd >= 0 ? copy(fd, e.Name, e.File, w.size, w.crc) : stored(e.Data, w.crc);
    if (!data) return Fail(data.error());
    // The checksum lies 14 bytes into the header, after the 4-byte signature and five 2-byte
    // fields.
    if (auto st = out.at(w.offset + 14, Rec().u32(w.crc).b, path); !st) return Fail(st.error());
    return w;
  }
};

Status checkNames(const std::vector<ZipEntry>& entries) {
  std::set<std::string> seen;
  for (const auto& e : entries) {
    if (e.Name.empty()) return Fail("zip: a member without a name");
    // Compared as stored: "a:b" and "a?b" differ, but "a:b" and "a_b" would be one name in the
    // archive.
    if (!seen.insert(StoredName(e.Name)).second) return Fail(Sprintf("zip: two members named %q", e.Name));
  }
  return {};
}

// Writes the archive into `tmp`.
Status writeArchive(const Context& ctx, const fs::path& tmp, const std::vector<ZipEntry>& entries,
                    const ZipProgress& progress) {
  int fd = ::open(tmp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return Fail(sysError("zip: " + tmp.parent_path().string()));
  Out out(fd);
  Writer w{ctx, tmp, progress, out, dosStamp()};
  std::vector<Written> written;
  for (const auto& e : entries) {
    if (ctx.Done()) return Fail(cancelled());
    auto one = w.entry(e);
    if (!one) return Fail(one.error());
    written.push_back(std::move(*one));
  }
  const std::uint64_t dirAt = out.pos();
  for (const auto& one : written)
    if (auto st = out.append(centralHeader(one, w.stamp), tmp); !st) return st;
  // The size argument is worked out before this append moves the position, so it covers the
  // directory alone.
  if (auto st = out.append(endRecords(written.size(), dirAt, out.pos() - dirAt), tmp); !st) return st;
  return out.close(tmp);
}

}  // namespace

std::string StoredName(const std::string& name) {
  std::string s = name;
  for (char& c : s)
    if (c == '\\' || c == ':') c = '_';
  return s;
}

Status ZipFiles(const Context& ctx, const fs::path& path, const std::vector<ZipEntry>& entries,
                const ZipProgress& progress) {
  if (auto st = checkNames(entries); !st) return st;
  if (ctx.Done()) return Fail(cancelled());
  // Written beside its place and moved there whole, so a failure leaves an older archive as it was.
  fs::path tmp = TempBeside(path);
  Status st = writeArchive(ctx, tmp, entries, progress);
  // Runs only for a complete, closed archive; a failed rename goes into `st` so that the temporary
  // file is removed too.
  if (st && ::rename(tmp.c_str(), path.c_str()) != 0) st = Fail(sysError("zip: " + path.string()));
  if (!st) ::unlink(tmp.c_str());
  return st;
}

}  // namespace fw::zip

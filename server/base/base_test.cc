#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/ascii.h"
#include "base/digest.h"
#include "base/encode.h"
#include "base/error.h"
#include "base/files.h"
#include "base/format.h"
#include "base/paths.h"
#include "base/process.h"
#include "base/random.h"
#include "base/semver.h"
#include "base/times.h"
#include "base/utf16.h"

namespace fw {
namespace {
namespace fs = std::filesystem;

inline constexpr ErrorId kErrTest{"test: sentinel"};

TEST(Error, WrapKeepsIdentity) {
  Error inner(kErrTest);
  Error outer = Errorf("render: %w", inner).Wrap("outer: ");
  EXPECT_EQ(outer.text(), "outer: render: test: sentinel");
  EXPECT_TRUE(outer.Is(kErrTest));
  EXPECT_TRUE(outer.Is(inner));
  EXPECT_FALSE(Error("x").Is(kErrTest));
  EXPECT_FALSE(Errorf("plain %v", inner).Is(kErrTest));  // %v formats without keeping
}

TEST(Error, WrapsKeepTheAnswerOfTheErrorInside) {
  // A route answers the inner error's own words, status and code, whatever the callers put before it.
  struct Case {
    Error err;
    int status;
    std::string code, answer;
  };
  Error coded("That folder does not exist.", kErrTest, 404, "not-found");
  Error plain("no such skill", kErrTest, 404);
  const Case cases[] = {
      {coded, 404, "not-found", "That folder does not exist."},
      {Errorf("open: %w", coded).Wrap("library: "), 404, "not-found", "That folder does not exist."},
      {plain.Wrap("skills: "), 404, "", "no such skill"},
      {Error("disk full").Wrap("save: "), 0, "", "save: disk full"},
      {Error::WithDetail("moved 2 of 3", kErrTest, 409, 2).Wrap("move: "), 409, "", "moved 2 of 3"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.err.HttpStatus(), c.status) << c.err.text();
    EXPECT_EQ(c.err.Code(), c.code) << c.err.text();
    EXPECT_EQ(c.err.AnswerText(), c.answer) << c.err.text();
  }
}

TEST(Error, ResultConvertsFromAPlainExpected) {
  // Code written against std::expected still hands its answers to a Result, value and error alike.
  std::expected<int, Error> plain = 4;
  Result<int> four = plain;
  EXPECT_EQ(four.value(), 4);
  Result<int> failed = std::expected<int, Error>(Fail(kErrTest));
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().Is(kErrTest));
  Status ok = {};
  EXPECT_TRUE(ok);
  ok = Fail("late");
  EXPECT_EQ(ok.error().text(), "late");
}

// The forms the stored files hold (chat times, library records, problem logs, update manifests) and
// those a person types to the problem log, accepted or refused alike by every reader.
TEST(Times, RFC3339FormsAcceptedAndRefused) {
  struct Case {
    const char* text;
    bool typed;
    std::optional<std::int64_t> ms;
    bool space = false;
  };
  const std::optional<std::int64_t> no;
  const Case cases[] = {
      {"2026-01-02T03:04:05Z", false, 1767323045000},
      {"2026-01-02T03:04:05.678Z", false, 1767323045678},
      {"2026-01-02T03:04:05.6789999Z", false, 1767323045678},  // cut, not rounded
      {"2026-01-02T03:04:05.6Z", false, 1767323045600},
      {"2026-01-02T03:04:05+08:00", false, 1767294245000},
      {"2026-01-02T03:04:05-05:30", false, 1767342845000},
      {"2026-01-02t03:04:05z", false, 1767323045000},
      {"2026-01-02 03:04:05Z", false, 1767323045000, true},
      {"2026-01-02 03:04:05Z", false, no},
      {"2016-12-31T23:59:60Z", false, 1483228800000},  // a leap second
      {"1969-12-31T23:59:59Z", false, -1000},
      {"2026-01-02T03:04:05.678Z", true, 1767323045678},
      {"2025-03-07", true, 1741305600000},
      {"", false, no},
      {"2026-01-02", false, no},
      {"2026-01-02T03:04:05", false, no},
      {"2026-01-02T03:04Z", false, no},
      {"2026-01-02T03:04Z", true, no},
      {"2026-1-02T03:04:05Z", false, no},
      {"2026-13-02T03:04:05Z", false, no},
      {"2026-01-32T03:04:05Z", false, no},
      {"2026-01-02T24:04:05Z", false, no},
      {"2026-01-02T03:60:05Z", false, no},
      {"2026-01-02T03:04:61Z", false, no},
      {"2026-01-02X03:04:05Z", false, no},
      {"2026-01-02T03:04:05.Z", false, no},
      {"2026-01-02T03:04:05+8:00", false, no},
      {"2026-01-02T03:04:05+24:00", false, no},
      {"2026-01-02T03:04:05+08:60", false, no},
      {"2026-01-02T03:04:05+0800", false, no},
      {"2026-01-02T03:04:05Z ", false, no},
      {"2026-01-02T03:04:05ZZ", false, no},
      {"2025-3-7", true, no},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ParseRFC3339(c.text, {.Typed = c.typed, .Space = c.space}), c.ms)
        << c.text << " typed " << c.typed;
  // Without a zone a typed time is on the machine's clock: an hour later reads an hour later.
  auto nine = ParseRFC3339("2025-03-07T09:05", {.Typed = true});
  auto ten = ParseRFC3339("2025-03-07T10:05:00.5", {.Typed = true});
  ASSERT_TRUE(nine && ten);
  EXPECT_EQ(*ten - *nine, 3600500);
}

TEST(Times, WritesWhatItReads) {
  for (auto [ms, text] : {std::pair<std::int64_t, const char*>{1741338303042, "2025-03-07T09:05:03.042Z"},
                          {0, "1970-01-01T00:00:00.000Z"},
                          {-1, "1969-12-31T23:59:59.999Z"},
                          {-1000, "1969-12-31T23:59:59.000Z"},
                          {253402300799999, "9999-12-31T23:59:59.999Z"}}) {
    EXPECT_EQ(FormatRFC3339(ms), text) << ms;
    EXPECT_EQ(ParseRFC3339(text), ms) << text;
  }
}

TEST(Format, Verbs) {
  struct Case {
    std::string got, want;
  };
  std::vector<std::string> list{"a", "b"};
  Case cases[] = {
      {Sprintf("%s-%d", "x", 42), "x-42"},
      {Sprintf("%g", 1e6), "1e+06"},
      {Sprintf("%g", 123456.0), "123456"},
      {Sprintf("%g", 0.0001), "0.0001"},
      {Sprintf("%g", 0.00001), "1e-05"},
      {Sprintf("%g", 29.97), "29.97"},
      {Sprintf("%g", -0.5), "-0.5"},
      {Sprintf("%v", list), "[a b]"},
      {Sprintf("%v", Error("boom")), "boom"},
      {Sprintf("%q", "a\"b\n\x01é"), "\"a\\\"b\\n\\x01é\""},
      {Sprintf("%-*s|", 5, "ab"), "ab   |"},
      {Sprintf("%-*s|", 3, "中文"), "中文 |"},
      {Sprintf("%.1f%%", 12.345), "12.3%"},
      {Sprintf("%x", "\x01\xff"), "01ff"},
      {Sprintf("%d", static_cast<std::int64_t>(-3)), "-3"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(Encode, Base64BothAlphabets) {
  struct Case {
    std::string_view in, standard, url;
  };
  for (const auto& c : std::vector<Case>{{"", "", ""},
                                         {"f", "Zg==", "Zg"},
                                         {"fo", "Zm8=", "Zm8"},
                                         {"foo", "Zm9v", "Zm9v"},
                                         {"foob", "Zm9vYg==", "Zm9vYg"},
                                         {"fooba", "Zm9vYmE=", "Zm9vYmE"},
                                         {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
                                         {std::string_view("\xff\xfe\x00", 3), "//4A", "__4A"},
                                         {"\xfb\xff", "+/8=", "-_8"}}) {
    SCOPED_TRACE(c.standard);
    EXPECT_EQ(Base64(c.in), c.standard);
    EXPECT_EQ(Base64URL(c.in), c.url);
    auto back = DecodeBase64(c.standard);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, c.in);
  }
  for (std::string_view bad : {"Zg=", "Z===", "Zm9v!A==", "=Zm9", "Zm8-"})
    EXPECT_FALSE(DecodeBase64(bad)) << bad;
}

// Digests and ids are written as lower-case hex; every byte value once, against printf's %02x.
TEST(Encode, HexKnownAnswers) {
  struct Case {
    std::string_view in, want;
  };
  for (const auto& c :
       std::vector<Case>{{"", ""},
                         {std::string_view("\0", 1), "00"},
                         {"\x0f\xa0", "0fa0"},
                         {"abc", "616263"},
                         {"\xa9\x99\x3e\x36\x47\x06\x81\x6a\xba\x3e\x25\x71\x78\x50\xc2\x6c\x9c\xd0\xd8\x9d",
                          "a9993e364706816aba3e25717850c26c9cd0d89d"}}) {
    EXPECT_EQ(Hex(c.in), c.want);
  }
  std::string every;
  for (int b = 0; b < 256; b++) every += static_cast<char>(b);
  std::string want;
  for (int b = 0; b < 256; b++) {
    char buf[4];
    std::snprintf(buf, sizeof buf, "%02x", b);
    want += buf;
  }
  EXPECT_EQ(Hex(every), want);
  // A UUID keeps its random bits but for the version (4) and the variant (10xx).
  EXPECT_EQ(UUIDv4(std::string(16, '\xff')), "ffffffff-ffff-4fff-bfff-ffffffffffff");
  EXPECT_EQ(UUIDv4(std::string(16, '\0')), "00000000-0000-4000-8000-000000000000");
  EXPECT_EQ(UUIDv4("\x01\x23\x45\x67\x89\xab\xcd\xef\x01\x23\x45\x67\x89\xab\xcd\xef"),
            "01234567-89ab-4def-8123-456789abcdef");
}

// The FIPS 180 and RFC 4231 known answers; a file's digest in pieces with a prefix equals the
// digest of the whole, as git's blob ids need.
TEST(Digest, KnownAnswersAndFiles) {
  EXPECT_EQ(Sha1Hex("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(Sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(Sha256Raw("abc").size(), 32u);
  EXPECT_EQ(Hex(HmacSha256("Jefe", "what do ya want for nothing?")),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");

  fs::path dir = fs::temp_directory_path() / ("fw-digest-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::string big(300000, 'x');
  for (std::size_t i = 0; i < big.size(); i += 7) big[i] = static_cast<char>(i % 251);
  ASSERT_TRUE(WriteFileAtomic(dir / "f", big));
  auto whole = FileDigestHex(DigestKind::SHA1, dir / "f", "blob 300000");
  ASSERT_TRUE(whole) << whole.error().text();
  Digester d(DigestKind::SHA1);
  d.add("blob ");
  d.add("300000");
  d.add(big);
  EXPECT_EQ(*whole, d.hex());
  auto missing = FileDigestHex(DigestKind::SHA256, dir / "none");
  EXPECT_FALSE(missing);
  fs::remove_all(dir);
}

TEST(Files, AtomicWriteAndExclusiveCreate) {
  fs::path dir = fs::temp_directory_path() / ("fw-base-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  fs::path f = dir / "key";
  ASSERT_TRUE(WriteFileAtomic(f, "secret", 0600));
  struct stat st;
  ASSERT_EQ(::stat(f.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(*ReadFile(f), "secret");
  ASSERT_TRUE(WriteFileAtomic(f, "two"));
  EXPECT_EQ(*ReadFile(f), "two");
  auto made = CreateFileExclusive(dir / "film.html", "a");
  ASSERT_TRUE(made);
  EXPECT_TRUE(*made);
  auto again = CreateFileExclusive(dir / "film.html", "b");
  ASSERT_TRUE(again);
  EXPECT_FALSE(*again);
  EXPECT_EQ(*ReadFile(dir / "film.html"), "a");
  // No temporary files are left behind.
  int n = 0;
  for (auto& e : fs::directory_iterator(dir)) n += e.path().filename().string()[0] == '.';
  EXPECT_EQ(n, 0);
  EXPECT_FALSE(ReadFile(dir / "missing"));
  fs::remove_all(dir);
}

// A file below a folder is opened through no link at any step below it; the folder itself may be one.
TEST(Files, OpenBeneathFollowsNoLinkBelowTheFolder) {
  fs::path dir = fs::temp_directory_path() / ("fw-beneath-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "in" / "sub");
  fs::create_directories(dir / "out");
  ASSERT_TRUE(WriteFileAtomic(dir / "in" / "sub" / "a.txt", "mine"));
  ASSERT_TRUE(WriteFileAtomic(dir / "out" / "key", "secret"));
  fs::create_symlink(dir / "out" / "key", dir / "in" / "key");
  fs::create_directory_symlink(dir / "out", dir / "in" / "linked");
  fs::create_directory_symlink(dir / "in", dir / "via");
  fs::create_symlink(dir / "out" / "key", dir / "in" / "sub" / "self");
  ASSERT_EQ(::mkfifo((dir / "in" / "pipe").c_str(), 0644), 0);
  EXPECT_EQ(ReadBeneath(dir / "in", "sub/a.txt").value_or(""), "mine");
  EXPECT_EQ(ReadBeneath(dir / "via", "sub/a.txt").value_or(""), "mine");
  struct Case {
    std::string rel;
    const ErrorId* want;
  } cases[] = {{"key", &ErrNotReal},          {"linked/key", &ErrNotReal}, {"sub/self", &ErrNotReal},
               {"sub", &ErrNotReal},          {"pipe", &ErrNotReal},       {"../out/key", &ErrNotReal},
               {"sub//a.txt", &ErrNotReal},   {"", &ErrNotReal},           {"sub/none", &ErrNoSuchFile},
               {"none/a.txt", &ErrNoSuchFile}};
  for (const Case& c : cases) {
    auto got = ReadBeneath(dir / "in", c.rel);
    ASSERT_FALSE(got) << c.rel;
    EXPECT_TRUE(got.error().Is(*c.want)) << c.rel << ": " << got.error().text();
  }
  EXPECT_EQ(ReadBeneath(dir / "in", "key").error().text(), (dir / "in" / "key").string() + " is a link");
  // A copy through no link, with the source's permission bits for the caller.
  ASSERT_EQ(::chmod((dir / "in" / "sub" / "a.txt").c_str(), 0750), 0);
  unsigned mode = 0;
  ASSERT_TRUE(CopyFileBeneath(dir / "in", "sub/a.txt", dir / "copy", &mode));
  EXPECT_EQ(mode, 0750u);
  EXPECT_EQ(ReadFile(dir / "copy").value_or(""), "mine");
  EXPECT_FALSE(CopyFileBeneath(dir / "in", "linked/key", dir / "leak"));
  EXPECT_FALSE(fs::exists(dir / "leak"));
  fs::remove_all(dir);
}

// A USB stick's FAT or a network folder refuses hard links (EPERM, EOPNOTSUPP): the file is still
// made, once, whole, and never over one that is there; a link refused for another reason stays an error.
TEST(Files, ExclusiveCreateWhereHardLinksAreRefused) {
  fs::path dir = fs::temp_directory_path() / ("fw-base-nolink-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  for (int refusal : {EPERM, EOPNOTSUPP}) {
    LinkFunc noLinks = [refusal](const char*, const char*) {
      errno = refusal;
      return -1;
    };
    fs::path f = dir / ("cues-" + std::to_string(refusal) + ".srt");
    auto made = CreateFileExclusive(f, "1\n", 0644, noLinks);
    ASSERT_TRUE(made) << made.error().text();
    EXPECT_TRUE(*made);
    EXPECT_EQ(*ReadFile(f), "1\n");
    auto again = CreateFileExclusive(f, "2\n", 0644, noLinks);
    ASSERT_TRUE(again) << again.error().text();
    EXPECT_FALSE(*again);
    EXPECT_EQ(*ReadFile(f), "1\n");
  }
  LinkFunc readOnly = [](const char*, const char*) {
    errno = EROFS;
    return -1;
  };
  auto refused = CreateFileExclusive(dir / "ro.srt", "x", 0644, readOnly);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().text().find("create"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir / "ro.srt"));
  int hidden = 0;
  for (auto& e : fs::directory_iterator(dir)) hidden += e.path().filename().string()[0] == '.';
  EXPECT_EQ(hidden, 0);
  fs::remove_all(dir);
}

TEST(Files, AtomicWriteFailureKeepsTheTargetEitherWay) {
  // Both ways of naming the temporary file. The mode is set exactly, past the umask; a rename that
  // fails every time (the target is a folder) leaves the folder as it was and nothing beside it.
  struct Case {
    const char* name;
    AtomicWrite how;
  };
  mode_t umask = ::umask(022);
  for (const Case& c :
       {Case{"beside", {.Mode = 0664}},
        Case{"suffixed", {.Mode = 0664, .Flush = false, .Suffixed = true, .RenameTries = 3}}}) {
    SCOPED_TRACE(c.name);
    fs::path dir = fs::temp_directory_path() / Sprintf("fw-base-atomic-%d-%s", ::getpid(), c.name);
    fs::create_directories(dir / "dir" / "inner");
    ASSERT_TRUE(WriteFileAtomic(dir / "x.json", "old", c.how));
    ASSERT_TRUE(WriteFileAtomic(dir / "x.json", "new", c.how));
    EXPECT_EQ(*ReadFile(dir / "x.json"), "new");
    struct stat st;
    ASSERT_EQ(::stat((dir / "x.json").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0664u);
    auto failed = WriteFileAtomic(dir / "dir", "x", c.how);
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().text().starts_with("rename ")) << failed.error().text();
    EXPECT_TRUE(fs::is_directory(dir / "dir" / "inner"));
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"dir", "x.json"}));
    fs::remove_all(dir);
  }
  ::umask(umask);
  // "<path>.<12 lowercase hex digits>.tmp", fresh each time.
  std::string tmp = TempSuffixed("/a/b.json").string();
  ASSERT_EQ(tmp.size(), std::string("/a/b.json.").size() + 12 + 4);
  EXPECT_TRUE(tmp.starts_with("/a/b.json.") && tmp.ends_with(".tmp")) << tmp;
  EXPECT_EQ(tmp.substr(10, 12).find_first_not_of("0123456789abcdef"), std::string::npos) << tmp;
  EXPECT_NE(tmp, TempSuffixed("/a/b.json").string());
}

TEST(Process, RunCollectsOutputAndExitCode) {
  auto r = fw::Run({.argv = {"sh", "-c", "cat; echo err >&2; exit 3"}}, "hello");
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->out, "hello");
  EXPECT_EQ(r->err, "err\n");
  EXPECT_EQ(r->code, 3);
  auto env = fw::Run({.argv = {"sh", "-c", "echo $FW_X"}, .env = {{"FW_X", "yes"}}});
  EXPECT_EQ(env->out, "yes\n");
  EXPECT_FALSE(fw::Run({.argv = {"no-such-program-fw"}}));
}

TEST(Process, AChildHoldsOnlyItsOwnStreams) {
  // A socket made the way Asio makes one, without close-on-exec.
  int made = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(made, 0);
  int held = ::fcntl(made, F_DUPFD, 200);
  ::close(made);
  ASSERT_GE(held, 200);
  auto r = fw::Run({.argv = {"sh", "-c", "ls /proc/self/fd"}});
  ::close(held);
  ASSERT_TRUE(r) << r.error().text();
  // sh's own listing descriptor is the only one past the three streams.
  EXPECT_EQ(r->out.find("\n" + std::to_string(held) + "\n"), std::string::npos) << r->out;
  EXPECT_LE(std::count(r->out.begin(), r->out.end(), '\n'), 4) << r->out;
}

TEST(Process, TimeLimitKillsTheGroup) {
  auto start = std::chrono::steady_clock::now();
  auto r = fw::Run({.argv = {"sh", "-c", "sleep 30 & sleep 30"}}, {}, std::chrono::milliseconds(200));
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->timedOut);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(Process, RunWithHandsOverStreamsAndStops) {
  std::string out, err;
  fw::RunHooks hooks{.out =
                         [&](std::string_view p) {
                           out.append(p);
                           return true;
                         },
                     .err = [&](std::string_view p) { err.append(p); }};
  auto r = fw::RunWith({.argv = {"sh", "-c", "cat; echo e >&2"}}, "in", std::chrono::milliseconds(0), hooks);
  ASSERT_TRUE(r);
  EXPECT_EQ(out, "in");
  EXPECT_EQ(err, "e\n");
  EXPECT_TRUE(r->out.empty());

  // Refusing output, or the stop context ending, ends the whole group without waiting for it.
  auto [ctx, cancel] = fw::Context::WithCancel(fw::Context::Background());
  fw::RunHooks refuse{.out = [&](std::string_view) { return false; }};
  auto refused = fw::RunWith({.argv = {"sh", "-c", "echo x; sleep 30 & sleep 30"}}, {},
                             std::chrono::milliseconds(0), refuse);
  ASSERT_TRUE(refused);
  EXPECT_NE(refused->code, 0);
  fw::RunHooks stop{.err = [&](std::string_view) { cancel(); }, .stop = &ctx};
  auto stopped = fw::RunWith({.argv = {"sh", "-c", "echo go >&2; sleep 30 & sleep 30"}}, {},
                             std::chrono::milliseconds(0), stop);
  ASSERT_TRUE(stopped);
  EXPECT_NE(stopped->code, 0);
}

TEST(Process, WriteToDeadChildIsAnErrorNotADeath) {
  auto p = Process::Start({.argv = {"true"}, .in = Stdio::Pipe});
  ASSERT_TRUE(p);
  p->Wait();
  std::string big(1 << 20, 'x');
  ssize_t n = ::write(p->stdinFd(), big.data(), big.size());
  EXPECT_LT(n, 0);
  EXPECT_EQ(errno, EPIPE);
}

// Both streams into one file of ours; a child that may outlive us leaves what it started running
// when it exits, where an ordinary child's group goes with it.
TEST(Process, StreamsToADescriptorAndChildrenThatOutliveIt) {
  char dir[] = "/tmp/fw-process-XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  fs::path log = fs::path(dir) / "out.log";
  int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  auto p = Process::Start({.argv = {"sh", "-c", "echo out; echo err >&2"},
                           .out = Stdio::Fd,
                           .err = Stdio::Fd,
                           .outFd = fd,
                           .errFd = fd});
  ::close(fd);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->Wait(), 0);
  EXPECT_EQ(*ReadFile(log), "out\nerr\n");

  auto leftBehind = [&](bool outlive) {
    fs::path pidFile = fs::path(dir) / (outlive ? "kept.pid" : "gone.pid");
    auto q = Process::Start({.argv = {"sh", "-c", "sleep 30 & echo $! > " + pidFile.string()},
                             .out = Stdio::Null,
                             .err = Stdio::Null,
                             .outlive = outlive});
    EXPECT_TRUE(q);
    if (!q) return false;
    q->Wait();
    pid_t kid = std::stoi(*ReadFile(pidFile));
    // The group's kill is sent before Wait returns, so a child left alive now was spared; one that
    // was sent it ends soon after (a zombie until init reaps it), which the test waits for.
    auto alive = [kid] {
      auto stat = ReadFile("/proc/" + std::to_string(kid) + "/stat");
      return stat && stat->find(") Z") == std::string::npos;
    };
    if (outlive) {
      bool kept = alive();
      if (kept) ::kill(kid, SIGKILL);
      return kept;
    }
    while (alive()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return false;
  };
  EXPECT_TRUE(leftBehind(true));
  EXPECT_FALSE(leftBehind(false));
  fs::remove_all(dir);
}
// UTF-16 units of the text as decoded rune by rune, as hex words joined by spaces.
std::string unitsOf(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t len;
    std::uint32_t r = DecodeRune(s, i, &len);
    i += len;
    auto word = [&](std::uint32_t u) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "%04x", static_cast<unsigned>(u));
      out += (out.empty() ? "" : " ") + std::string(buf);
    };
    if (r > 0xFFFF) {
      word(0xD800 + ((r - 0x10000) >> 10));
      word(0xDC00 + ((r - 0x10000) & 0x3FF));
    } else {
      word(r);
    }
  }
  return out;
}

std::string hexOf(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    char buf[4];
    std::snprintf(buf, sizeof buf, "%02x", static_cast<unsigned>(c));
    out += buf;
  }
  return out;
}

// node's answer for each case, one line each: `script` sees the case's bytes decoded by TextDecoder
// as `s`, and has units(text) for a text's UTF-16 units written as unitsOf writes them. Empty when
// node cannot be run (the failure is then reported).
std::vector<std::string> nodeAnswers(std::string_view script, const std::vector<std::string>& cases) {
  std::string input;
  for (const auto& c : cases) input += hexOf(c) + "\n";
  std::string program = R"js(
const units = (t) => Array.from({length: t.length}, (_, i) => t.charCodeAt(i).toString(16).padStart(4, '0')).join(' ');
const lines = require('fs').readFileSync(0, 'utf8').split('\n');
lines.pop();
const dec = new TextDecoder('utf-8', {ignoreBOM: true});  // a leading U+FEFF stays, as the bytes hold it
for (const l of lines) {
  const s = dec.decode(Buffer.from(l, 'hex'));
)js" + std::string(script) +
                        "\n}\n";
  auto r = fw::Run({.argv = {"node", "-e", program}}, input, std::chrono::seconds(60));
  std::vector<std::string> out;
  if (!r || r->code != 0) {
    ADD_FAILURE() << "node: " << (r ? r->err : r.error().text());
    return out;
  }
  std::size_t at = 0;
  for (std::size_t nl; (nl = r->out.find('\n', at)) != std::string::npos; at = nl + 1)
    out.push_back(r->out.substr(at, nl - at));
  return out;
}

// Ill-formed bytes picked by hand, then random ones drawn mostly from lead and continuation bytes,
// where decoders could differ.
std::vector<std::string> illFormedCases() {
  std::vector<std::string> cases = {"A",
                                    "\xE2\x82\xAC",
                                    "\xE2\x82"
                                    "A",
                                    "\xF0\x9F\x98",
                                    "\xF0\x9F\x98\x80",
                                    "\xC0\xAF",
                                    "\xC2",
                                    "\x80\x80",
                                    "\xE0\x80\xAF",
                                    "\xED\xA0\x80",
                                    "\xF4\x90\x80\x80",
                                    "\xF5\x80",
                                    "\xFF",
                                    "\xE0\xA0",
                                    "\xF0\x90\x80",
                                    "\xF4\x8F\xBF\xBF",
                                    "\xE1\x80\xE1\x80",
                                    "\xC3\xA9\xC3",
                                    "\xEF\xBF\xBD",
                                    "a\x80\x80\x80"
                                    "b",
                                    "\xC3\xA9\xFF\xFE\xE4\xB8\xAD"};
  const unsigned char pool[] = {0x41, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC2, 0xDF,
                                0xE0, 0xE1, 0xED, 0xEF, 0xF0, 0xF1, 0xF4, 0xF5, 0xFF};
  std::uint32_t seed = 12345;
  for (int n = 0; n < 2000; n++) {
    std::string s;
    int len = 1 + n % 6;
    for (int k = 0; k < len; k++) {
      seed = seed * 1103515245u + 12345u;
      s += static_cast<char>(pool[(seed >> 16) % sizeof pool]);
    }
    cases.push_back(s);
  }
  return cases;
}

// Ill-formed bytes decode as node's TextDecoder decodes them: one U+FFFD for each maximal subpart.
TEST(Utf16, DecodesAsTheBrowsersTextDecoder) {
  std::vector<std::string> cases = illFormedCases();
  std::vector<std::string> want = nodeAnswers("console.log(units(s));", cases);
  ASSERT_EQ(want.size(), cases.size());
  int bad = 0;
  for (std::size_t i = 0; i < cases.size(); i++) {
    if (unitsOf(cases[i]) == want[i]) continue;
    if (++bad <= 10) ADD_FAILURE() << hexOf(cases[i]) << ": " << unitsOf(cases[i]) << " against " << want[i];
  }
  EXPECT_EQ(bad, 0);
  // The two from the review, spelled out.
  EXPECT_EQ(unitsOf("\xE2\x82"
                    "A"),
            "fffd 0041");
  EXPECT_EQ(unitsOf("\xF0\x9F\x98"), "fffd");
  EXPECT_EQ(Utf16Len("\xF0\x9F\x98"), 1u);
}

// The repaired text is, byte for byte, what node's TextDecoder makes of the bytes: one U+FFFD for
// each maximal subpart, so a run of stray continuation bytes gives one each, not one for the run;
// IsUtf8 holds exactly where the repair changes nothing.
TEST(Utf16, RepairsAsTheBrowsersTextDecoder) {
  std::vector<std::string> cases = illFormedCases();
  std::vector<std::string> want = nodeAnswers("console.log(Buffer.from(s, 'utf8').toString('hex'));", cases);
  ASSERT_EQ(want.size(), cases.size());
  int bad = 0;
  for (std::size_t i = 0; i < cases.size(); i++) {
    std::string got = hexOf(RepairUtf8(cases[i]));
    EXPECT_EQ(IsUtf8(cases[i]), got == hexOf(cases[i])) << hexOf(cases[i]);
    if (got == want[i]) continue;
    if (++bad <= 10) ADD_FAILURE() << hexOf(cases[i]) << ": " << got << " against " << want[i];
  }
  EXPECT_EQ(bad, 0);
  EXPECT_EQ(RepairUtf8("a\x80\x80!"), "a\xEF\xBF\xBD\xEF\xBF\xBD!");
  EXPECT_EQ(RepairUtf8("\xC3\xA9\xE4\xB8\xAD"), "\xC3\xA9\xE4\xB8\xAD");
}

// CleanPath and FileExtension read paths as node's path.posix does, over a table of awkward ones.
TEST(Paths, CleanAndExtensionAsNodeReadsThem) {
  std::vector<std::string> cases = {"",         ".",         "./",    "/",          "//",          "a",
                                    "a/",       "a//b",      "a/./b", "a/../b",     "a/b/..",      "a/b/../",
                                    "../a",     "../../a/b", "/../a", "/a/../../b", "./../a/.",    "a/.b/..c",
                                    "x.tar.gz", "A/B.PNG",   ".mp3",  "d/.film",    "..",          "a/..",
                                    "a.",       "a.b/c",     "...",   "a//b.mp4",   "/.hidden.txt"};
  std::string input;
  for (const auto& c : cases) input += hexOf(c) + "\n";
  std::string program = R"js(
const path = require('path').posix;
const lines = require('fs').readFileSync(0, 'utf8').split('\n');
lines.pop();
for (const l of lines) {
  const p = Buffer.from(l, 'hex').toString();
  console.log(JSON.stringify([path.normalize(p), path.extname(p)]));
}
)js";
  auto r = fw::Run({.argv = {"node", "-e", program}}, input, std::chrono::seconds(60));
  ASSERT_TRUE(r && r->code == 0) << (r ? r->err : r.error().text());
  std::vector<std::string> want;
  std::size_t at = 0;
  for (std::size_t nl; (nl = r->out.find('\n', at)) != std::string::npos; at = nl + 1)
    want.push_back(r->out.substr(at, nl - at));
  ASSERT_EQ(want.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); i++) {
    std::string got = "[\"" + CleanPath(cases[i]) + "\",\"" + FileExtension(cases[i]) + "\"]";
    EXPECT_EQ(got, want[i]) << "\"" << cases[i] << "\"";
  }
  // Without the trailing "/", as the file-system callers want it.
  EXPECT_EQ(CleanPath("a/b/../", false), "a");
  EXPECT_EQ(CleanPath("/a/../", false), "/");
  EXPECT_EQ(CleanPath("./", false), ".");
  EXPECT_EQ(FileExtension("a/b.c/"), "");  // node's extname looks past the "/"; std::filesystem does not
}

// What the system cannot hold is told before a cut or refused path is made.
TEST(Paths, UnholdablePaths) {
  const std::string name255(255, 'n');
  const std::pair<std::string, std::string_view> cases[] = {
      {"/out/films", ""},
      {"", ""},
      {"/out/" + name255 + "/x", ""},
      {std::string("/out/\0x", 7), "holds a NUL character"},
      {std::string("\0", 1), "holds a NUL character"},
      {"/out/" + name255 + "n", "has a name longer than 255 bytes"},
      {"/" + name255 + "n/x", "has a name longer than 255 bytes"},
      {"/" + std::string(16, '/') + std::string(4079, 'a'), "has a name longer than 255 bytes"},
  };
  for (const auto& [path, why] : cases) EXPECT_EQ(Unholdable(path), why) << path.size();
  std::string deep;  // every name short enough, the whole too long
  while (deep.size() <= 4095) deep += "/" + name255;
  EXPECT_EQ(Unholdable(deep), "is longer than 4095 bytes");
  EXPECT_EQ(Unholdable(deep.substr(0, 4095)), "");
}

TEST(Ascii, FoldsOnlyAToZ) {
  EXPECT_EQ(AsciiLower("MiXeD.MP4 \xC3\x89"), "mixed.mp4 \xC3\x89");  // the É's bytes stay
  EXPECT_TRUE(AsciiEqualFold("HTTPS", "https"));
  EXPECT_FALSE(AsciiEqualFold("https", "http"));
  EXPECT_FALSE(AsciiEqualFold("\xC3\x89", "\xC3\xA9"));
  EXPECT_TRUE(AsciiStartsWithFold("HTTP://x", "http://"));
  EXPECT_FALSE(AsciiStartsWithFold("htt", "http"));
}

TEST(Random, HexAndBase64URLHaveTheirLengthsAndDoNotRepeat) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; i++) {
    std::string h = RandomHex(6);
    ASSERT_EQ(h.size(), 12u);
    EXPECT_EQ(h.find_first_not_of("0123456789abcdef"), std::string::npos) << h;
    EXPECT_TRUE(seen.insert(h).second) << h;
  }
  EXPECT_EQ(RandomBase64URL(9).size(), 12u);
  std::string u = RandomUUID();
  ASSERT_EQ(u.size(), 36u);
  EXPECT_EQ(u[14], '4');
}

// The white-space rules on texts picked by hand; their agreement with node follows.
TEST(Utf16, UnitOrderPutsAstralCharactersBetweenTheSurrogates) {
  std::vector<std::string> t = {"\xEF\xBC\xA1" /* U+FF21 */,
                                "\xF0\x9F\x98\x80" /* U+1F600 */,
                                "\xED\x9F\xBF" /* U+D7FF */,
                                "ab",
                                "a",
                                "B"};
  SortUTF16(t);
  EXPECT_EQ(t,
            (std::vector<std::string>{"B", "a", "ab", "\xED\x9F\xBF", "\xF0\x9F\x98\x80", "\xEF\xBC\xA1"}));
}

TEST(Utf16, JavaScriptWhiteSpace) {
  const std::uint32_t spaces[] = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0xA0,   0x1680, 0x2000,
                                  0x2005, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000, 0xFEFF};
  for (auto cp : spaces) EXPECT_TRUE(IsJSSpace(cp)) << std::hex << cp;
  for (std::uint32_t cp : {0x85u, 0x180Eu, 0x200Bu, 0x1Fu, 0x2060u, 0x0u}) EXPECT_FALSE(IsJSSpace(cp)) << cp;
  // JSSpaceAt agrees with IsJSSpace for every code point up to U+FFFF.
  for (std::uint32_t cp = 1; cp < 0x10000; cp++) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    std::string s;
    AppendRune(s, cp);
    ASSERT_EQ(JSSpaceAt(s, 0) != 0, IsJSSpace(cp)) << std::hex << cp;
    if (IsJSSpace(cp)) {
      ASSERT_EQ(JSSpaceAt(s, 0), s.size());
    }
  }
  EXPECT_EQ(JSSpaceAt("a", 1), 0u);
  EXPECT_EQ(JSSpaceAt("\xC2", 0), 0u);

  EXPECT_EQ(JSTrim("\xC2\xA0x\xEF\xBB\xBF"), "x");
  EXPECT_EQ(JSTrim("\xC2\x85x\xC2\x85"), "\xC2\x85x\xC2\x85");
  EXPECT_EQ(JSTrim(" \t\n\xE3\x80\x80 "), "");
  EXPECT_EQ(JSTrim("a b"), "a b");
  EXPECT_THAT(JSFields("\xE2\x80\x83 a  b\xC2\xA0"
                       "c\n"),
              testing::ElementsAre("a", "b", "c"));
  EXPECT_TRUE(JSFields(" \t ").empty());
  EXPECT_EQ(JSFoldSpace(" a \xE3\x80\x80\tb\n\xC2\x85 "), "a b \xC2\x85");
  EXPECT_EQ(JSTrimEndView(" a \xE2\x80\xA8"), " a");
  // A stray continuation byte after a space is no part of it: the space stays.
  EXPECT_EQ(JSTrim("a\xE2\x80\xA8\x80"), "a\xE2\x80\xA8\x80");
  EXPECT_TRUE(JSBlank(""));
  EXPECT_TRUE(JSBlank("\xEF\xBB\xBF\n"));
  EXPECT_FALSE(JSBlank("\xEF\xBB"));
}

// The white-space rules against node: /\s/ over every code point, and trim, trimEnd and the fields
// of split(/\s+/) over texts of white space, its near misses, ill-formed bytes and letters.
TEST(Utf16, WhiteSpaceAsTheBrowserSeesIt) {
  std::string mine;
  for (std::uint32_t cp = 0; cp <= 0x10FFFF; cp++)
    if (IsJSSpace(cp)) mine += (mine.empty() ? "" : " ") + std::to_string(cp);
  auto spaces = nodeAnswers(R"js(
  const hits = [];
  for (let cp = 0; cp <= 0x10FFFF; cp++) if (/^\s$/u.test(String.fromCodePoint(cp))) hits.push(cp);
  console.log(hits.join(' '));)js",
                            {""});
  ASSERT_EQ(spaces.size(), 1u);
  EXPECT_EQ(mine, spaces[0]);

  const std::vector<std::string> pool = {
      // white space
      "\t", "\n", "\v", "\f", "\r", " ", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x8A",
      "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80", "\xEF\xBB\xBF",
      // near misses: U+0085, U+180E, U+200B, U+2027, U+202A, U+2060, U+3001, U+FEFE, controls
      "\xC2\x85", "\xE1\xA0\x8E", "\xE2\x80\x8B", "\xE2\x80\xA7", "\xE2\x80\xAA", "\xE2\x81\xA0",
      "\xE3\x80\x81", "\xEF\xBB\xBE", "\x1F", "\x7F",
      // pieces of white space and other ill-formed bytes
      "\xC2", "\xE2\x80", "\xE3\x80", "\xEF\xBB", "\xE2", "\x80", "\xA0", "\xBF", "\xFF", "\xF0\x9F\x98",
      // letters
      "a", ".", "\xC3\xA9", "\xE6\x97\xA5", "\xF0\x9F\x98\x80"};
  std::vector<std::string> cases = {"",
                                    " ",
                                    "a",
                                    " a b ",
                                    "a\xE2\x80\xA8\x80",
                                    "\xE2\x80\xE2\x80\xA8",
                                    "\xF0\x9F\xE3\x80\x80",
                                    "\xC2\xA0\xC2",
                                    "\xEF\xBB\xBF\xEF\xBB\xBFx"};
  std::uint32_t seed = 20261216;
  for (int n = 0; n < 3000; n++) {
    std::string s;
    int len = n % 8;
    for (int k = 0; k < len; k++) {
      seed = seed * 1103515245u + 12345u;
      s += pool[(seed >> 16) % pool.size()];
    }
    cases.push_back(s);
  }
  auto want = nodeAnswers(
      "console.log(units(s.trim()) + '|' + units(s.trimEnd()) + '|' + "
      "s.split(/\\s+/).filter((f) => f !== '').map(units).join(','));",
      cases);
  ASSERT_EQ(want.size(), cases.size());
  int bad = 0;
  for (std::size_t i = 0; i < cases.size(); i++) {
    std::string got = unitsOf(JSTrim(cases[i])) + "|" + unitsOf(JSTrimEndView(cases[i])) + "|";
    auto fields = JSFields(cases[i]);
    for (std::size_t k = 0; k < fields.size(); k++) got += (k ? "," : "") + unitsOf(fields[k]);
    EXPECT_EQ(JSBlank(cases[i]), JSTrim(cases[i]).empty());
    if (got == want[i]) continue;
    if (++bad <= 10) ADD_FAILURE() << hexOf(cases[i]) << ": " << got << " against " << want[i];
  }
  EXPECT_EQ(bad, 0);
}

TEST(Semver, OrderAndWholeForm) {
  for (auto v : {"1.2.3", "0.4.0", "1.0.0-beta.1", "1.0.0+build.7", "10.20.30-rc.1+x"})
    EXPECT_TRUE(IsSemver(v)) << v;
  for (auto v : {"1.2", "01.2.3", "1.2.3-", "1.2.3-01", "../1.2.3", "1.2.3/x", "v1.2.3", "", "1.2.3-a..b",
                 "9.9.10 $(touch PWN) ; --flag", "9.9.10\n", "9.9.10/../x", "9.9.10+", "9.9.10-a b"})
    EXPECT_FALSE(IsSemver(v)) << v;
  struct Case {
    const char *a, *b;
    int want;
  } cases[] = {{"0.4.0", "0.4.0", 0},
               {"0.4.1", "0.4.0", 1},
               {"0.10.0", "0.9.0", 1},
               {"1.0.0-beta", "1.0.0", -1},
               {"1.0.0-beta.2", "1.0.0-beta.11", -1},
               {"1.0.0-alpha", "1.0.0-1", 1},
               {"1.0.0+a", "1.0.0+b", 0},
               {"1.0.0-a.b", "1.0.0-a", 1}};
  for (const auto& c : cases) EXPECT_EQ(CompareSemver(c.a, c.b), c.want) << c.a << " vs " << c.b;
}

}  // namespace
}  // namespace fw

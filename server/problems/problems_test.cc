#include "problems/problems.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "base/files.h"

namespace fw::problems {
namespace {
namespace fs = std::filesystem;

class Log : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("fw-problems-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    file = File(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  std::string read() { return ReadFile(file).value_or(""); }
  fs::path dir, file;
  std::int64_t now = 1741338303042;  // 2025-03-07T09:05:03.042Z
};

TEST(Redact, Masks) {
  std::string token(40, 'a');
  struct {
    std::string in, want;
  } cases[] = {
      {"open /home/ann/x failed", "open ~/x failed"},
      {"Authorization: Bearer " + token, "Authorization: (hidden) (hidden)"},
      {"Authorization: Basic " + token, "Authorization: Basic (hidden)"},
      {"Bearer short", "Bearer short"},
      {R"x({"password":"hunter22"})x", R"x({"password":"(hidden)"})x"},
      // Passwords, phone numbers and text message codes are hidden however short.
      {R"x({"password":"abcde"})x", R"x({"password":"(hidden)"})x"},
      {"password=abc&passwd=x pwd: 12 PassCode='9'",
       "password=(hidden)&passwd=(hidden) pwd: (hidden) PassCode='(hidden)'"},
      {R"x({"phone":"5551234","code":"123456","smsCode":"4321"})x",
       R"x({"phone":"(hidden)","code":"(hidden)","smsCode":"(hidden)"})x"},
      {"call 13800138000 or +86 139 1234 5678 or +1 (555) 123-4567 today",
       "call (phone) or (phone) or (phone) today"},
      {"SMS code: 482913, 验证码：5566", "SMS code: (hidden), 验证码：(hidden)"},
      {"GET /login?code=123456&next=/ then code = 9876",
       "GET /login?code=(hidden)&next=/ then code = (hidden)"},
      // The codes under the other names they travel by: the registration form's field, a sign-in
      // service's, one inside an address, and a settings-like line.
      {R"x(POST register_code=123456 {"register_code":"654321"} code: 778899)x",
       R"x(POST register_code=(hidden) {"register_code":"(hidden)"} code: (hidden))x"},
      {"vcode=4455&auth_code=5566&authCode=6677 next=%2F%3Fcode%3D333444",
       "vcode=(hidden)&auth_code=(hidden)&authCode=(hidden) next=%2F%3Fcode%3D(hidden)"},
      {"call 138 0000 0001 or 139-1234-5678", "call (phone) or (phone)"},
      // What only looks alike stays: service codes are numbers, times and sizes are longer.
      {R"x({"code":40001,"msg":"bad"} at 1741338303042, 1048576 bytes, exit code 1)x",
       R"x({"code":40001,"msg":"bad"} at 1741338303042, 1048576 bytes, exit code 1)x"},
      {"mytoken=1234567", "mytoken=(hidden)"},
      {"API_KEY = 'abcdefgh'", "API_KEY = '(hidden)'"},
      {"mail ann.lee+x@example.co.uk now", "mail (email) now"},
      {"key sk-abcdefghijklmnop1234 used", "key (key hidden) used"},
      {"AKIAABCDEFGHIJKLMNOP", "(key hidden)"},
      {"ghp_abcdefghijklmnopqrstu", "(key hidden)"},
      // The launch key travels in the editor's address; it is hidden wherever it appears.
      {"Studio: http://127.0.0.1:4000/?key=abc123def", "Studio: http://127.0.0.1:4000/?key=(hidden)"},
  };
  for (auto& c : cases) EXPECT_EQ(Redact(c.in, "/home/ann"), c.want) << c.in;
  EXPECT_EQ(Redact("a/b", "/"), "a/b");  // a one-character home replaces nothing
  EXPECT_EQ(Redact("seen k3y-of-this-studio-0123456789 here", "", "k3y-of-this-studio-0123456789"),
            "seen (key hidden) here");
  EXPECT_EQ(Redact("seen k3y-of-this here", "", "k3y-of-"), "seen k3y-of-this here");  // too short to hide
  // A session token by value, in prose and in a path.
  const std::string session = "s3ss10n.T0ken_value-42";
  EXPECT_EQ(Redact("signed in with " + session + " at /tmp/" + session + "/x", "", "", {session, "short"}),
            "signed in with (hidden) at /tmp/(hidden)/x");
}

TEST(Redact, LaunchKeyInEveryFormItTravels) {
  const std::string k = "0123456789abcdef0123456789abcdef0123456789abcdef";
  // Known by value (the studio arms it at start) or not, none of these forms shows it.
  for (bool armed : {true, false}) {
    const std::string known = armed ? k : "";
    for (std::string in :
         {R"({"pid":1,"key":")" + k + R"(","origin":"x"})", "GET /?key%3D" + k,
          "http%3A%2F%2F127.0.0.1%3A4000%2F%3Fkey%3D" + k, "x-studio-key: " + k, "X-Studio-Key:" + k,
          "key = " + k, "key:" + k, "studio_key=" + k, "launchKey=" + k, "%22key%22%3A%22" + k + "%22"}) {
      std::string out = Redact(in, "", known);
      EXPECT_EQ(out.find(k), std::string::npos) << in << " -> " << out;
      EXPECT_EQ(out.find("0123456789abcdef"), std::string::npos) << in << " -> " << out;
    }
  }
  // Known by value, the key in an address is still hidden as the address pattern hides it, whole.
  EXPECT_EQ(Redact("Studio: http://127.0.0.1:4000/?key=" + k + " and " + k, "", k),
            "Studio: http://127.0.0.1:4000/?key=(hidden) and (key hidden)");
  // Prose that names a key keeps its words.
  EXPECT_EQ(Redact("missing key: film.html", ""), "missing key: film.html");
}

TEST_F(Log, RecordWritesMaskedShortenedEntries) {
  Record({{"area", "studio"}, {"t", "x"}, {"step", ""}, {"what", "  disk   full \n"}}, file, now, "");
  Record({{"area", "studio"}, {"what", " \n  "}}, file, now, "");
  EXPECT_EQ(read(), R"({"t":"2025-03-07T09:05:03.042Z","area":"studio","what":"disk full"})"
                    "\n");
  fs::remove(file);
  Record({{"what", std::string(2000, 'a')}, {"area", std::string(2001, 'b')}}, file, now, "");
  auto e = Recent(file, 1, -1, now).at(0);
  EXPECT_EQ(e.Get("what").Str().size(), 2000u);
  EXPECT_EQ(e.Get("area").Str(), std::string(1999, 'b') + "…");
  fs::remove(file);
  // An emoji across the 1999th and 2000th units goes whole.
  Record({{"what", std::string(1998, 'a') + "😀b"}}, file, now, "");
  EXPECT_EQ(Recent(file, 1, -1, now).at(0).Get("what").Str(), std::string(1998, 'a') + "…");
  fs::remove(file);
  Record({{"area", "a"}, {"what", "first"}, {"area", "b"}}, file, now, "");
  EXPECT_EQ(read(), R"({"t":"2025-03-07T09:05:03.042Z","area":"b","what":"first"})"
                    "\n");
}

TEST_F(Log, TrimsPastTheLimit) {
  fs::create_directories(file.parent_path());
  std::string text;
  // Old entries, junk lines and 800 recent ones.
  text += R"({"t":"2024-01-01T00:00:00.000Z","what":"old"})"
          "\nnot json\n[1]\n"
          R"({"t":"2025-03-07T09:00:00.000Z"})"
          "\n";
  for (int i = 0; i < 800; i++)
    text += R"({"t":"2025-03-07T09:00:00.000Z","what":")" + std::to_string(i) + "\"}\n";
  std::string pad = R"({"t":"2025-03-07T09:00:00.000Z","what":")";
  std::string line = pad + std::string(300, 'x') + "\"}\n";
  while (text.size() + line.size() < 262144 - 1000) text += line;
  std::ofstream(file) << text;
  // Fill to exactly 262144 bytes after the next append: not trimmed.
  std::string probe = R"({"t":"2025-03-07T09:05:03.042Z","what":")";
  std::size_t fill = 262144 - text.size() - probe.size() - 3;
  Record({{"what", std::string(fill, 'y')}}, file, now, "");
  EXPECT_EQ(fs::file_size(file), 262144u);
  Record({{"what", "over"}}, file, now, "");
  auto all = Recent(file, 14, -1, now);
  EXPECT_EQ(all.size(), 500u);
  EXPECT_EQ(all.back().Get("what").Str(), "over");
  EXPECT_LT(fs::file_size(file), 262144u);
  for (auto& e : fs::directory_iterator(file.parent_path())) EXPECT_EQ(e.path(), file);  // no temp left
}

TEST_F(Log, LongEntriesKeepTheFileSmallAndAppendsCheap) {
  // Fields at their 2000-unit cap, in three-byte characters: about 24 KB of text an entry.
  std::string wide;
  for (int i = 0; i < 2100; i++) wide += "错";
  std::size_t rewrites = 0, appended = 0;
  ino_t last = 0;
  for (int i = 0; i < 400; i++) {
    Record({{"area", wide}, {"step", wide}, {"what", std::to_string(i) + wide}, {"project", wide}}, file, now,
           "");
    struct stat st;
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    if (last && st.st_ino != last) rewrites++;
    last = st.st_ino;
    EXPECT_LE(static_cast<std::size_t>(st.st_size), 262144u + 16384u) << i;
    appended += 16384;
  }
  auto all = Recent(file, 14, -1, now);
  ASSERT_FALSE(all.empty());
  EXPECT_TRUE(all.back().Get("what").Str().starts_with("399")) << all.back().Get("what").Str().substr(0, 8);
  for (const auto& e : all) EXPECT_LE(jsval::Stringify(e).size() + 1, 16384u);
  // Each rewrite leaves room for a quarter of the limit: at most one per 64 KiB appended.
  EXPECT_LE(rewrites, appended / 65536 + 1);
  EXPECT_GE(rewrites, 1u);
}

TEST_F(Log, LinesAndRecent) {
  for (int i = 0; i < 12; i++)
    Record({{"area", "export"}, {"what", "w" + std::to_string(i)}}, file, now - 12 + i, "");
  auto lines = Lines(file, 7, 10, now);
  ASSERT_EQ(lines.size(), 11u);
  EXPECT_EQ(lines[0], "Problems in the last 7 days (12, the last 10):");
  EXPECT_TRUE(lines[1].ends_with("  export  w2")) << lines[1];
  EXPECT_EQ(Lines(file, 7, 20, now)[0], "Problems in the last 7 days (12):");
  EXPECT_TRUE(Lines(dir / "none.jsonl", 7, 10, now).empty());
  auto withAgent = jsval::Parse(R"({"t":"bad","agent":"codex","version":"1.2","step":"edit","what":"x"})");
  EXPECT_EQ(Line(*withAgent), "bad  codex 1.2 · edit  x");
  auto bare = jsval::Parse(R"({"t":"zz","what":"only"})");
  EXPECT_EQ(Line(*bare), "zz    only");
}

TEST(Time, Forms) {
  std::int64_t ms;
  ASSERT_TRUE(ParseTime("2025-03-07T09:05:03.042Z", &ms));
  EXPECT_EQ(ms, 1741338303042);
  ASSERT_TRUE(ParseTime("2025-03-07T10:05:03.042123+01:00", &ms));
  EXPECT_EQ(ms, 1741338303042);
  ASSERT_TRUE(ParseTime("2025-03-07", &ms));
  EXPECT_EQ(ms, 1741305600000);
  EXPECT_TRUE(ParseTime("2025-03-07T09:05", &ms));
  EXPECT_TRUE(ParseTime("2025-03-07T09:05:03", &ms));
  EXPECT_FALSE(ParseTime("2025-3-7", &ms));
  EXPECT_FALSE(ParseTime("2025-03-07T09:05:03.Z", &ms));
}

}  // namespace
}  // namespace fw::problems

/*
 * Runs the chat store on real files: a fixture test gets an empty project folder, calls the store,
 * and checks the results, the bytes on disk or both. Torn lines, broken JSON, links and a pipe are
 * planted by hand, since the store would not make them itself. Files stay until the test ends, so
 * later steps in a test often rest on earlier ones and their order matters. The table test of
 * CleanAttachmentName works on strings alone.
 */
#include "agent/store.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "base/digest.h"
#include "base/files.h"

namespace fw::agent {
namespace {

namespace fs = std::filesystem;

// Holds one test's project folder and the store on it. The store is an optional because it can be
// neither copied nor moved and its root is known only in SetUp, which builds it in place.
class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test programs running side by side apart, the counter the tests within
    // one: process 4711 uses fw-agent-store-4711-0, then fw-agent-store-4711-1.
    root_ = fs::temp_directory_path() /
            ("fw-agent-store-" + std::to_string(::getpid()) + "-" + std::to_string(n_++));
    fs::remove_all(root_);
    fs::create_directories(root_);
    store_.emplace(root_);
  }
  void TearDown() override { fs::remove_all(root_); }
  // Plants a file without the store, overwriting an earlier one. The stream is a temporary that
  // closes at the end of the statement, so the bytes are in place for the next call.
  void put(const fs::path& rel, std::string_view text) {
    fs::create_directories((root_ / rel).parent_path());
    std::ofstream(root_ / rel, std::ios::binary) << text;
  }
  std::string read(const fs::path& rel) { return ReadFile(root_ / rel).value_or("<missing>"); }
  Result<std::string> upload(std::string_view name, std::string_view body, std::size_t max = 1 << 20) {
    StringReader r(body);
    return store_->SaveAttachment(name, r, max);
  }
  static inline int n_ = 0;
  fs::path root_;
  std::optional<Store> store_;
};

Message text(std::string role, std::string t) {
  return Message{.Role = std::move(role), .Content = std::move(t)};
}

TEST_F(StoreTest, HistoryDropsATornLineAndTheNextAppendCutsIt) {
  ASSERT_TRUE(store_->AppendHistory("local:t1", {text("user", "hi"), text("assistant", "hello")}));
  EXPECT_TRUE(fs::exists(root_ / ".film/chat/agent/local-t1.jsonl"));  // ":" is stored as "-"
  // Ends inside a key and without a line feed, as a write cut off half way would.
  std::ofstream(root_ / ".film/chat/agent/local-t1.jsonl", std::ios::app) << R"({"role":"user","con)";
  auto h = store_->LoadHistory("local:t1");
  ASSERT_TRUE(h) << h.error().text();
  ASSERT_EQ(h->size(), 2u);
  EXPECT_EQ((*h)[1].Text(), "hello");

  ASSERT_TRUE(store_->AppendHistory("local:t1", {text("user", "again")}));
  // Compares the whole file: a fragment left in place would have run into the new message and made
  // an unreadable line in the middle of the history.
  EXPECT_EQ(read(".film/chat/agent/local-t1.jsonl"),
            "{\"role\":\"user\",\"content\":\"hi\"}\n{\"role\":\"assistant\",\"content\":\"hello\"}\n"
            "{\"role\":\"user\",\"content\":\"again\"}\n");
  EXPECT_EQ(store_->LoadHistory("missing")->size(), 0u);
  // The id becomes part of a file name, so no separator may get through. The append carries no
  // messages, which shows that the id is checked even with nothing to write.
  for (auto bad : {"", "a/b", "../x"}) {
    EXPECT_TRUE(store_->LoadHistory(bad).error().Is(ErrBadID));
    EXPECT_TRUE(store_->AppendHistory(bad, {}).error().Is(ErrBadID));
  }
}

TEST_F(StoreTest, AppendsNeverFollowALinkOutOfTheProject) {
  fs::create_directories(root_ / "outside");
  fs::create_directories(root_ / ".film/chat");
  fs::create_symlink(root_ / "outside", root_ / ".film/chat/agent");
  EXPECT_TRUE(store_->AppendHistory("s", {text("user", "x")}).error().Is(ErrNotAttachment));
  fs::create_directories(root_ / ".film/logs");
  put("outside/t.jsonl", "");
  fs::create_symlink(root_ / "outside/t.jsonl", root_ / ".film/logs/t.jsonl");
  store_->Log("t", "update", {});
  EXPECT_TRUE(fs::is_empty(root_ / "outside/t.jsonl"));
}

TEST_F(StoreTest, HistoryCorruptionSummariesAndMissingToolAnswers) {
  // Whole lines follow the unreadable one, so it cannot be a torn write, and loading must fail
  // rather than drop it.
  put(".film/chat/agent/s.jsonl",
      "{\"role\":\"user\",\"content\":\"a\"}\nnot json\n{\"role\":\"user\",\"content\":\"b\"}\n");
  auto bad = store_->LoadHistory("s");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().text().starts_with("历史损坏: ")) << bad.error().text();
  // A last line that reads as JSON but not as a message is corruption, not a torn write.
  put(".film/chat/agent/n.jsonl", "{\"role\":\"user\",\"content\":1}");
  EXPECT_EQ(store_->LoadHistory("n").error().text(), "历史损坏: agent: content 必须是字符串或数组");

  Message call{.Role = "assistant"};
  call.ToolCalls = {{.ID = "c1", .Function = {"file_read", "{}"}},
                    {.ID = "c2", .Function = {"film_check", "{}"}}};
  ASSERT_TRUE(store_->AppendHistory("t", {text("user", "old"), text("assistant", "old reply")}));
  ASSERT_TRUE(store_->AppendSummary("t", "the gist", 2, {text("user", "new"), call}));
  ASSERT_TRUE(store_->AppendHistory(
      "t", {Message{.Role = "tool", .Content = std::string("read"), .ToolCallID = "c2"}}));
  auto h = store_->LoadHistory("t");
  ASSERT_TRUE(h) << h.error().text();
  // The file has six lines: two old messages, the summary, two new messages and one answer.
  // Loading drops the old two, makes the summary a message and adds the answer missing for c1: 1 +
  // 2 + 1 + 1 = 5.
  ASSERT_EQ(h->size(), 5u);
  EXPECT_EQ((*h)[0].Role, "user");
  EXPECT_EQ((*h)[0].Text(), "<summary>\nthe gist\n</summary>");
  EXPECT_EQ((*h)[1].Text(), "new");
  EXPECT_EQ((*h)[3].ToolCallID, "c2");
  EXPECT_EQ((*h)[4].ToolCallID, "c1");
  EXPECT_EQ((*h)[4].Text(), "Cancelled.");
  EXPECT_NE(read(".film/chat/agent/t.jsonl").find("{\"summary\":\"the gist\",\"upto\":2}\n"),
            std::string::npos);
}

TEST_F(StoreTest, ChatSessionsAndTurnOrder) {
  auto empty = store_->LoadChat();
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->Sessions, "[]");
  EXPECT_EQ(empty->Last, "null");
  EXPECT_TRUE(empty->Turns.empty());
  EXPECT_FALSE(fs::exists(root_ / ".film"));

  EXPECT_TRUE(store_->SaveSessions("[1,", "").error().Is(ErrBadJSON));
  ASSERT_TRUE(store_->SaveSessions("[ {\"id\" : \"c_1\", \"t\": \"a b\"} ]", ""));
  EXPECT_EQ(read(".film/chat/sessions.json"),
            R"({"version":1,"last":null,"sessions":[{"id":"c_1","t":"a b"}]})");

  // The ids are chosen so that sorting by name alone gives another order. The number and the text
  // 1767225600000 are the same moment in milliseconds, 2026-01-01T00:00:00Z; the dated form is 1.5
  // seconds later, 1767225601500.
  struct Turn {
    std::string id, createdAt;  // "" leaves createdAt out
  } turns[] = {
      {"b-rfc", R"("2026-01-01T00:00:01.5+00:00")"},
      {"a-num", "1767225600000"},
      {"c-text", R"("1767225600000")"},
      {"z-null", "null"},
      {"y-missing", ""},
      {"x-bad", R"("soon")"},
  };
  for (const auto& t : turns) {
    std::string rec = R"({"id":")" + t.id + R"(","turn":{)" +
                      (t.createdAt.empty() ? "" : R"("createdAt":)" + t.createdAt) + "}}";
    ASSERT_TRUE(store_->SaveTurn(t.id, rec));
  }
  auto chat = store_->LoadChat();
  ASSERT_TRUE(chat) << chat.error().text();
  std::vector<std::string> order;
  for (const auto& raw : chat->Turns) order.push_back(jsval::Parse(raw)->Get("id").Str());
  // Missing and unreadable times first (by name), then null as 0, then by time, ties by name.
  EXPECT_EQ(order, (std::vector<std::string>{"x-bad", "y-missing", "z-null", "a-num", "c-text", "b-rfc"}));
  EXPECT_EQ(chat->Sessions, R"([{"id":"c_1","t":"a b"}])");
  // The texts' strings and numbers as written: escapes, a lone surrogate and 1.0 are kept.
  ASSERT_TRUE(
      store_->SaveSessions("[{\"t\": \"\\u00e9\\ud800\\\"\\n é\", \"n\": 1.0}]", " {\"id\": \"c_1\"}\n"));
  EXPECT_EQ(read(".film/chat/sessions.json"),
            R"({"version":1,"last":{"id":"c_1"},"sessions":[{"t":"\u00e9\ud800\"\n é","n":1.0}]})");

  put(".film/chat/turns/broken.json", "{");
  EXPECT_EQ(store_->LoadChat().error().text(), "turns/broken.json 损坏");
  // The broken turn is still there, so this also shows that sessions.json is reported ahead of the
  // turns.
  put(".film/chat/sessions.json", "nope");
  EXPECT_TRUE(store_->LoadChat().error().text().starts_with("sessions.json 损坏: "));
  EXPECT_TRUE(store_->SaveTurn("t", "{").error().Is(ErrBadJSON));
}

TEST(CleanAttachmentNameTest, Cases) {
  // The rows on reserved names show what is compared: the text before the dot, without trailing
  // blanks, in either case, and as a whole. So "CON .txt" gets the underscore and "console.txt"
  // does not; COM with a superscript 1 counts as reserved, lpt0 does not.
  struct Case {
    std::string in, out;
  } cases[] = {
      {"C:\\Users\\ann\\nul.txt", "_nul.txt"},
      {"dir/a.png", "a.png"},
      {" . .. ", "file"},
      {"", "file"},
      {"a<b>c:d\"e|f?g*h\x01.txt", "abcdefgh.txt"},
      {"con", "_con"},
      {"CON .txt", "_CON .txt"},
      {"console.txt", "console.txt"},
      {"COM\u00b9.log", "_COM\u00b9.log"},
      {"lpt0.txt", "lpt0.txt"},
      {"\u3000name.\u00a0", "name"},
      {"conin$.x", "_conin$.x"},
  };
  for (const auto& c : cases) EXPECT_EQ(CleanAttachmentName(c.in), c.out) << c.in;
  std::string longName(150, 'x');
  // Adds 150 characters of three bytes to 150 of one. The cut to 200 characters leaves 50 of them;
  // then 255 - 150 = 105 bytes have room for 35.
  for (int i = 0; i < 150; i++) longName += "\u4e2d";
  std::string got = CleanAttachmentName(longName);
  // 200 characters are 300 bytes here: then the file systems' 255 bytes, whole characters only.
  EXPECT_EQ(
      got, std::string(150, 'x') + [] {
        std::string s;
        for (int i = 0; i < 35; i++) s += "\u4e2d";
        return s;
      }());
  EXPECT_EQ(CleanAttachmentName(std::string(300, 'x')), std::string(200, 'x'));
  // The cut at 200 characters falls just after the blank, which would then end the name. It has to
  // go too, so trimming must hold after the cut as well.
  EXPECT_EQ(CleanAttachmentName(std::string(199, 'a') + " .b"), std::string(199, 'a'));
}

// Names past the file systems' 255 bytes (84 Chinese characters and ".mp4" are 256) lose the end
// of their stem on a character boundary, their ending kept, also when a number is added.
TEST_F(StoreTest, AttachmentNamesFitTheFileSystem) {
  auto chinese = [](int n) {
    std::string s;
    for (int i = 0; i < n; i++) s += "\u4e2d";
    return s;
  };
  EXPECT_EQ(CleanAttachmentName(chinese(84) + ".mp4"), chinese(83) + ".mp4");
  EXPECT_EQ(CleanAttachmentName(chinese(85)), chinese(85));  // 255 bytes fit
  // An ending too long to be a file type gives way with the rest.
  EXPECT_EQ(CleanAttachmentName(chinese(86) + ".x" + std::string(20, 'y')), chinese(85));
  // Of ten uploads the first takes the bare name and the others count from 2, so the last gets "
  // 10", one byte longer than the numbers before it.
  std::string name = chinese(84) + ".mp4";
  std::vector<std::string> got;
  for (int i = 0; i < 10; i++) {
    auto p = upload(name, "clip");
    ASSERT_TRUE(p) << i << ": " << p.error().text();
    got.push_back(*p);
  }
  const std::string dir = ".film/attachments/";
  EXPECT_EQ(got[0], dir + chinese(83) + ".mp4");
  EXPECT_EQ(got[1], dir + chinese(83) + " 2.mp4");  // 255 bytes
  // With 83 characters this would be 249 + 3 + 4 = 256 bytes, so one more goes: 246 + 3 + 4 = 253.
  EXPECT_EQ(got[9], dir + chinese(82) + " 10.mp4");
  for (const auto& p : got) EXPECT_EQ(read(p), "clip") << p;
}

TEST_F(StoreTest, AttachmentsNeverReplaceAFile) {
  EXPECT_EQ(*upload("a.png", "1"), ".film/attachments/a.png");
  EXPECT_EQ(*upload("a.png", "2"), ".film/attachments/a 2.png");
  EXPECT_EQ(*upload("x/a.png", "3"), ".film/attachments/a 3.png");
  EXPECT_EQ(*upload("notes", "1"), ".film/attachments/notes");
  EXPECT_EQ(*upload("notes", "2"), ".film/attachments/notes 2");
  EXPECT_EQ(*upload(".env", "1"), ".film/attachments/env");
  EXPECT_EQ(read(".film/attachments/a.png"), "1");
  // A link in the way is a taken name: it is neither followed nor replaced.
  put("outside.txt", "keep");
  fs::create_symlink(root_ / "outside.txt", root_ / ".film/attachments/b.txt");
  EXPECT_EQ(*upload("b.txt", "new"), ".film/attachments/b 2.txt");
  EXPECT_EQ(read("outside.txt"), "keep");
  EXPECT_EQ(fs::status(root_ / ".film/attachments/b 2.txt").permissions() & fs::perms::all, fs::perms(0644));

  EXPECT_TRUE(upload("max.bin", std::string(10, 'x'), 10));
  EXPECT_TRUE(upload("big.bin", std::string(11, 'x'), 10).error().Is(ErrTooLarge));
  EXPECT_TRUE(upload("none.bin", "").error().Is(ErrEmptyFile));
  // Comes after the two refused uploads, so it covers the failing paths as well as the good ones.
  for (const auto& e : fs::directory_iterator(root_ / ".film/attachments"))
    EXPECT_FALSE(e.path().filename().string().starts_with(".tmp-")) << e.path();
}

// The stores share no mutex, so only the way a file is created on disk can keep the names apart.
TEST_F(StoreTest, UploadsOfOneNameRacingGetTheirOwnNames) {
  std::vector<std::thread> ts;
  std::vector<std::string> got(8);
  for (int i = 0; i < 8; i++)
    ts.emplace_back([&, i] {
      Store own(root_);  // each request makes a store of its own
      StringReader r(std::to_string(i));
      got[i] = own.SaveAttachment("clip.mp4", r, 100).value_or("");
    });
  for (auto& t : ts) t.join();
  // Puts equal names side by side, as std::unique compares neighbours. A single failed upload
  // leaves one empty text, which passes that check but is caught by the count of files.
  std::sort(got.begin(), got.end());
  EXPECT_EQ(std::unique(got.begin(), got.end()), got.end());
  EXPECT_EQ(std::distance(fs::directory_iterator(root_ / ".film/attachments"), fs::directory_iterator()), 8);
}

TEST_F(StoreTest, OpenAttachmentRefusesWhatIsNotAPlainFileInside) {
  ASSERT_TRUE(upload("a.txt", "hello"));
  auto ok = store_->OpenAttachment(".film\\attachments\\a.txt");
  ASSERT_TRUE(ok) << ok.error().text();
  EXPECT_EQ(*ok->ReadAll(), "hello");

  put("secret.txt", "s");
  fs::create_symlink(root_ / "secret.txt", root_ / ".film/attachments/link.txt");
  // Opening a pipe for reading normally waits for a writer, so an open that did not allow for this
  // would hang the test instead of failing it.
  ASSERT_EQ(::mkfifo((root_ / ".film/attachments/pipe").c_str(), 0644), 0);
  fs::create_directories(root_ / ".film/attachments/dir");
  // Besides things that are not plain files, the list has paths that do not name an entry directly
  // inside the folder. "./a.txt" is refused although a.txt exists: the path's form counts, not
  // where it leads.
  for (std::string bad : {".film/attachments/link.txt", ".film/attachments/pipe", ".film/attachments/dir",
                          ".film/attachments/", ".film/attachments/../x", ".film/attachments/a/b",
                          ".film/attachments/./a.txt", ".film/other/a.txt", "secret.txt"}) {
    auto r = store_->OpenAttachment(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_TRUE(r.error().Is(ErrNotAttachment)) << bad << ": " << r.error().text();
  }
  EXPECT_TRUE(store_->OpenAttachment(".film/attachments/none.txt").error().Is(ErrNoFile));

  // A refs folder that is a link to elsewhere is not followed.
  fs::create_directories(root_ / "elsewhere");
  put("elsewhere/1.jpg", "\xFF\xD8\xFFx");
  fs::create_symlink(root_ / "elsewhere", root_ / ".film/refs");
  EXPECT_TRUE(store_->OpenAttachment(".film/refs/1.jpg").error().Is(ErrNotAttachment));
  EXPECT_TRUE(store_->SaveRefImage("t", 1, "\xFF\xD8\xFFx").error().Is(ErrNotAttachment));
}

TEST_F(StoreTest, PicturesAndReferencePictures) {
  auto p = store_->SaveImage("image/png", "png-bytes");
  ASSERT_TRUE(p);
  EXPECT_EQ(*p, ".film/chat/images/" + Sha1Hex("png-bytes") + ".png");
  EXPECT_EQ(*store_->SaveImage("image/png", "png-bytes"), *p);
  auto back = store_->ReadImage(*p);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->MIME, "image/png");
  EXPECT_EQ(back->Data, "png-bytes");
  EXPECT_TRUE(store_->SaveImage("image/gif", "g")->ends_with(".bin"));
  EXPECT_EQ(store_->ReadImage(*store_->SaveImage("image/gif", "g"))->MIME, "application/octet-stream");
  for (std::string bad :
       {".film/chat/images/", ".film/chat/images/../x.png", ".film/chat/images/a/b.png", "x.png"})
    EXPECT_EQ(store_->ReadImage(bad).error().text(), "agent: 图片路径不合法") << bad;
  // The target is a good stored picture, so the refusal is due to the link and not to the
  // contents.
  fs::create_symlink(root_ / *p, root_ / ".film/chat/images/link.png");
  EXPECT_EQ(store_->ReadImage(".film/chat/images/link.png").error().text(), "agent: 图片不是普通文件");
  // A project that arrives with its picture folders linked elsewhere sends no outside file to the
  // model: no folder on the way is followed either.
  std::string name = p->substr(p->rfind('/') + 1);
  for (std::string linked : {".film/chat/images", ".film/chat", ".film"}) {
    // The linked folder's stand-in elsewhere holds the same picture path below it.
    fs::path elsewhere = "elsewhere" + std::to_string(linked.size());
    put(elsewhere / fs::path(".film/chat/images").lexically_relative(linked) / name, "outside bytes");
    fs::rename(root_ / linked, root_ / (linked + ".kept"));
    fs::create_symlink(root_ / elsewhere, root_ / linked);
    auto r = store_->ReadImage(*p);
    ASSERT_FALSE(r) << linked << " read " << r->Data;
    EXPECT_EQ(r.error().text(), "agent: 图片不是普通文件") << linked;
    fs::remove(root_ / linked);
    fs::rename(root_ / (linked + ".kept"), root_ / linked);
  }
  // The real folders are back in place, so reading works again: the refusals came from the links,
  // not from damage done by the renames.
  ASSERT_TRUE(store_->ReadImage(*p));

  EXPECT_EQ(*store_->SaveRefImage("local:t", 2, "\xFF\xD8\xFF"), ".film/refs/local-t-2.jpg");
  // Each row breaks one rule: 0 and 65 lie just outside 1 to 64, two bytes are too few, and "PNG"
  // is long enough but does not start like a JPEG.
  for (auto [n, bytes] :
       {std::pair{0, std::string("\xFF\xD8\xFF")}, std::pair{65, std::string("\xFF\xD8\xFF")},
        std::pair{1, std::string("\xFF\xD8")}, std::pair{1, std::string("PNG")}})
    EXPECT_TRUE(store_->SaveRefImage("t", n, bytes).error().Is(ErrBadRefImage)) << n << " " << bytes;
}

TEST_F(StoreTest, LogsKeepSortedKeysAndReadFromWholeLines) {
  // The field named kind clashes with the argument, and the argument wins: the line says update,
  // not mine.
  store_->Log("local:t", "update",
              {{"z", jsval::Value::NewNumber(1)},
               {"a", jsval::Value::NewString("x")},
               {"kind", jsval::Value::NewString("mine")}});
  store_->Log("bad id!", "update", {});
  auto lines = store_->ReadLog("local:t", -1);
  ASSERT_TRUE(lines);
  ASSERT_EQ(lines->size(), 1u);
  auto v = jsval::Parse((*lines)[0]);
  EXPECT_EQ(v->Keys(), (std::vector<std::string>{"a", "kind", "t", "z"}));
  EXPECT_EQ(v->Get("kind").Str(), "update");
  // 1.7e12 milliseconds fall in November 2023, so a time written in seconds, about 1.7e9, would
  // fail.
  EXPECT_GT(v->Get("t").Num(), 1.7e12);

  // The lines take 8, 9 and 8 bytes. The last 17 bytes start at byte 8, right where the second
  // line begins; the last 12 start at byte 13, inside it, which leaves the third; the last 3 hold
  // no whole line.
  put(".film/logs/r.jsonl", "{\"n\":1}\n{\"n\":22}\n{\"n\":3}\n");
  EXPECT_EQ(store_->ReadLog("r", 17)->size(), 2u);            // the limit falls on a line's start
  EXPECT_EQ(store_->ReadLog("r", 12)->front(), "{\"n\":3}");  // inside a line: the next one
  EXPECT_EQ(store_->ReadLog("r", 3)->size(), 0u);
  EXPECT_EQ(store_->ReadLog("none", 10)->size(), 0u);
  EXPECT_TRUE(store_->ReadLog("a/b", 10).error().Is(ErrBadID));
}

}  // namespace
}  // namespace fw::agent

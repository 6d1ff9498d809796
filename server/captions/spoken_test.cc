#include "captions/spoken.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "captions/internal.h"
#include "captions/text16_internal.h"

namespace fw::captions {
namespace {

std::string texts(const std::vector<SpokenLine>& lines) {
  std::string out;
  for (const SpokenLine& l : lines) out += (out.empty() ? "" : "|") + l.Text;
  return out;
}

// One word per whitespace-separated token (or per character of a text without spaces), 0.3 s apart.
std::vector<Word> wordsOf(std::string_view text, double step = 0.3) {
  std::vector<Word> words;
  u16 t = toU16(text);
  bool spaced = hasSpace16(t);
  double at = 0;
  for (std::size_t i = 0; i < t.size();) {
    std::size_t j = i + 1;
    if (spaced) {
      while (j < t.size() && t[j] != u' ') ++j;
    }
    words.push_back({String(t.substr(i, j - i)), at, at + step});
    at += step;
    i = j;
    while (i < t.size() && t[i] == u' ') ++i;
  }
  return words;
}

std::string repeated(const char* word, int n, const char* tail) {
  std::string out;
  for (int i = 0; i < n; ++i) out += std::string(i ? " " : "") + word;
  return out + tail;
}

TEST(SpokenLines, CutsAtSentencesSpacesAndClauses) {
  struct Case {
    std::string text;
    const char* want;
  };
  const Case cases[] = {
      {"", ""},
      {"[laughs] [door creaks]", ""},
      {"Hello. How are you?", "Hello.|How are you?"},
      {"Wait?! Go on.", "Wait?!|Go on."},
      {"in 2024. Then we left", "in 2024. Then we left"},
      {"see a.b or 3.5 now", "see a.b or 3.5 now"},
      {"[laughs] so  funny [sighs]", "so funny"},
      // 60 characters break after the last space within 40; 50 stay whole (the rest is 5 cells).
      {repeated("abcd", 12, "e"), "abcd abcd abcd abcd abcd abcd abcd abcd|abcd abcd abcd abcde"},
      {repeated("abcd", 10, "e"), "abcd abcd abcd abcd abcd abcd abcd abcd abcd abcde"},
      // A clause mark once the line is wide enough is where it breaks.
      {"one two three four, five six seven eight nine ten eleven twelve",
       "one two three four,|five six seven eight nine ten eleven twelve"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(texts(SpokenLines(c.text, wordsOf(c.text))), c.want) << c.text;
    EXPECT_EQ(texts(SpokenLines(c.text, {})), c.want) << "untimed: " << c.text;
  }
}

TEST(SpokenLines, ChineseBreaksAtPausesThenParticlesThenHard) {
  const std::string plain = "春夏秋冬东南西北上下左右前后山水火木金土日月星云风雨雷电花草";
  u16 u = toU16(plain);
  ASSERT_EQ(u.size(), 30u);
  auto timed = [](const u16& text, int pauseAt) {
    std::vector<Word> words;
    for (std::size_t k = 0; k < text.size(); ++k) {
      double start = 0.2 * k + (pauseAt >= 0 && static_cast<int>(k) >= pauseAt ? 0.3 : 0);
      words.push_back({String(text.substr(k, 1)), start, start + 0.2});
    }
    return words;
  };
  auto firstLength = [](const std::vector<SpokenLine>& lines) { return toU16(lines.at(0).Text).size(); };
  EXPECT_EQ(firstLength(SpokenLines(plain, timed(u, 13))), 13u);  // before the 14th character
  EXPECT_EQ(firstLength(SpokenLines(plain, timed(u, 5))), 20u);   // a pause too early does not count
  u16 particles = u;
  particles[11] = u'的';
  particles[15] = u'了';
  EXPECT_EQ(firstLength(SpokenLines(String(particles), timed(particles, -1))), 16u);
  EXPECT_EQ(firstLength(SpokenLines(plain, timed(u, -1))), 20u);
  // A clause mark within the first 20 cells wins over everything.
  u16 clause = u;
  clause[6] = u'，';
  EXPECT_EQ(firstLength(SpokenLines(String(clause), timed(clause, 13))), 7u);
}

TEST(SpokenLines, Times) {
  // Reading time: 700 + max(500, 180 × cells) after the start.
  auto one = SpokenLines("Hi", {{"Hi", 1.0, 1.1}});
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].StartMs, 1000);
  EXPECT_EQ(one[0].EndMs, 2200);
  EXPECT_EQ(one[0].Marks.size(), 1u);
  // Spoken longer than it reads: held 700 ms after the last word ends.
  EXPECT_EQ(SpokenLines("Hi", {{"Hi", 1.0, 3.0}})[0].EndMs, 3700);
  // The same start twice: the second line 1 ms later; the first ends where the next starts.
  auto same = SpokenLines("One. Two.", {{"One.", 1.0, {}}, {"Two.", 1.0, {}}});
  ASSERT_EQ(same.size(), 2u);
  EXPECT_EQ(same[0].EndMs, 1001);
  EXPECT_EQ(same[1].StartMs, 1001);
  // The bound cuts the last line and drops one that starts at it.
  auto bounded = SpokenLines("One. Two.", {{"One.", 0, 0.2}, {"Two.", 2.0, 2.2}}, 2000.0);
  ASSERT_EQ(bounded.size(), 1u);
  EXPECT_EQ(bounded[0].EndMs, 1200);
  EXPECT_EQ(SpokenLines("One. Two.", {{"One.", 0, 0.2}}, 1000.0).back().EndMs, 1000);
  EXPECT_EQ(SpokenLines("Hi", {{"Hi", 1.0, 1.1}}, std::numeric_limits<double>::quiet_NaN())[0].EndMs, 2200);
  // Marks count from the trimmed line; tokens not found leave the rest aligned.
  auto marked = SpokenLines("Hello there. How are you?",
                            {{"Hello", 0, 0.4}, {"nope", 0.5, {}}, {"there.", 0.5, 0.9}, {"are", 1.6, {}}});
  ASSERT_EQ(marked.size(), 2u);
  EXPECT_EQ(LineJSON(marked[1]),
            R"({"text":"How are you?","startMs":1600,"endMs":3380,"marks":[{"index":4,"startMs":1600}]})");
  // Untimed: spread over 180 ms per cell (or the bound) by width.
  auto untimed = SpokenLines("One. Two.", {});
  ASSERT_EQ(untimed.size(), 2u);
  EXPECT_EQ(LineJSON(untimed[0]), R"({"text":"One.","startMs":0,"endMs":405})");
  EXPECT_EQ(LineJSON(untimed[1]), R"({"text":"Two.","startMs":405,"endMs":810})");
  EXPECT_EQ(SpokenLines("One. Two.", {{"absent", 1, 2}}, 1000.0)[1].StartMs, 500);
}

TEST(SpokenLines, WordCues) {
  std::vector<SpokenLine> words, sentences;
  for (int i = 0; i < 10; ++i) {
    words.push_back({"w" + std::to_string(i), i * 300.0, i * 300.0 + 300, {}});
    sentences.push_back(words.back());
  }
  sentences[2].Text = "a sentence";
  sentences[5].Text = "another one";
  EXPECT_TRUE(wordCues(words));
  EXPECT_FALSE(wordCues(sentences));
  EXPECT_FALSE(wordCues({words[0], words[1]}));
  words[0].EndMs = 5000;
  EXPECT_TRUE(wordCues(words));  // 9 of 10

  auto joined = [](std::vector<const char*> cues) {
    std::vector<SpokenLine> lines;
    for (std::size_t i = 0; i < cues.size(); ++i) lines.push_back({cues[i], i * 300.0, i * 300.0 + 250, {}});
    return texts(linesOfWords(lines));
  };
  EXPECT_EQ(joined({"你", "好", "world"}), "你好world");
  EXPECT_EQ(joined({"Hello", "world", "again"}), "Hello world again");
  EXPECT_EQ(joined({"a", "b", "c"}), "abc");
  EXPECT_EQ(String(joinParts({u"", u"x", u"", u"y", u"中", u"z"})), "x y中z");
  // The last cue's end bounds the lines.
  auto lines = linesOfWords({{"One.", 0, 250, {}}, {"Two.", 300, 550, {}}, {"Three.", 600, 850, {}}});
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines.back().EndMs, 850);
}

TEST(SpokenLines, Cells) {
  EXPECT_EQ(cells(u"ab"), 1);
  EXPECT_EQ(cells(u"中文，"), 3);
  EXPECT_EQ(cells(u"\U0001F600"), 0.5);
  EXPECT_EQ(cells(u"한"), 1);
  EXPECT_EQ(StripAudioTags(" [laughs]  hi [x] [Door] there "), "hi [x] [Door] there");
}

}  // namespace
}  // namespace fw::captions

// The skills an agent may use in the open project, three ways: the tools list_skills and get_skill,
// one prompt per usable skill for the client to offer its person, and the manual as a resource.
// Which skills are usable is asked afresh on every call.
#include <string>
#include <vector>

#include "base/format.h"
#include "mcpserver/tools.h"
#include "mcpserver/tools_internal.h"
#include "skills/skills.h"
#include "skills/store.h"

namespace fw::mcpserver {

namespace fs = std::filesystem;
using jsval::Value;

namespace {

struct ListSkillsIn {
  std::optional<std::string> lang;
  static Fields<ListSkillsIn> fields() {
    return {Field("lang", &ListSkillsIn::lang, "标题语言,例如 zh-CN、en;默认 zh-CN")};
  }
};

struct GetSkillIn {
  std::string name;
  static Fields<GetSkillIn> fields() {
    return {Field("name", &GetSkillIn::name, "skill 名,来自 list_skills")};
  }
};

constexpr std::string_view kMediaNote =
    "注意:skill 里提到的 `frindlewick get` 生成命令,在这里对应 media_get 工具(不给 verb 时列出此刻能生成什么;"
    "生成要 Studio 在运行、用户已登录 "
    "Frindlewick,并扣用户的积分)。生成不了的,改用用户提供的素材,或向用户说明需要什么素材。";

std::vector<skills::Skill> usable(const Server& s) {
  return skills::UsableSkills(s.projects(), s.openRoot());
}

// Moves the match out of the temporary list, which the range-for keeps alive until the loop is
// left.
std::optional<skills::Skill> usableNamed(const Server& s, std::string_view name) {
  for (auto& sk : usable(s))
    if (sk.Name == name) return std::move(sk);
  return std::nullopt;
}

std::string usableNames(const Server& s) {
  std::string out;
  for (const auto& sk : usable(s)) out += (out.empty() ? "" : ", ") + sk.Name;
  return out.empty() ? "(无)" : out;
}

// Tries the language asked for (zh-CN when none is given), then English, then settles for an empty
// text. With titles for zh-CN and en, a request for fr yields the en title, not the zh-CN one. An
// empty title in the language asked for counts as missing.
std::string pick(const skills::LangMap& titles, std::string_view lang) {
  auto it = titles.find(lang.empty() ? "zh-CN" : std::string(lang));
  if (it != titles.end() && !it->second.empty()) return it->second;
  it = titles.find("en");
  return it == titles.end() ? "" : it->second;
}

// The text with every run of white space that holds a line break made one blank.
std::string oneLine(std::string_view s) {
  std::string out;
  // Each round takes one run of white space or one run of other characters, so j ends up behind i
  // and the loop finishes. "a  b", a line feed and "c" give "a  b c": the double blank stays, the
  // break becomes one blank.
  for (std::size_t i = 0; i < s.size();) {
    std::size_t j = s.find_first_not_of(" \t\r\n\v\f", i);
    if (j == i) {
      j = s.find_first_of(" \t\r\n\v\f", i);
      if (j == std::string_view::npos) j = s.size();
      out.append(s.substr(i, j - i));
    } else {
      if (j == std::string_view::npos) j = s.size();
      std::string_view run = s.substr(i, j - i);
      out += run.find_first_of("\r\n\v\f") == std::string_view::npos ? std::string(run) : " ";
    }
    i = j;
  }
  return out;
}

Result<ToolResult> listSkills(const Server& s, const ListSkillsIn& in) {
  std::string out;
  for (const auto& sk : usable(s)) {
    std::string title = pick(sk.Title, in.lang.value_or(""));
    if (!title.empty()) title += " — ";
    // One line a skill, whatever line breaks a description written as a block (or a folder's name)
    // carries: the agent reads the list line by line.
    out += (out.empty() ? "" : "\n") +
           oneLine(Sprintf("%s [%s] %s%s", sk.Name, skills::SourceName(sk.Source), title, sk.Description));
  }
  // A listed skill leaves at least its brackets in out, so an empty text means that no skill is
  // usable.
  if (out.empty()) return text("没有可用的 skill(官方 skill 需先在 Studio 的技能库里安装)");
  return text(out);
}

Result<ToolResult> getSkill(const Server& s, const GetSkillIn& in) {
  // Asked before reading, so that a name which cannot be used is answered with the names that can.
  if (!usableNamed(s, in.name))
    return Fail(Sprintf("没有可用的 skill %q(未安装、已关闭或不存在);可用的有:%s", in.name, usableNames(s)));
  auto got = skills::Read(s.openRoot(), skills::MyDir(s.projects()), in.name);
  if (!got) return Fail(got.error());
  std::string folder = got->Record.Dir.empty() ? "(内置)" : got->Record.Dir;
  return text(Sprintf("%s\nskill %s [%s] %s\n\n%s", kMediaNote, got->Record.Name,
                      skills::SourceName(got->Record.Source), folder, got->Text));
}

// Checks again at the time of the request, because the prompt may have been registered before its
// skill was turned off. The result is one user message with the media note ahead of the skill's
// text.
Result<Value> skillPrompt(const Server& s, const std::string& name) {
  if (!usableNamed(s, name)) return Fail(Sprintf("skill %q 现在不可用(未安装或已关闭)", name));
  auto got = skills::Read(s.openRoot(), skills::MyDir(s.projects()), name);
  if (!got) return Fail(got.error());
  auto content = Value::NewObject();
  content.Set("type", Value::NewString("text"));
  content.Set("text", Value::NewString(std::string("请按下面这个 skill 来做:\n") + std::string(kMediaNote) +
                                       "\n\n" + got->Text));
  auto message = Value::NewObject();
  message.Set("role", Value::NewString("user"));
  message.Set("content", content);
  auto messages = Value::NewArray();
  messages.Append(message);
  auto out = Value::NewObject();
  out.Set("description", Value::NewString("skill " + name));
  out.Set("messages", messages);
  return out;
}

}  // namespace

// Compares the names in prompts_ with the usable ones and applies the difference. promptMu_ is
// held through the calls on srv_, so that two overlapping syncs cannot both register the same
// skill.
void Server::syncSkillPrompts() {
  std::lock_guard<std::mutex> l(promptMu_);
  auto now = usable(*this);
  std::unordered_set<std::string> names;
  for (const auto& sk : now) names.insert(sk.Name);
  // Collected first, since erasing from prompts_ inside the loop over it would invalidate the
  // iterator. The entries carry the six-character prompt prefix, which substr(6) takes off again:
  // "skill-cut" becomes "cut".
  std::vector<std::string> gone;
  for (const auto& n : prompts_)
    if (!names.contains(n)) gone.push_back("skill-" + n);
  for (const auto& p : gone) prompts_.erase(p.substr(6));
  if (!gone.empty()) srv_->RemovePrompts(gone);
  for (const auto& sk : now) {
    // Also skips a second skill of the same name, as the first one has just been inserted.
    if (prompts_.contains(sk.Name)) continue;
    prompts_.insert(sk.Name);
    // The handler needs its own copy of the name: sk belongs to now, which is gone by the time the
    // prompt is asked for.
    std::string name = sk.Name;
    srv_->AddPrompt({"skill-" + name, sk.Description, {}, [this, name](const Value&) {
                       return skillPrompt(*this, name);
                     }});
  }
}

// The tool and request handlers keep a reference to s, so the Server must stay alive for as long
// as srv() can call them.
void addSkillTools(Server& s) {
  addTool<ListSkillsIn>(
      s.srv(),
      {"list_skills",
       "列出可用的 skills(做某一类片子的方法):项目的、你自己的、已安装的官方的;已关闭的不列。"},
      [&s](ToolCall&, const ListSkillsIn& in) { return listSkills(s, in); });
  addTool<GetSkillIn>(
      s.srv(),
      {"get_skill", "读一个 skill 的 SKILL.md 全文。选定后通读并照做;它的目录只读,用到的文件拷进项目。"},
      [&s](ToolCall&, const GetSkillIn& in) { return getSkill(s, in); });
  s.syncSkillPrompts();
  // Brings the registered prompts up to date before next() answers a prompt request; other methods
  // go straight through.
  s.srv().Use([&s](RequestInfo& req, const Next& next) -> Result<Value> {
    if (req.method != "prompts/list" && req.method != "prompts/get") return next();
    s.syncSkillPrompts();
    // A client that kept the prompt of a skill since turned off is told why it is gone, not only
    // that no such prompt is known.
    std::string name = req.params.Get("name").Str();
    if (req.method == "prompts/get" && name.starts_with("skill-") && !usableNamed(s, name.substr(6)))
      return Fail(WireError(kInternalError, Sprintf("skill %q 现在不可用(未安装或已关闭)", name.substr(6))));
    return next();
  });
  // Copied out so that the resource handler depends on the mode alone and not on s.
  bool library = s.library();
  s.srv().AddResource({"frindlewick://manual", "manual", "Frindlewick 影片格式与工作方式手册",
                       "text/markdown",
                       [library]() -> Result<std::string> { return Instructions(library); }});
}

}  // namespace fw::mcpserver

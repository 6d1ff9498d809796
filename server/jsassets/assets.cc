/*
 * Hands out copies of JavaScript files embedded in the program and composes the host flag from
 * host.mjs. The getters for fixed names go through read, which ends the process when the embedded
 * table lacks the file, while StageModule takes its name from the caller and answers nullopt
 * instead. BuildHostFlag cuts three constants out of the module's text and fills two placeholders
 * in the third. HostFlag gets that result during static initialisation, where a failure also ends
 * the process.
 */
#include "jsassets/assets.h"

#include <cstdio>
#include <cstdlib>

#include "base/format.h"
#include "jsassets/embedded.h"
#include "jsassets/internal.h"

namespace fw::jsassets {

namespace {

[[noreturn]] void stop(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::exit(1);
}

void replaceAll(std::string& s, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text, so a replacement that itself contains the
  // placeholder is not expanded again and the loop ends.
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
}

std::string mustBuildHostFlag() {
  auto flag = BuildHostFlag(read("host.mjs"));
  if (!flag) stop(flag.error().text());
  return *flag;
}

}  // namespace

std::string read(std::string_view name) {
  bool found = false;
  std::string_view data = embedded::Find(name, &found);
  if (!found) stop(Sprintf("jsassets: 嵌入文件缺失 %q: %v", name, "not built into the program"));
  return std::string(data);
}

std::string Timeline() { return read("timeline.mjs"); }
std::string FilmDoc() { return read("film-doc.mjs"); }
std::string Overrides() { return read("overrides.mjs"); }
std::string Live() { return read("live.mjs"); }
std::string Changes() { return read("changes.mjs"); }
std::string VideoFeed() { return read("videofeed.mjs"); }
std::string Bridge() { return read("bridge.js"); }
std::string Stage() { return read("stage.js"); }
std::string FilmSubtitle() { return read("film-subtitle.mjs"); }

std::optional<std::string> StageModule(std::string_view name) {
  // Tested before the lookup, since the table also holds files such as timeline.mjs that must not
  // be handed out here.
  if (!name.starts_with("stage-") || !name.ends_with(".mjs")) return std::nullopt;
  bool found = false;
  std::string_view data = embedded::Find(name, &found);
  if (!found) return std::nullopt;
  return std::string(data);
}

Result<std::string> backtickLiteral(std::string_view text, std::string_view name) {
  std::string head = "export const " + std::string(name) + " = `";
  std::size_t at = text.find(head);
  if (at == std::string_view::npos) return Fail(Sprintf("jsassets: host.mjs 中未找到常量 %s", name));
  std::size_t from = at + head.size();
  // The next backtick ends the literal, so a constant must not contain one, even escaped. Escapes
  // stay as written: a backslash followed by n remains two characters.
  std::size_t end = text.find('`', from);
  if (end == std::string_view::npos) {
    return Fail(Sprintf("jsassets: host.mjs 中常量 %s 的反引号字面量未闭合", name));
  }
  return std::string(text.substr(from, end - from));
}

Result<std::string> BuildHostFlag(std::string_view hostMjs) {
  auto seek = backtickLiteral(hostMjs, "SEEK_INSIDE_FRAME");
  if (!seek) return Fail(seek.error());
  auto clock = backtickLiteral(hostMjs, "FILM_CLOCK");
  if (!clock) return Fail(clock.error());
  auto flag = backtickLiteral(hostMjs, "HOST_FLAG");
  if (!flag) return Fail(flag.error());
  std::string out = *flag;
  // Other placeholders, such as ${OTHER}, stay in the text without an error.
  replaceAll(out, "${SEEK_INSIDE_FRAME}", *seek);
  replaceAll(out, "${FILM_CLOCK}", *clock);
  return out;
}

// Composed ahead of ordinary static initialisation, so that other files' statics may read it too.
__attribute__((init_priority(200))) const std::string HostFlag = mustBuildHostFlag();

}  // namespace fw::jsassets

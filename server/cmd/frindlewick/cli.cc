/*
 * Turns the program's arguments into calls of the engine's commands and their results into
 * messages and exit codes. Run picks the command by its first argument and hands the rest to a
 * function that declares its options in a FlagSet, parses them, checks them and fills a request.
 * Bad usage ends a command before its work starts, though look and render can also learn of a
 * usage error from the work itself. The numeric options of look, render and doctor share one table
 * of ranges, while studio checks its port on its own.
 */
#include "cmd/frindlewick/cli.h"

#include <signal.h>

#include <cmath>
#include <filesystem>
#include <optional>
#include <system_error>

#include "base/format.h"
#include "cmd/frindlewick/commands.h"
#include "cmd/frindlewick/flags.h"
#include "cmd/frindlewick/get.h"
#include "cmd/frindlewick/internal.h"
#include "cmd/frindlewick/lifecycle.h"
#include "cmd/frindlewick/when.h"
#include "rate/rate.h"

namespace fw::cli {

namespace {

constexpr int kOK = 0, kFailed = 1, kUsage = 2;

// Both bounds are allowed values; `integer` also asks for a whole number.
struct NumRange {
  std::string_view name;
  double min, max;
  bool integer;
};

// A name has the same range in every command that declares it, so a change here reaches all of
// them, their option lists included.
constexpr NumRange kRanges[] = {
    {"count", 1, 200, true},      {"fps", 1, rate::kRenderFpsMax, false},
    {"scale", 0.1, 8, false},     {"samples", 1, 64, true},
    {"shutter", 0, 1, false},     {"workers", 1, 64, true},
    {"loudness", -70, -5, false},
};

// The result points into the constant table and stays valid; it is null for a name without a
// range.
const NumRange* rangeOf(std::string_view name) {
  for (const auto& r : kRanges) {
    if (r.name == name) return &r;
  }
  return nullptr;
}

// Flushed at each line, so a reader on a pipe gets it at once and not when the buffer fills.
void line(std::FILE* f, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), f);
  std::fputc('\n', f);
  std::fflush(f);
}

// Every name passed here must have a row in kRanges, because the row is used without a null check.
void defineNumbers(FlagSet& fs, std::initializer_list<std::string_view> names) {
  for (std::string_view n : names) {
    const NumRange* r = rangeOf(n);
    fs.Number(std::string(n), Sprintf("范围 [%g, %g]", r->min, r->max));
  }
}

// Parses the options; none when the command may go on, else its exit code: an error or a help
// request prints the option list (after the error) on `err`, like any usage message, and ends with
// the usage exit code.
std::optional<int> parsedOrEnd(FlagSet& fs, const std::vector<std::string>& args, std::FILE* err) {
  auto msg = fs.Parse(args);
  if (!msg) return std::nullopt;
  std::fputs(msg->c_str(), err);
  std::fflush(err);
  return kUsage;
}

// Parses and checks the numeric ranges; none when the command may go on, else the exit code.
std::optional<int> parseChecked(FlagSet& fs, const std::vector<std::string>& args, std::FILE* err) {
  if (auto end = parsedOrEnd(fs, args, err)) return *end;
  bool bad = false;
  // Only options that were given are checked, so a default is never reported. The loop goes on
  // after a bad value, so one run names every option that is out of range.
  for (const FlagSet::Flag* f : fs.Given()) {
    const NumRange* r = rangeOf(f->name);
    if (!r || f->kind != FlagSet::Kind::Number) continue;
    double v = f->number;
    // NaN needs its own test because it compares false with both bounds. For count, 2.5 lies
    // within 1 to 200 but differs from its truncation 2, so it is refused too.
    if (std::isnan(v) || v < r->min || v > r->max || (r->integer && v != std::trunc(v))) {
      line(err, Sprintf("参数 --%s 越界:应为 [%g, %g] 内的%s,得 %v", f->name, r->min, r->max,
                        r->integer ? "整数" : "", v));
      bad = true;
    }
  }
  if (bad) return kUsage;
  return std::nullopt;
}

int lookCommand(const std::vector<std::string>& args, const ToolPaths& tools, std::FILE* out,
                std::FILE* err) {
  FlagSet fs("look");
  defineNumbers(fs, {"count", "scale", "samples", "shutter", "loudness"});
  if (auto code = parseChecked(fs, args, err)) return *code;
  LookRequest req;
  req.tools = tools;
  std::optional<std::string> folder;
  bool haveTime = false;
  for (const std::string& a : fs.Args()) {
    // Positional arguments may come in either order: whatever reads as a time is the time, so a
    // folder named "2" is taken for the moment 2. A second time is an error even when a folder
    // stands between them.
    if (auto when = ParseWhen(a)) {
      if (haveTime) {
        line(err, Sprintf("look 用法错误:时间参数(t 或 a-b)只能给一个,多出 %s", a));
        return kUsage;
      }
      haveTime = true;
      // "1-3" has an end and becomes the stretch from 1 to 3; "2" has none and becomes a single
      // moment.
      if (when->b) {
        req.stretch = std::pair(when->a, *when->b);
      } else {
        req.moment = when->a;
      }
    } else if (!folder) {
      folder = a;
    }
  }
  req.folder = folder.value_or(".");
  std::error_code ec;
  if (!std::filesystem::is_directory(req.folder, ec)) {
    line(err, Sprintf("不是项目:%s", req.folder));
    return kUsage;
  }
  // Set only when given, which leaves the request's own default in place. The cast loses nothing,
  // as parseChecked has let through only whole numbers from 1 to 200.
  if (fs.IsGiven("count")) req.count = static_cast<int>(fs.Num("count"));
  auto report = runLook(req);
  if (!report) {
    // Some misuse shows only once the look runs; it still ends with the usage code, while other
    // errors count as failures.
    if (report.error().Is(ErrLookUsage)) {
      line(err, report.error().text());
      return kUsage;
    }
    line(err, Sprintf("look 失败:%v", report.error()));
    return kFailed;
  }
  // The lines are printed even when the report is not ok; only the exit code tells the two apart.
  for (const auto& l : report->lines) line(out, l);
  return report->ok ? kOK : kFailed;
}

int renderCommand(const std::vector<std::string>& args, const ToolPaths& tools, std::FILE* out,
                  std::FILE* err) {
  FlagSet fs("render");
  defineNumbers(fs, {"fps", "scale", "samples", "shutter", "workers", "loudness"});
  fs.Text("out", "", "输出文件路径(默认整片写到 film.html 旁的 <folder>.mp4)");
  static constexpr std::string_view kUnsupportedBools[] = {"4k", "blur", "alpha", "subtitles"};
  static constexpr std::string_view kUnsupportedNumbers[] = {"scale", "samples", "shutter", "workers",
                                                             "loudness"};
  // These options are declared so that they parse; the loops below then print a notice for them
  // instead of an error.
  for (std::string_view b : kUnsupportedBools) fs.Bool(std::string(b), "本阶段(阶段 1 MVP)未实现,忽略");
  if (auto code = parseChecked(fs, args, err)) return *code;
  RenderRequest req;
  req.tools = tools;
  req.folder = fs.Args().empty() ? "." : fs.Args().front();
  req.out = fs.Str("out");
  if (fs.IsGiven("fps")) req.fps = fs.Num("fps");
  for (std::string_view b : kUnsupportedBools) {
    // A switch is noticed only when it is on, so --alpha=false prints nothing, while a number is
    // noticed whenever it is given, whatever its value.
    if (fs.On(b)) line(err, Sprintf("render:--%s 本阶段未实现,已忽略", b));
  }
  for (std::string_view n : kUnsupportedNumbers) {
    if (fs.IsGiven(n)) line(err, Sprintf("render:--%s 本阶段未实现,已忽略", n));
  }
  // An interrupt or a termination request stops the render through its context, so that its
  // browsers, encoders and parts folder go before the process does.
  StopWatch stop;
  // The request holds the watch's context, so `stop` has to live until runRender returns.
  req.ctx = stop.ctx();
  auto written = runRender(req);
  // A signal counts only if no video was written: one that arrives as the render finishes still
  // gives the path and exit code 0. Otherwise SIGINT, signal 2, gives 130 and SIGTERM, signal 15,
  // gives 143.
  if (int sig = stop.Signal(); sig != 0 && !written) {
    line(err, Sprintf("render 已停止:收到 %s,未写出视频,临时文件已清理", sig == SIGINT    ? "SIGINT"
                                                                         : sig == SIGTERM ? "SIGTERM"
                                                                                          : "SIGHUP"));
    // The code a shell gives a process that the signal ended.
    return 128 + sig;
  }
  if (!written) {
    // A rate can lie within the table's range and still be refused by the renderer, which is a
    // usage error as well.
    if (written.error().Is(ErrUnsupportedFPS)) {
      line(err, Sprintf("render 用法错误:%v", written.error()));
      return kUsage;
    }
    line(err, Sprintf("render 失败:%v", written.error()));
    return kFailed;
  }
  line(out, *written);
  return kOK;
}

int doctorCommand(const std::vector<std::string>& args, const runinfo::Dirs& dirs, const ToolPaths& tools,
                  std::FILE* out, std::FILE* err) {
  FlagSet fs("doctor");
  defineNumbers(fs, {"workers"});
  if (auto code = parseChecked(fs, args, err)) return *code;
  auto outcome = runDoctor(dirs, tools);
  if (!outcome) {
    line(err, Sprintf("doctor 失败:%v", outcome.error()));
    return kFailed;
  }
  // Written as it is, without the line end that line() would add, and before the outcome decides
  // the exit code.
  std::fputs(outcome->report.c_str(), out);
  std::fflush(out);
  return outcome->ok ? kOK : kFailed;
}

}  // namespace

// The caller supplies `start`, so the option checks here do not depend on how a studio is started.
// It parses through parsedOrEnd, as none of its options has a row in kRanges.
int StudioCommand(const std::vector<std::string>& args, const StudioStarter& start, std::FILE* err) {
  FlagSet fs("studio");
  fs.Int("port", 4747, "编辑器源端口(影片源用它 +1;0 = 任意)");
  fs.Int("parent-pid", 0,
         "父进程 pid(必须是直接父进程的 pid,不能经 sh -c 等包装):它退出后 Studio 自行关闭(桌面版用)");
  fs.Bool("no-framed", "不让编辑器页被别的源嵌入:不种框架 cookie,所有编辑器页都只许同源嵌入(桌面版用)");
  fs.Bool("apps-card", "写 Quenlark 应用枢纽的名片,让 Harrowglimmer 的 Chat 能找到并操控 Drell(桌面版用)");
  if (auto end = parsedOrEnd(fs, args, err)) return *end;
  // Parsing stops at the first positional argument, so in "extra --port 1" the port is never read
  // and all three words are reported.
  if (!fs.Args().empty()) {
    line(err, Sprintf("studio 不接受位置参数:%v", fs.Args()));
    return kUsage;
  }
  int64_t port = fs.Integer("port");
  // The film origin takes the next port, so the highest one allowed is 65534, which leaves 65535
  // for films. 0 passes and stands for any free port.
  if (port < 0 || port > 65534) {
    line(err, Sprintf("参数 --port 越界:应为 [0, 65534] 内的整数,得 %d", port));
    return kUsage;
  }
  StudioOptions opts;
  opts.port = port;
  opts.parentPid = fs.Integer("parent-pid");
  opts.noFramed = fs.On("no-framed");
  opts.appsCard = fs.On("apps-card");
  return RunStudio(opts, start, err);
}

namespace {

int mcpCommand(const std::vector<std::string>& args, const runinfo::Dirs& dirs, const ToolPaths& tools,
               std::FILE* err) {
  FlagSet fs("mcp");
  fs.Text("project", "", "默认项目目录(可选;否则用当前目录所在的项目)");
  fs.Bool("library", "受限模式:只能在项目库里按片名开项目(Harrowglimmer 的 Chat 经应用枢纽来时用)");
  if (auto end = parsedOrEnd(fs, args, err)) return *end;
  // An empty --project is the same as none, so it may stand beside --library.
  if (fs.On("library") && !fs.Str("project").empty()) {
    line(err, "mcp: --library 不能和 --project 一起用");
    return kUsage;
  }
  if (auto served = runMcp({fs.Str("project"), fs.On("library"), dirs, tools}); !served) {
    line(err, Sprintf("mcp: %v", served.error()));
    return kFailed;
  }
  return kOK;
}

}  // namespace

Error NotInBuild(std::string_view command) { return Error(Sprintf("%s 命令还不在这个版本里", command)); }

std::string Usage() {
  std::string u = Sprintf("frindlewick %s — Frindlewick 引擎命令行\n", kVersion);
  u += "\n"
       "用法:\n"
       "  frindlewick <命令> [参数...]\n"
       "  frindlewick --version\n"
       "\n"
       "命令:\n";
  static constexpr std::pair<std::string_view, std::string_view> kCommands[] = {
      {"look", "预览一部影片的若干帧与声音"},
      {"render", "把影片渲染为视频文件"},
      {"doctor", "检查运行环境(浏览器 / ffmpeg 等)"},
      {"studio", "启动本机 Studio(编辑器 + 影片两个源;--port 默认 4747)"},
      {"get", "经 Studio 为当前项目生成声音 / 图片 / 视频(不带参数列出能生成什么)"},
      {"mcp", "以本地 stdio MCP server 运行(供 Harrowglimmer 等 agent 连接)"},
  };
  // Names are padded to nine columns after an indent of two, so every description starts in the
  // same column: "look" is followed by five spaces, "doctor" by three.
  for (const auto& [name, text] : kCommands) u += Sprintf("  %-*s%s\n", 9, name, text);
  return u;
}

// Help and version are answered before any command and look only at args[0], so words after them
// are ignored. Asking for help gives the same text on the same stream as giving no arguments, but
// exits with 0 instead of 2.
int Run(const std::vector<std::string>& args, const runinfo::Dirs& dirs, const ToolPaths& tools,
        std::FILE* out, std::FILE* err) {
  if (args.empty()) {
    std::fputs(Usage().c_str(), err);
    return kUsage;
  }
  const std::string& cmd = args[0];
  std::vector<std::string> rest(args.begin() + 1, args.end());
  if (cmd == "help" || cmd == "-h" || cmd == "--help") {
    std::fputs(Usage().c_str(), err);
    return kOK;
  }
  if (cmd == "-v" || cmd == "--version") {
    std::fprintf(out, "frindlewick %s\n", std::string(kVersion).c_str());
    return kOK;
  }
  if (cmd == "look") return lookCommand(rest, tools, out, err);
  if (cmd == "render") return renderCommand(rest, tools, out, err);
  if (cmd == "doctor") return doctorCommand(rest, dirs, tools, out, err);
  // The lambda holds references to this function's parameters, so it may be used only while this
  // call lasts.
  if (cmd == "studio")
    return StudioCommand(
        rest, [&dirs, &tools](const StudioSettings& s) { return startStudio(s, dirs, tools); }, err);
  if (cmd == "mcp") return mcpCommand(rest, dirs, tools, err);
  // getCommand is given only `out`, so its refusals go to standard output as well, unlike those of
  // the other commands.
  if (cmd == "get") return getCommand(rest, dirs, out);
  std::fprintf(err, "未知命令:%s\n", cmd.c_str());
  std::fputs(Usage().c_str(), err);
  return kUsage;
}

}  // namespace fw::cli

/*
 * Runs git as a child process and turns what it prints into results, progress and errors for the
 * user. runGit() starts the command that gitCommand() builds, collects standard output in memory
 * and feeds standard error to GitLines, which hands out whole lines and keeps the tail for error
 * text. explain() later maps that text to a FetchError. remoteRefs() and splitTree() together find
 * where the branch name ends in a repository address, and the remaining functions check branch
 * names, read progress lines and measure a folder.
 */
#include "fetch/git.h"

#include <re2/re2.h>

#include <cmath>
#include <cstdlib>

#include "base/format.h"
#include "base/utf16.h"
#include "fetch/git_internal.h"
#include "fetch/source.h"

namespace fw::fetch {
namespace fs = std::filesystem;

namespace {

// Passed with -c, these override the user's and the repository's configuration. Hooks and LFS
// filters do nothing, and since protocol.<name>.allow wins over protocol.allow, https is the one
// transport left unless a caller's own arguments allow another.
const char* const kSwitches[] = {
    "core.hooksPath=/dev/null", "protocol.ext.allow=never",    "filter.lfs.process=",
    "filter.lfs.smudge=",       "filter.lfs.clean=",           "filter.lfs.required=false",
    "protocol.allow=never",     "protocol.https.allow=always",
};

std::string trimmed(std::string_view s) { return std::string(JSTrimView(s)); }

}  // namespace

// Pieces arrive cut at arbitrary points, so text after the last line end waits in partial_ for the
// next call. A carriage return also ends a line, because git redraws its progress with it:
// "10%\r20" reports "10%" and holds "20".
void GitLines::write(std::string_view bytes) {
  tail_.append(bytes);
  // Only the last 8000 bytes are kept, which bounds memory through a long progress stream and
  // still holds the final error.
  if (tail_.size() > 8000) tail_.erase(0, tail_.size() - 8000);
  std::string joined = partial_ + std::string(bytes);
  size_t last = joined.find_last_of("\r\n");
  if (last == std::string::npos) {
    partial_ = std::move(joined);
    return;
  }
  partial_ = joined.substr(last + 1);
  size_t start = 0;
  // last is the index of a separator, so the search inside always finds one at or before it. Empty
  // pieces, as between "\r" and "\n", are not reported.
  while (start < last) {
    size_t at = joined.find_first_of("\r\n", start);
    std::string piece = trimmed(std::string_view(joined).substr(start, at - start));
    if (!piece.empty() && onLine_) onLine_(piece);
    start = at + 1;
  }
}

ProcessOptions gitCommand(const std::string& program, const std::vector<std::string>& args,
                          const GitCall& call) {
  ProcessOptions o;
  o.argv = {program};
  for (const char* s : kSwitches) {
    o.argv.push_back("-c");
    o.argv.push_back(s);
  }
  // The caller's arguments follow the switches because git takes -c only before the subcommand;
  // they may start with -c options of their own.
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  o.cwd = call.Dir;
  // With prompts off, git fails instead of waiting for a password nobody can type. A progress
  // delay of 0 shows progress from the start, and skipping the smudge leaves LFS files as
  // pointers.
  o.env = {{"GIT_TERMINAL_PROMPT", "0"},
           {"GCM_INTERACTIVE", "never"},
           {"GIT_PROGRESS_DELAY", "0"},
           {"GIT_LFS_SKIP_SMUDGE", "1"}};
  return o;
}

Result<std::string> runGit(const std::string& program, const Context& ctx,
                           const std::vector<std::string>& args, const GitCall& call) {
  if (ctx.Done()) return Fail(ErrGitStopped);
  if (!LookPath(program)) {
    return Fail(FetchError("Studio needs git to fetch films: install git, then try again.", 500, "git"));
  }
  auto [child, cancel] = Context::WithCancel(ctx);
  std::string out;
  bool over = false;
  GitLines lines(call.OnLine);
  RunHooks hooks{
      .out =
          [&](std::string_view piece) {
            // Checked before appending, so out never passes the cap: with MaxOut 100 and 90 bytes
            // held, a piece of 20 is refused whole. A MaxOut of 0 means no cap.
            if (call.MaxOut > 0 && static_cast<std::int64_t>(out.size() + piece.size()) > call.MaxOut) {
              over = true;
              return false;
            }
            out.append(piece);
            return true;
          },
      .err = [&](std::string_view piece) { lines.write(piece); },
      .stop = &child,
      .drain = std::chrono::seconds(5),
  };
  auto r = RunWith(gitCommand(program, args, call), call.Input, std::chrono::milliseconds(0), hooks);
  // Must be read before cancel(), which ends child itself and would make every run look stopped.
  bool stopped = child.Done();
  cancel();
  if (!r) return Fail(r.error());
  // Tested before the exit code, so that output over the cap is reported as such however git
  // ended.
  if (over) return Fail(ErrGitTooMuch);
  // An exit code of 0 does not count once the context has ended, since the output may be
  // incomplete.
  if (r->code == 0 && !stopped) return out;
  std::string msg = trimmed(lines.tail());
  if (msg.empty()) msg = Sprintf("git exited with %d", stopped ? -1 : r->code);
  return Fail(Error::WithDetail(msg, ErrGit, 0, GitError{msg, lines.tail()}));
}

GitRunner GitRunnerOf(std::string program) {
  return [program = std::move(program)](const Context& ctx, const std::vector<std::string>& args,
                                        const GitCall& call) { return runGit(program, ctx, args, call); };
}

// The order of the patterns matters. "Remote branch x not found" would also match the access
// pattern, and "unable to access ...: returned error: 403" would also match the network one, so
// the narrower reading is tried first.
Error explain(const Error& err, std::string_view hostLabel) {
  // Errors already worded for the user, such as the one for a missing git, pass through unchanged.
  if (err.Is(ErrFetch)) return err;
  const GitError* ge = err.Detail<GitError>();
  std::string text = ge ? ge->output : err.text();
  static const RE2 branch("(?i)remote branch .* not found");
  static const RE2 access(
      "(?i)repository .*not found|could not read (username|password)|authentication failed|terminal prompts "
      "disabled|returned error: (401|403|404)|access denied|not found|does not appear to be a git "
      "repository|correct access rights");
  static const RE2 network(
      "(?i)could not resolve host|failed to connect|unable to access|connection (timed "
      "out|refused|reset)|network "
      "is unreachable|operation timed out");
  if (RE2::PartialMatch(text, branch)) return FetchError("That branch is not in the repository.", 404, "ref");
  if (RE2::PartialMatch(text, access)) {
    return FetchError(
        "That repository was not found, or it is private: a private repository needs git on this computer "
        "signed in with access to it.",
        404, "access");
  }
  if (RE2::PartialMatch(text, network)) {
    return FetchError("Could not reach " + std::string(hostLabel) + ": check your internet connection.", 502,
                      "network");
  }
  // Nothing matched, so the last non-blank line is shown without its prefix: "fatal: early EOF"
  // becomes "git could not fetch it: early EOF".
  std::string rest = trimmed(text), last;
  size_t start = 0;
  while (start <= rest.size()) {
    size_t at = rest.find('\n', start);
    std::string line = rest.substr(start, at == std::string::npos ? std::string::npos : at - start);
    if (!trimmed(line).empty()) last = line;
    if (at == std::string::npos) break;
    start = at + 1;
  }
  static const RE2 fatal("^fatal:\\s*");
  RE2::Replace(&last, fatal, "");
  return FetchError("git could not fetch it: " + last, 502, "failed");
}

Result<std::set<std::string>> remoteRefs(const Context& ctx, const GitRunner& git,
                                         const std::string& cloneURL) {
  // "--" keeps an address that starts with a dash from being read as an option.
  auto out = git(ctx, {"ls-remote", "--heads", "--tags", "--", cloneURL}, GitCall{});
  if (!out) return Fail(out.error());
  // An annotated tag is listed twice, the second time as refs/tags/v1^{}. The lazy group leaves
  // that suffix out, so both lines give "v1" and the set keeps one.
  static const RE2 ref("\\trefs/(?:heads|tags)/(.+?)(\\^\\{\\})?$");
  std::set<std::string> names;
  size_t start = 0;
  while (start < out->size()) {
    size_t at = out->find('\n', start);
    std::string line = out->substr(start, at == std::string::npos ? std::string::npos : at - start);
    std::string name;
    if (RE2::PartialMatch(line, ref, &name)) names.insert(name);
    if (at == std::string::npos) break;
    start = at + 1;
  }
  return names;
}

Result<std::pair<std::string, std::vector<std::string>>> splitTree(const std::vector<std::string>& tree,
                                                                   const std::set<std::string>& names,
                                                                   bool blob) {
  // Tries the longest prefix first, since a branch name may contain slashes. With tree {"feature",
  // "x", "films"} and the name "feature/x", three segments fail, two match, and the folder is
  // {"films"}. For a blob address the last segment is the file, so it is dropped to leave its
  // folder.
  for (size_t i = tree.size(); i >= 1; i--) {
    std::string joined;
    for (size_t k = 0; k < i; k++) joined += (k ? "/" : "") + tree[k];
    if (!names.contains(joined)) continue;
    std::vector<std::string> folder(tree.begin() + i, tree.end());
    if (blob && !folder.empty()) folder.pop_back();
    return std::pair{joined, folder};
  }
  std::string first = tree.empty() ? "" : tree[0];
  static const RE2 commit("(?i)^[0-9a-f]{7,40}$");
  // Reached only when no ref matched, so a branch whose name looks like a commit id still works.
  if (RE2::FullMatch(first, commit)) {
    return Fail(FetchError(
        "That address names a commit: use a branch\u2019s address (\u2026/tree/main/\u2026).", 404, "ref"));
  }
  return Fail(
      FetchError("There is no branch or tag \u201c" + first + "\u201d in that repository.", 404, "ref"));
}

// No branch gives no argument, and git then takes the remote's default. Control characters,
// spaces, git's special ref characters, a leading dash and ".." are refused.
Result<std::vector<std::string>> branchArgs(const std::optional<std::string>& branch) {
  if (!branch || branch->empty()) return std::vector<std::string>{};
  static const RE2 allowed("^[^\\x00- ~^:?*\\[\\\\]+$");
  if (!RE2::FullMatch(*branch, allowed) || (*branch)[0] == '-' || branch->find("..") != std::string::npos) {
    return Fail(FetchError("That branch\u2019s name cannot be fetched.", 400, "ref"));
  }
  return std::vector<std::string>{"--branch=" + *branch};
}

// "Receiving objects:  45% (450/1000), 1.50 MiB | 2.00 MiB/s" gives 1.5 * 1048576 = 1572864; the
// rate after the bar is ignored. Lines without an amount yet give nullopt.
std::optional<std::int64_t> receivedBytes(std::string_view line) {
  static const RE2 received("^Receiving objects[^,]*,\\s+(\\d+(?:\\.\\d+)?)\\s+(bytes|KiB|MiB|GiB)\\b");
  std::string number, unit;
  if (!RE2::PartialMatch(line, received, &number, &unit)) return std::nullopt;
  double scale = unit == "KiB" ? 1024.0 : unit == "MiB" ? 1048576.0 : unit == "GiB" ? 1073741824.0 : 1.0;
  return static_cast<std::int64_t>(std::strtod(number.c_str(), nullptr) * scale);
}

// "Updating files:  40% (4/10)" gives checkout at 40. Other lines, such as "Resolving deltas",
// give nullopt.
std::optional<GitPhase> phaseLine(std::string_view line) {
  static const RE2 phase("^(Receiving objects|Updating files|Checking out files)[^:]*:\\s+(\\d+)%");
  std::string what;
  int percent = 0;
  if (!RE2::PartialMatch(line, phase, &what, &percent)) return std::nullopt;
  return GitPhase{what == "Receiving objects" ? "download" : "checkout", percent};
}

// Adds up file sizes recursively. What cannot be read counts as nothing, so the total may fall
// short but the call does not fail.
std::int64_t folderSize(const fs::path& folder) {
  std::int64_t total = 0;
  std::error_code ec;
  fs::directory_iterator it(folder, ec), end;
  if (ec) return 0;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    std::error_code e2;
    // is_directory() follows links, so the second test keeps a linked folder from being entered,
    // which could count outside files or loop. A link counts below as the length of its target
    // path.
    if (it->is_directory(e2) && !it->is_symlink(e2)) {
      total += folderSize(it->path());
      continue;
    }
    auto st = fs::symlink_status(it->path(), e2);
    if (e2) continue;
    if (fs::is_symlink(st)) {
      std::string target = fs::read_symlink(it->path(), e2).string();
      if (!e2) total += static_cast<std::int64_t>(target.size());
      continue;
    }
    auto size = it->file_size(e2);
    if (!e2) total += static_cast<std::int64_t>(size);
  }
  return total;
}

}  // namespace fw::fetch

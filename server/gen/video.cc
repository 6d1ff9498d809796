/*
 * Turns checked arguments into a finished video file in the project's cache. runVideo builds the
 * request body, starts the task with a POST, waits in awaitTask and hands the task's id to
 * downloadVideo. The id is what ties the steps together: it is escaped for addresses by segment
 * and made fit for a file name by safeID. Polling and downloading share videoTransient, which
 * decides whether a failure is worth another try, and pollOf, which sets the pause between tries.
 * A context that has ended stops both loops and is reported as ErrCancelled.
 */
#include "gen/video.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "base/ascii.h"
#include "base/encode.h"
#include "base/files.h"
#include "base/format.h"
#include "gen/errors_internal.h"
#include "gen/internal.h"
#include "gen/landing.h"
#include "gen/verbs.h"
#include "gen/verbs_internal.h"
#include "home/home.h"

namespace fw::gen {

namespace {

namespace fs = std::filesystem;
using V = jsval::Value;
using std::chrono::milliseconds;

// Failures tolerated in a row; the count starts again after each readable answer.
constexpr int kPollFailures = 4;
// Counts the first attempt too, so there are at most four retries.
constexpr int kDownloadTries = 5;

// A video task as the start and each poll tell it.
struct Task {
  std::string ID, Status, Message;
};

// The task of an answer, starting from `known` (so an answer without an id keeps it); none when the
// answer is not a task.
std::optional<Task> readTask(const std::string& answer, Task known) {
  auto v = jsval::Parse(answer);
  // A bare null passes as a task that tells nothing new: the known id stays and, when polling, the
  // empty status leads to another poll.
  if (!v || (v->Kind() != jsval::kObject && v->Kind() != jsval::kNull)) return std::nullopt;
  // Takes over a string and leaves the old value for a missing or null field. A field of another
  // type returns false, which makes the whole answer no task: {"id":5} is rejected,
  // {"status":"queued"} is not.
  auto textOf = [&](const V& f, std::string& into) {
    if (f.Kind() == jsval::kString) into = f.Str();
    return f.IsUndefined() || f.Kind() == jsval::kNull || f.Kind() == jsval::kString;
  };
  V err = v->Get("error");
  if (!textOf(v->Get("id"), known.ID) || !textOf(v->Get("status"), known.Status) ||
      !(err.IsUndefined() || err.Kind() == jsval::kNull || err.Kind() == jsval::kObject) ||
      !textOf(err.Get("message"), known.Message))
    return std::nullopt;
  return known;
}

// A status that is neither listed here nor "completed", an empty one included, keeps awaitTask
// polling.
bool failedState(const std::string& s) {
  return s == "error" || s == "failed" || s == "expired" || s == "canceled" || s == "cancelled";
}

// The id has to stay a single path segment: "a/b:c" becomes "a%2Fb%3Ac", so its slash does not
// split the address.
std::string segment(const std::string& id) { return PercentEncode(id, "-._~"); }

std::string safeID(const std::string& id) {
  std::string out = id;
  for (char& c : out)
    if (c == '/' || c == '\\' || c == ':' || static_cast<unsigned char>(c) < 0x20) c = '_';
  return out;
}

milliseconds pollOf(const RunContext& rc) { return rc.Poll.count() > 0 ? rc.Poll : milliseconds(5000); }

// The pictures of the request, in order, and the mode they make ("" for none).
std::pair<std::vector<std::string>, std::string> picturesOf(const jsval::Value& args) {
  // A first frame takes precedence over reference pictures, and a last frame without a first is
  // ignored. CheckArgs refuses both combinations beforehand.
  std::string first = text(args.Get("first-frame")), last = text(args.Get("last-frame"));
  if (!first.empty()) {
    if (last.empty()) return {{first}, "i2v"};
    return {{first, last}, "flf2v"};
  }
  std::vector<std::string> refs;
  V given = args.Get("input-reference");
  // Accepts a list or a single text; blank entries are dropped, so they neither count as pictures
  // nor set the mode.
  if (given.Kind() == jsval::kArray) {
    for (std::size_t i = 0; i < given.Len(); i++)
      if (auto t = text(given.Index(static_cast<std::int64_t>(i))); !t.empty()) refs.push_back(t);
  } else if (auto t = text(given); !t.empty()) {
    refs.push_back(t);
  }
  if (refs.empty()) return {};
  return {refs, "r2v"};
}

Result<jsval::Value> videoBody(const jsval::Value& args, const RunContext& rc, const std::string& prompt) {
  // A length is rounded to whole seconds, halves upwards: 7.5 is sent as 8. Without a number it is
  // 5.
  auto seconds = number(args.Get("duration"));
  V body = jsval::Object(
      {{"model", rc.Model.ID}, {"prompt", prompt}, {"duration", seconds ? std::round(*seconds) : 5}});
  if (auto ratio = text(args.Get("aspect-ratio")); !ratio.empty())
    body.Set("aspect_ratio", V::NewString(ratio));
  auto [pictures, mode] = picturesOf(args);
  // A request from the prompt alone carries neither "images" nor "mode".
  if (pictures.empty()) return body;
  auto images = V::NewArray();
  for (const auto& p : pictures) {
    auto uri = pictureURI(p, rc);
    if (!uri) return Fail(uri.error());
    images.Append(V::NewString(std::move(*uri)));
  }
  jsval::SetAll(body, {{"images", images}, {"mode", mode}});
  return body;
}

// Waits one interval; the context's error when it ended meanwhile.
Status pause(const Context& ctx, milliseconds interval) {
  if (ctx.WaitFor(interval)) return Fail(ErrCancelled);
  return {};
}

// Polls the task until it is completed. Errors: its failed state, an answer that is no task, the
// fifth passing failure in a row or any other failure, the context's.
Result<Task> awaitTask(const Context& ctx, Task task, const RunContext& rc) {
  int failures = 0;
  for (;;) {
    // The status is looked at before any wait, so a task that the start already reports as
    // completed costs no poll.
    if (task.Status == "completed") return task;
    if (failedState(task.Status))
      return Fail(failed(Sprintf("%s could not make the video: %s", kProduct,
                                 task.Message.empty() ? task.Status : task.Message)));
    if (auto st = pause(ctx, pollOf(rc)); !st) return Fail(st.error());
    auto raw = rc.Gateway->CallRaw(ctx, "GET", "videos/" + segment(task.ID), "", std::nullopt);
    if (!raw) {
      // The order matters: only a passing failure raises the count. The first four in a row go
      // back to the pause, and the fifth falls through to the error.
      if (videoTransient(ctx, raw.error()) && ++failures <= kPollFailures) continue;
      // An ended context can surface as a failed call, so it is asked first and the caller sees a
      // cancellation and not a gateway error.
      if (ctx.Done()) return Fail(ErrCancelled);
      return Fail(mapHomeErr(raw.error()));
    }
    // Only the id is carried over, so a status or message from an earlier answer cannot linger.
    auto next = readTask(raw->Bytes, Task{.ID = task.ID});
    if (!next) return Fail(failed(Sprintf("%s answered with something that is not a video task.", kProduct)));
    task = std::move(*next);
    failures = 0;
  }
}

// One download attempt into `target`. Errors: the file's, the call's, the close's.
Status downloadOnce(const Context& ctx, const std::string& id, Gateway& gateway, const fs::path& target) {
  // O_TRUNC lets each retry start from an empty file. A failure to open is made with failed(),
  // which downloadVideo recognises as an error not worth retrying.
  int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return Fail(failed(Sprintf("The video could not be saved (%s).", std::strerror(errno))));
  auto got = gateway.CallStream(
      ctx, "GET", "videos/" + segment(id) + "/content", [&](std::string_view piece) -> Status {
        while (!piece.empty()) {
          // write may take only part of a piece, so the rest is offered again; an interrupted call
          // is simply repeated.
          ssize_t n = ::write(fd, piece.data(), piece.size());
          if (n < 0 && errno == EINTR) continue;
          if (n < 0) return Fail(Errorf("write %s: %s", target.string(), std::strerror(errno)));
          piece.remove_prefix(static_cast<std::size_t>(n));
        }
        return {};
      });
  // Closed before either result is examined, so both error returns leave no open descriptor. A
  // failed close counts as a failed download, because some file systems report write errors only
  // then.
  int closed = ::close(fd);
  if (!got) return Fail(got.error());
  if (closed != 0) return Fail(Errorf("close %s: %s", target.string(), std::strerror(errno)));
  return {};
}

}  // namespace

bool videoTransient(const Context& ctx, const Error& e) {
  if (ctx.Done()) return false;
  // Errors that are not the account service's, such as a lost connection, are worth retrying. Of
  // its own answers only 500 and above are: 503 is, 404 and 429 are not.
  if (!e.Is(home::ErrAccount)) return true;
  return e.HttpStatus() >= 500;
}

Result<std::string> pictureURI(const std::string& path, const RunContext& rc) {
  Result<std::string> bytes;
  // A Read function given by the caller takes precedence over the project folder, and the path
  // rule is then not applied here.
  if (rc.Read) {
    bytes = rc.Read(path);
  } else if (rc.Root.empty()) {
    return Fail(failed(Sprintf("video has no way to read %s.", path)));
  } else {
    auto abs = inProject(rc.Root, path);
    if (!abs) return Fail(usage(Sprintf("%s is not a path inside the project.", path)));
    bytes = ReadFile(*abs);
  }
  if (!bytes) return Fail(failed(Sprintf("%s could not be read (%s).", path, bytes.error().text())));
  // The limit applies to the raw bytes, before Base64 makes them a third longer. A picture of
  // exactly kVideoPictureMax bytes still passes.
  if (bytes->size() > kVideoPictureMax)
    return Fail(
        failed(Sprintf("%s is too large to send (%d MB); use a smaller picture.", path,
                       static_cast<std::int64_t>(std::round(static_cast<double>(bytes->size()) / 1e6)))));
  auto dot = path.find_last_of('.');
  std::string ext = dot == std::string::npos ? "" : AsciiLower(path.substr(dot));
  // The type follows the name, not the content. Whatever is not .jpg, .jpeg or .webp is labelled
  // PNG, including .gif and names without an extension.
  std::string mime = ext == ".jpg" || ext == ".jpeg" ? "image/jpeg"
                     : ext == ".webp"                ? "image/webp"
                                                     : "image/png";
  return "data:" + mime + ";base64," + Base64(*bytes);
}

Result<std::string> downloadVideo(const Context& ctx, const std::string& id, milliseconds interval,
                                  Gateway& gateway, const std::string& root) {
  if (root.empty()) return Fail(failed("The video could not be saved (there is no project folder)."));
  fs::path dir = fs::path(root) / ".film" / "cache" / "gen";
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return Fail(failed(Sprintf("The video could not be saved (%s).", ec.message())));
  fs::path target = dir / (safeID(id) + ".mp4");
  for (int attempt = 1;; attempt++) {
    auto st = downloadOnce(ctx, id, gateway, target);
    if (st) return target.string();
    // A partial file must not stay behind in the cache. The outcome is ignored, since there may be
    // no file to remove.
    fs::remove(target, ec);
    if (ctx.Done()) return Fail(ErrCancelled);
    if (GetErrorOf(st.error())) return Fail(st.error());  // the file could not be made
    // The gateway's error is mapped to its sentence only here, because videoTransient needs the
    // original error.
    if (!videoTransient(ctx, st.error()) || attempt >= kDownloadTries) return Fail(mapHomeErr(st.error()));
    if (auto waited = pause(ctx, interval); !waited) return Fail(waited.error());
  }
}

Result<RunResult> runVideo(const Context& ctx, const jsval::Value& args, const RunContext& rc) {
  // The prompt, landing path, pictures and JSON are all settled before the POST, so a problem with
  // any of them starts no task.
  auto prompt = needed(args, "prompt");
  if (!prompt) return Fail(prompt.error());
  auto path = landing("video", args.Get("out"), "mp4");
  if (!path) return Fail(path.error());
  auto body = videoBody(args, rc, *prompt);
  if (!body) return Fail(body.error());
  auto json = marshalPlain(*body);
  if (!json) return Fail(json.error());
  rc.say("Making a video with " + modelLabel(rc.Model) + "; this takes a few minutes.");
  auto raw = rc.Gateway->CallRaw(ctx, "POST", "videos", "application/json", std::move(*json));
  if (!raw) return Fail(mapHomeErr(raw.error()));
  auto task = readTask(raw->Bytes, {});
  // Polling and downloading both need the id, so an answer without one ends the run; a missing
  // status does not.
  if (!task || task->ID.empty()) return Fail(failed(Sprintf("%s did not take the request.", kProduct)));
  auto done = awaitTask(ctx, std::move(*task), rc);
  if (!done) return Fail(done.error());
  auto file = downloadVideo(ctx, done->ID, pollOf(rc), *rc.Gateway, rc.Root);
  if (!file) return Fail(file.error());
  RunResult r;
  r.Files.push_back({.Path = *path, .From = *file});
  r.Rows.push_back({.Src = *path});
  // The duration here is the rounded length that was requested, not one measured from the file.
  r.Receipt = jsval::Object({{"provider", kProduct},
                             {"model", rc.Model.ID},
                             {"src", *path},
                             {"dur", body->Get("duration")},
                             {"hasAudio", true}});
  return r;
}

}  // namespace fw::gen

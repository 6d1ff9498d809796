#include "gen/landing.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <optional>
#include <system_error>

#include "base/ascii.h"
#include "base/files.h"
#include "base/format.h"
#include "captions/film.h"
#include "captions/spoken.h"
#include "captions/transcript.h"
#include "filmdoc/markup.h"
#include "gen/errors_internal.h"
#include "gen/internal.h"
#include "gen/verbs.h"
#include "gen/verbs_internal.h"
#include "project/project.h"
#include "trash/trash.h"

namespace fw::gen {
namespace fs = std::filesystem;
namespace {

bool alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// The path without its ending and the ending ("" when it has none of 2 to 4 letters or digits).
std::pair<std::string, std::string> splitEnding(const std::string& p) {
  std::size_t dot = p.rfind('.'), slash = p.rfind('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {p, ""};
  std::string ext = p.substr(dot + 1);
  if (ext.size() < 2 || ext.size() > 4 || !std::all_of(ext.begin(), ext.end(), alnum)) return {p, ""};
  return {p.substr(0, dot), ext};
}

// The first bytes of a file's content, from memory or from its temporary file.
std::string headOf(const File& f) {
  if (f.From.empty()) return f.Bytes.substr(0, 16);
  std::ifstream in(f.From, std::ios::binary);
  std::string head(16, '\0');
  in.read(head.data(), 16);
  head.resize(static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
  return head;
}

// The nearest existing folder on the way to `file`, resolved, is the resolved root or below it.
bool landsInside(const fs::path& root, const fs::path& file) {
  std::error_code ec;
  fs::path realRoot = fs::canonical(root, ec);
  if (ec) return false;
  for (fs::path dir = file.parent_path(); !dir.empty(); dir = dir.parent_path()) {
    fs::path real = fs::canonical(dir, ec);
    if (!ec) {
      fs::path rel = real.lexically_relative(realRoot);
      return !rel.empty() && *rel.begin() != "..";
    }
    if (dir == dir.parent_path()) break;
  }
  return false;
}

bool within(const fs::path& realRoot, const fs::path& real) {
  fs::path rel = real.lexically_relative(realRoot);
  return !rel.empty() && *rel.begin() != "..";
}

// Whether `p` is, or can be made, a folder inside the resolved root: missing, a folder, or a link
// to a folder inside. A dangling link is not: making the folder would follow it.
bool folderInside(const fs::path& realRoot, const fs::path& p) {
  std::error_code ec;
  auto st = fs::symlink_status(p, ec);
  if (!fs::exists(st)) return true;
  if (fs::is_directory(st)) return true;
  if (!fs::is_symlink(st)) return false;
  fs::path real = fs::canonical(p, ec);
  return !ec && fs::is_directory(real, ec) && within(realRoot, real);
}

// The first of "name 2", "name 3" … in `at` that is or can be made a folder inside the root.
std::optional<std::string> freeFolder(const fs::path& realRoot, const fs::path& at, const std::string& name) {
  for (int n = 2; n < 100; ++n)
    if (std::string c = name + " " + std::to_string(n); folderInside(realRoot, at / c)) return c;
  return std::nullopt;
}

// Every string of `v` equal to `from` turned into `to`, members and items included.
jsval::Value renamedIn(const jsval::Value& v, const std::string& from, const std::string& to) {
  if (v.Kind() == jsval::kString) return v.Str() == from ? jsval::Value::NewString(to) : v;
  if (v.Kind() == jsval::kArray)
    for (auto& item : v.Items()) item = renamedIn(item, from, to);
  if (v.Kind() == jsval::kObject)
    for (const auto& k : v.Keys()) v.Set(k, renamedIn(v.Get(k), from, to));
  return v;
}

// Moves a file's landing path to `to`, with the rows and the runner's summary naming it, so the
// receipt names the file that landed.
void renameResult(File& f, const std::string& to, RunResult& result) {
  for (auto& row : result.Rows)
    if (row.Src == f.Path) row.Src = to;
  result.Receipt = renamedIn(result.Receipt, f.Path, to);
  f.Path = to;
}

// Tells the person something about the landing in the receipt's note (after any note there).
void addNote(RunResult& result, const std::string& text) {
  const jsval::Value& o = result.Receipt;
  if (o.Kind() != jsval::kObject) return;
  const jsval::Value* note = o.Member("note");
  o.Set("note",
        jsval::Value::NewString(note && note->Kind() == jsval::kString ? note->Str() + " " + text : text));
}

// The first of "name 2.ext", "name 3.ext" … beside `rel` that nothing takes (a dangling link does).
std::optional<std::string> freeBeside(const fs::path& root, const std::string& rel) {
  std::size_t slash = rel.rfind('/');
  std::string folder = rel.substr(0, slash + 1), name = rel.substr(slash + 1);
  for (int n = 2; n < 1000; ++n) {
    std::string candidate = folder + trash::Candidate(name, n);
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(root / candidate, ec))) return candidate;
  }
  return std::nullopt;
}

// Renames, or copies and removes the source when renaming fails. Errors: the copy's or removal's.
Status moveFile(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::rename(from, to, ec);
  if (!ec) return {};
  if (auto st = CopyFile(from, to); !st) return st;
  ::chmod(to.c_str(), 0644);
  fs::remove(from, ec);
  if (ec) return Fail(Error("remove " + from.string() + ": " + ec.message()));
  return {};
}

// Moves the transcript and translations of a recording about to be replaced to the trash.
void binTranscripts(const fs::path& root, const std::string& rel, const LandingDeps& deps) {
  std::vector<std::string> paths{captions::TranscriptPath(rel, "")};
  for (const auto& lang : captions::TranslationsOf(root, rel))
    paths.push_back(captions::TranscriptPath(rel, lang));
  for (const auto& p : paths) {
    auto abs = inProject(root, p);
    std::error_code ec;
    if (abs && fs::exists(*abs, ec)) (void)deps.Trash(*abs);  // a transcript left behind is only stale
  }
}

// Renames a file whose bytes show another media type than its ending, and the rows naming it.
void nameByContent(File& f, RunResult& result) {
  auto [base, ext] = splitEnding(f.Path);
  std::string shown = sniffExt(headOf(f));
  if (ext.empty() || shown.empty() || AsciiLower(ext) == shown) return;
  if (AsciiLower(ext) == "jpeg" && shown == "jpg") return;
  renameResult(f, base + "." + shown, result);
}

// Puts one file in place (step 1 of Land). Errors: the file system's.
Status landFile(const fs::path& root, File& f, RunResult& result, const LandingDeps& deps) {
  if (!project::Landable(f.Path) || f.Path.ends_with(".vtt")) return {};
  nameByContent(f, result);
  // The result is paid for: a folder on the way that leads outside never makes it vanish.
  auto inside = insideLanding(root, f.Path);
  if (!inside) return Fail(inside.error());
  if (*inside != f.Path) renameResult(f, *inside, result);
  fs::path target = root / f.Path;
  if (!landsInside(root, target))
    return Fail(failed(f.Path + " leads outside the project, so it could not land there."));
  std::error_code ec;
  auto st = fs::symlink_status(target, ec);
  if (fs::is_symlink(st)) {
    fs::remove(target, ec);
    if (ec) return Fail(Error("remove " + target.string() + ": " + ec.message()));
  } else if (fs::exists(st)) {
    // The older file may be the person's own: it goes to the trash, never silently overwritten.
    // Where the trash refuses it, both are kept: the new one, paid for, lands beside it.
    if (auto moved = deps.Trash(target); !moved) {
      auto free = freeBeside(root, f.Path);
      if (!free) return Fail(moved.error().Wrap("trash " + f.Path + ": "));
      addNote(result, f.Path + " was kept as it was (the trash would not take it: " + moved.error().text() +
                          "), so the new file is " + *free + ".");
      renameResult(f, *free, result);
      target = root / f.Path;
    }
  }
  fs::create_directories(target.parent_path(), ec);
  if (ec) return Fail(Error("mkdir " + target.parent_path().string() + ": " + ec.message()));
  if (!f.From.empty()) {
    if (auto m = moveFile(f.From, target); !m) return m;
  } else if (auto w = WriteFileAtomic(target, f.Bytes, 0644); !w) {
    return w;
  }
  std::string_view kind = filmdoc::ClipKind(f.Path);
  if (kind == "sound" || kind == "video") binTranscripts(root, f.Path, deps);
  return {};
}

// A landing failure of a file that was paid for: its temporary file, when it is still there, is
// kept (no longer removed with the others) and the error says where.
Error keptOnFailure(File& f, const Error& e) {
  std::error_code ec;
  if (f.From.empty() || !fs::is_regular_file(f.From, ec)) return e;
  std::string at = f.From;
  f.From.clear();
  return failed(e.text() + " What was made is kept at " + at + ".");
}

std::string recordingOf(std::string_view verb, const jsval::Value& args, const IndexRow& row) {
  return verb == "asr" ? text(args.Get("src")) : row.Src;
}

// Fills the rows' missing lengths from the landed files (step 2 of Land).
void measure(const fs::path& root, std::string_view verb, const jsval::Value& args, RunResult& result,
             const LandingDeps& deps) {
  if (verb != "tts" && verb != "asr" && verb != "video") return;
  for (auto& row : result.Rows) {
    std::string rec = recordingOf(verb, args, row);
    std::string_view kind = filmdoc::ClipKind(rec);
    if (row.Dur != 0 || (kind != "sound" && kind != "video")) continue;
    double d = deps.Duration(root, rec);
    if (d > 0 && std::isfinite(d)) row.Dur = d;
  }
}

std::vector<captions::Word> wordsOf(const std::vector<Word>& words) {
  std::vector<captions::Word> out;
  for (const auto& w : words) {
    if (w.Token.empty() || !std::isfinite(w.Start) || w.Start < 0) continue;
    captions::Word c{.Token = w.Token, .StartSec = w.Start};
    if (std::isfinite(w.End) && w.End >= w.Start) c.EndSec = w.End;
    out.push_back(std::move(c));
  }
  return out;
}

// Writes the transcripts of spoken results (step 3 of Land). Errors: the first failed write.
Status writeTranscripts(const fs::path& root, std::string_view verb, const jsval::Value& args,
                        const RunResult& result) {
  if (verb != "tts" && verb != "asr") return {};
  for (const auto& row : result.Rows) {
    std::string rec = recordingOf(verb, args, row);
    auto words = wordsOf(row.Words);
    std::string spoken = text(jsval::Value::NewString(row.Text));
    if (spoken.empty())
      for (const auto& w : words) spoken += (spoken.empty() ? "" : " ") + w.Token;
    if (verb == "tts" && (!project::Landable(rec) || words.empty())) continue;
    if (spoken.empty()) continue;
    std::optional<double> endMs;
    if (row.Dur > 0 && std::isfinite(row.Dur)) endMs = row.Dur * 1000;
    auto lines = captions::SpokenLines(spoken, words, endMs);
    if (lines.empty()) continue;
    if (auto st = captions::WriteTranscript(root, rec, "", {lines, "", false}); !st) return st;
    if (verb == "asr") return {};
  }
  return {};
}

}  // namespace

LandingDeps MachineLanding(trash::Places trash, const ToolPaths& tools) {
  return {.Trash = [trash = std::move(trash)](const fs::path& p) { return trash::Move(p, trash); },
          .Duration =
              [tools](const fs::path& root, std::string_view rel) {
                auto p = captions::ffprobe(tools, root, rel);
                return p.Worked ? p.DurationSec : 0.0;
              }};
}

Result<std::string> landing(std::string_view folder, const jsval::Value& out, std::string_view ending) {
  auto [name, ext] = splitEnding(text(out));
  bool bad =
      name.empty() || name == "." || name == ".." || name.find_first_of("/\\") != std::string::npos ||
      std::any_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; });
  if (bad) return Fail(failed("--out is a name (no folders, no extension), e.g. --out intro."));
  return "assets/" + std::string(folder) + "/" + name + "." + std::string(ending);
}

std::string extOf(std::string_view contentType, std::string_view fallback) {
  std::string t = AsciiLower(std::string(contentType.substr(0, contentType.find(';'))));
  t = text(jsval::Value::NewString(t));
  static const std::pair<const char*, const char*> table[] = {
      {"image/png", "png"},   {"image/jpeg", "jpg"},      {"image/webp", "webp"}, {"video/mp4", "mp4"},
      {"video/webm", "webm"}, {"video/quicktime", "mov"}, {"audio/mpeg", "mp3"},  {"audio/mp3", "mp3"},
      {"audio/wav", "wav"},   {"audio/x-wav", "wav"},
  };
  for (const auto& [type, ext] : table)
    if (t == type) return ext;
  return std::string(fallback);
}

std::string sniffExt(std::string_view h) {
  auto at = [&](std::size_t i, std::string_view s) {
    return h.size() >= i + s.size() && h.substr(i, s.size()) == s;
  };
  if (at(0, "\x89PNG\r\n\x1a\n")) return "png";
  if (at(0, "\xff\xd8\xff")) return "jpg";
  if (at(0, "RIFF") && at(8, "WEBP")) return "webp";
  if (at(0, "RIFF") && at(8, "WAVE")) return "wav";
  if (at(4, "ftypqt")) return "mov";
  if (at(4, "ftyp")) return "mp4";
  if (at(0, "\x1a\x45\xdf\xa3")) return "webm";
  if (at(0, "ID3") || (h.size() >= 2 && static_cast<unsigned char>(h[0]) == 0xff &&
                       (static_cast<unsigned char>(h[1]) & 0xe0) == 0xe0))
    return "mp3";
  return "";
}

Result<std::string> insideLanding(const fs::path& root, const std::string& rel) {
  std::error_code ec;
  fs::path realRoot = fs::canonical(root, ec);
  if (ec) return Fail(failed("The project folder " + root.string() + " cannot be read: " + ec.message()));
  std::vector<std::string> segments;
  for (std::size_t at = 0, slash; at <= rel.size(); at = slash + 1) {
    slash = std::min(rel.find('/', at), rel.size());
    segments.push_back(rel.substr(at, slash - at));
  }
  fs::path at = root;
  std::string out;
  for (std::size_t i = 0; i + 1 < segments.size(); ++i) {
    std::string segment = segments[i];
    if (!folderInside(realRoot, at / segment)) {
      // assets itself cannot be renamed: media land only under it.
      auto free = i == 0 ? std::nullopt : freeFolder(realRoot, at, segment);
      if (!free)
        return Fail(failed(out + segment +
                           " leads outside the project (or is not a folder), so generated media cannot land "
                           "there. Make it a folder of the project and try again."));
      segment = *free;
    }
    at /= segment;
    out += segment + "/";
  }
  return out + segments.back();
}

Status Land(const fs::path& root, std::string_view verb, const jsval::Value& args, RunResult& result,
            const LandingDeps& deps) {
  struct Cleanup {
    const RunResult& r;
    ~Cleanup() { removeTemps(r); }
  } cleanup{result};
  for (auto& f : result.Files)
    if (auto st = landFile(root, f, result, deps); !st) return Fail(keptOnFailure(f, st.error()));
  measure(root, verb, args, result, deps);
  return writeTranscripts(root, verb, args, result);
}

bool transcriptIsCurrent(const fs::path& root, std::string_view src) {
  auto rec = inProject(root, src);
  auto vtt = inProject(root, captions::TranscriptPath(src, ""));
  if (!rec || !vtt) return false;
  std::error_code e1, e2;
  auto tr = fs::last_write_time(*rec, e1), tv = fs::last_write_time(*vtt, e2);
  return !e1 && !e2 && tv >= tr;
}

void removeTemps(const RunResult& result) {
  for (const auto& f : result.Files) {
    std::error_code ec;
    if (!f.From.empty()) fs::remove(f.From, ec);
  }
}

}  // namespace fw::gen

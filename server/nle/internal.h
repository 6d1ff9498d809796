// The inner steps behind nle's public headers, shared by its sources and its tests.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "jsval/value.h"
#include "nle/arith.h"
#include "nle/clipfilm.h"
#include "nle/export.h"
#include "nle/fcpxml.h"
#include "nle/filmclips.h"
#include "nle/jianying.h"
#include "nle/mediafiles.h"
#include "nle/plan.h"
#include "nle/probe.h"
#include "nle/xmeml.h"
#include "nle/xmltext.h"

namespace fw::nle {

// x rounded to six decimals as the browser rounds, a zero always +0.
double round6(double x);

// The extension of a path's last segment ("\" or "/") in lower case, without the dot; empty for a
// name without one or a hidden name.
std::string extOf(std::string_view path);
// A src's last "/" segment without its extension: a.b.c gives a.b, .env gives "", "a." stays.
std::string stemOf(std::string_view src);
// A stem safe as a file name on every system: runs of forbidden characters and of white space as
// one blank, trimmed, at most 80 UTF-16 units, "clip" when nothing is left.
std::string safeStem(std::string_view text);

// The project's film.html read as its normalised document; 400 "one clip is exported from
// film.html, and there is none" when it cannot be read, 400 "film.html has problems: <first>"
// when it has problems.
Result<jsval::Value> filmDoc(const std::filesystem::path& root);

// Where the file of a clip's src is: a src with a scheme is the root joined with it, cleaned and
// kept inside the root (through links too); any other loses its leading "/" and is asked of `inProject`. 400
// "<src> is not a file inside the project" otherwise.
Result<std::filesystem::path> clipPath(const std::filesystem::path& root, const std::string& src,
                                       const InProjectFunc& inProject);

// The text with each match of the pattern that `valid` accepts replaced by `replace` of its groups
// (the whole match first, unmatched groups empty); a match refused is searched again one byte on.
std::string replaceValidated(const std::string& text, const std::string& pattern,
                             const std::function<bool(const Groups&)>& valid,
                             const std::function<std::string(const Groups&)>& replace);

// Writes `film` as target/film.html (0644), the project's head kept, every stylesheet link, CSS
// url() and clip src that is not URL-like made to reach the project from the target. The target
// must exist inside the root; FilmHtml's type error and the write's error are returned.
Status filmElsewhere(const std::filesystem::path& root, const std::filesystem::path& target,
                     const jsval::Value& film);

// The one-clip film of clip `id`: a clone of the clip with the keys of `overrides` set on it and
// `at` 0, alone on a track (muted when its track is), on the film's stage. An undefined `film` is
// read with filmDoc. 400 "film.html has no clip \"<id>\"" for an id no clip has; a failure after
// the folder was made removes it again.
Result<Clip> clipFilm(const std::filesystem::path& root, const std::string& id, const jsval::Value& overrides,
                      const jsval::Value& film);

// The storyline of the first track's clips (taken by Start, stably) over `duration` frames, gaps
// between and after them; fails with "primary clips overlap at frame <start of the later clip>".
Result<std::vector<PrimarySegment>> primaryStoryline(const std::vector<NleClip>& clips,
                                                     std::int64_t duration);
// The first segment covering the frame and the frame in that segment's source time; fails with
// "no primary storyline segment at frame <frame>".
Result<std::pair<std::size_t, std::int64_t>> connectionAt(const std::vector<PrimarySegment>& segments,
                                                          std::int64_t frame);
// XmlEscape of the text with TAB, LF and CR as character references, for attribute values.
std::string fAttr(std::string_view text);

// The document's UTF-8 text (lines joined by LF, one LF at the end), file URLs made by the given
// path rules, or the first error of primaryStoryline or connectionAt.
Result<std::string> fcpxmlDocument(const std::vector<Cue>& cues, const PathStyle& paths,
                                   const NleTimeline& t);

// A fade fitted into a clip of `length` seconds: both sides shrunk in proportion when they do not
// fit; none for no fade or a length not above 0.
std::optional<std::array<double, 2>> fittedFade(const filmdoc::Fade& fade, double length);

// The language-region text the editors take for a language code: "" is en-US, zh and zh-Hans are
// zh-CN, zh_Hant_HK is zh-TW, EN-gb is en-GB, sv is sv-SV (a language without a known region takes
// its own code).
std::string appLanguage(std::string_view code);

// The mixing clips of the enabled sounds of one role, in list order; a fitted fade lasts the
// clip's whole played length.
std::vector<ffmpeg::Clip> stemClips(const std::vector<NleSound>& sounds, std::string_view role);

// The groups of the source grouping: one per film track holding sounds, in ascending track order,
// named A1, A2, ...; fails with "audio clip <id> has no source track".
Result<std::vector<AudioGroup>> sourceAudioGroups(const std::vector<NleSound>& sounds);

// The facts of ffprobe's JSON output; every field absent for text that is not that JSON (a member
// of the wrong JSON type included).
SourceFacts parseProbe(std::string_view out);

// The rate of "num/den" when both are non-zero reals; (0, false) otherwise.
std::pair<double, bool> frameRateOf(std::string_view text);

// The document's UTF-8 text (lines joined by LF, one LF at the end), file URLs made by the given
// path rules; fails with "clip <id> points at a missing file <file id>" for the first such clip,
// video tracks before audio tracks.
Result<std::string> xmemlDocument(const PathStyle& paths, const NleTimeline& t);

// Whether a code point is one XML 1.0 cannot carry: 0-8, 11, 12 and 14-31 (TAB, LF, CR, DEL and
// everything above stay).
bool isXMLControl(std::uint32_t cp);

// The text as a file URL's path: blanks and controls, 0x7F and above, and " # % < > ? [ \ ] ^ ` { | } ~
// percent-encoded with upper-case hexadecimal digits.
std::string encodePathChars(std::string_view text);

// The file: URL of a path. Windows: \\host\rest (also \\?\UNC\host\rest) gives file://host/rest
// with the host in lower case and nothing resolved; otherwise the drive keeps its case, "." and
// ".." are resolved lexically (never above the drive or root), and a path without a drive is taken
// from the root. POSIX: the path is made absolute and cleaned. Both keep a trailing separator.
// Never fails.
std::string fileURL(std::string_view path, const PathStyle& style);
// fileURL as xmeml documents carry it: a local URL's "file:///" becomes "file://localhost/"; a URL
// with its own host stays.
std::string nlePathURL(std::string_view path, const PathStyle& style);

}  // namespace fw::nle

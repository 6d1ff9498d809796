// The draft of the two draft-based editors (Jianying and CapCut) made from a planned timeline and
// the film's subtitles: the content document (tracks, segments, materials) and the meta info
// document (name, folder, times, imported media). Touches no file and never looks at the media.
//
//   nle::JianyingDraftInput in{.Timeline = t, .App = "capcut", .Name = "Film", .FoldPath = dir + "/Film",
//                              .RootPath = dir, .Cues = cues};
//   auto docs = nle::JianyingDraft(in);
//   for (auto& [name, text] : nle::DraftFileTexts(*docs)) write(dir + "/Film/" + name, text);
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "jsval/value.h"
#include "nle/timeline.h"

namespace fw::nle {

// One subtitle cue in film milliseconds (JSON members text, startMs, durMs). A cue without text,
// without a length or with a time that is no finite number is left out of the draft.
struct JianyingCue {
  std::string Text;
  double StartMs = 0, DurMs = 0;
};

struct JianyingDraftInput {
  NleTimeline Timeline;
  std::string App;       // "capcut", else (also "") Jianying
  std::string Name;      // the last element of FoldPath
  std::string FoldPath;  // the draft folder as it will be when the export is done
  std::string RootPath;  // the folder that holds it
  std::vector<JianyingCue> Cues;
  std::string Language;    // the subtitles' language code, "" when unknown
  std::int64_t NowMs = 0;  // milliseconds since 1970; 0 reads the clock
  // Fresh ids in RandomUUID's form (at least 24 digits once the hyphens go); empty: RandomUUID
  // (base/random.h).
  std::function<std::string()> NewID;
};

struct JianyingDraftDocs {
  jsval::Value Content, Meta;
};

// Both documents, ids drawn from NewID in the order things are made (every material, track and
// segment, then the draft's own id), so a fixed NewID gives the same documents every time. Error
// (ErrMissingFile, 400): "clip %s points at a missing file %s" for the first clip, video tracks
// first, whose FileID names no file.
Result<JianyingDraftDocs> JianyingDraft(const JianyingDraftInput& in);

// The files of a draft folder and their texts: the content as "draft_content.json" and again as
// "draft_info.json", the meta info as "draft_meta_info.json", all compact JSON.
std::vector<std::pair<std::string, std::string>> DraftFileTexts(const JianyingDraftDocs& docs);

// The 45 material kinds of a draft's materials object, in their order.
const std::vector<std::string_view>& DraftMaterialKinds();

}  // namespace fw::nle

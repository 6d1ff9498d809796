// Film rows as an editor's track headers read them: a film track whose clips overlap shows as
// several rows, each labelled with a badge (P1 for pages, V2 for video, A1 for sound).
//
//   auto rows = nle::LayerBlocks(blocksOfTrack);
//   std::string kind = nle::TrackKind(clipsOfTrack);          // "mg", "video" or "audio"
//   std::vector<std::string> badges = nle::RowBadges(kinds);  // top to bottom
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fw::nle {

// A film clip's id and its span on its track in whole milliseconds.
struct LayerBlock {
  std::string ID;
  std::int64_t StartMs = 0, EndMs = 0;
};
// A film clip's src and whether it is used only for its sound.
struct TrackClip {
  std::string Src;
  bool Sound = false;
};

// The rows of one film track, each in time order: a block joins the first row whose last block
// ends no later than 1 ms after it starts. No blocks give no rows.
std::vector<std::vector<LayerBlock>> LayerBlocks(const std::vector<LayerBlock>& blocks);
// "mg" for a track of pages only, "audio" for sounds only (a video used for its sound counts as
// one), "video" for anything else, a mixed or empty track included.
std::string TrackKind(const std::vector<TrackClip>& clips);
// The badges of rows given top to bottom: "A" rows numbered from the top, "P" and "V" rows from
// the bottom.
std::vector<std::string> RowBadges(const std::vector<std::string>& kinds);

}  // namespace fw::nle

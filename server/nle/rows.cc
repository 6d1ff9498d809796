/*
 * Turns a film track's blocks and clips into the rows, kinds and badges its headers show.
 * LayerBlocks places a sorted copy of the blocks, TrackKind sums up clips, and RowBadges numbers
 * kinds listed from top to bottom. The functions share no state.
 */
#include "nle/rows.h"

#include <algorithm>
#include <map>

#include "filmdoc/markup.h"

namespace fw::nle {

std::vector<std::vector<LayerBlock>> LayerBlocks(const std::vector<LayerBlock>& given) {
  std::vector<LayerBlock> blocks = given;
  std::stable_sort(blocks.begin(), blocks.end(), [](const LayerBlock& a, const LayerBlock& b) {
    return a.StartMs != b.StartMs ? a.StartMs < b.StartMs : a.EndMs < b.EndMs;
  });
  std::vector<std::vector<LayerBlock>> rows;
  for (const LayerBlock& b : blocks) {
    // Blocks arrive by start time, so only a row's last block needs testing. With rows ending at
    // 1001 and 500, a block starting at 1000 still joins the first.
    auto row = std::find_if(rows.begin(), rows.end(), [&](const std::vector<LayerBlock>& r) {
      return r.back().EndMs <= b.StartMs + 1;
    });
    if (row == rows.end())
      rows.push_back({b});
    else
      row->push_back(b);
  }
  return rows;
}

std::string TrackKind(const std::vector<TrackClip>& clips) {
  std::string kind;
  for (const TrackClip& c : clips) {
    std::string_view k = filmdoc::ClipKind(c.Src);
    if (k == "video" && c.Sound) k = "sound";
    std::string row = k == "page" ? "mg" : k == "sound" ? "audio" : "video";
    if (!kind.empty() && kind != row) return "video";
    kind = row;
  }
  return kind.empty() ? "video" : kind;
}

std::vector<std::string> RowBadges(const std::vector<std::string>& kinds) {
  std::vector<char> letters;
  std::map<char, int> count;
  for (const std::string& k : kinds) {
    char l = k == "mg" ? 'P' : k == "video" ? 'V' : 'A';
    letters.push_back(l);
    ++count[l];
  }
  std::map<char, int> seen;
  std::vector<std::string> out;
  for (char l : letters) {
    int k = ++seen[l];
    // The kinds video, video, mg give V2, V1, P1.
    out.push_back(std::string(1, l) + std::to_string(l == 'A' ? k : count[l] - k + 1));
  }
  return out;
}

}  // namespace fw::nle

// The image verb's runner: one call of the gateway's picture endpoint, the picture taken from the
// answer (inline Base64, or an https address fetched without credentials and never towards a
// private network), its pixel size and alpha read from its header, and the summary for the receipt.
// Nothing is written to disk here; Land does that.
//   auto r = gen::runImage(ctx, clean, rc);   // r->Files[0]: {assets/image/<out>.png, bytes}
#pragma once

#include <cstddef>
#include <vector>

namespace fw::gen {

// The most a downloaded picture may hold (the message calls it 100 MB).
inline constexpr std::size_t kPictureLimit = 104857600;

// The size a PNG, WebP (VP8, VP8L, VP8X) or JPEG header tells.
struct PixelSize {
  int Width = 0, Height = 0;
  bool Known = false;
};

}  // namespace fw::gen

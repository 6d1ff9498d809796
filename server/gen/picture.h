// The image verb's runner: one call of the gateway's picture endpoint, the picture taken from the
// answer (inline Base64, or an https address fetched without credentials and never towards a
// private network), its pixel size and alpha read from its header, and the summary for the receipt.
// Nothing is written to disk here; Land does that.
//   auto r = gen::runImage(ctx, clean, rc);   // r->Files[0]: {assets/image/<out>.png, bytes}
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "gen/errors.h"
#include "jsval/value.h"

namespace fw::gen {

// The most a downloaded picture may hold (the message calls it 100 MB).
inline constexpr std::size_t kPictureLimit = 104857600;

// The width and height of a ratio of the picture table ("3:2": 1536x1024), none for another.
std::optional<std::pair<int, int>> pictureSize(std::string_view ratio);

// The runner of image. Errors: code 1 GetErrors ("--prompt is required.", "--ratio is one of ...",
// "Frindlewick answered without a picture.", the download's), the landing name's, mapHomeErr's and
// the context's own.
Result<RunResult> runImage(const Context& ctx, const jsval::Value& args, const RunContext& rc);

// The refusal of following a redirect to `next` after `made` requests of the chain (the first
// included): "it redirected to an address that is not https", "it redirected too many times", or
// none to follow it.
std::optional<std::string> pictureRedirect(std::string_view next, int made);

// The bytes at an https address, at most kPictureLimit, following pictureRedirect's rule and never
// reaching a private address (unless its host is in deps.PrivateHosts). Errors: code 1 GetErrors
// with the sentences of the download ("The picture could not be downloaded from <host> (<cause>).",
// "... (<status>).", "The picture from <host> is larger than 100 MB.", "Frindlewick answered with a
// picture address that is not https."); the context's error when it ended.
Result<std::string> downloadPicture(const Context& ctx, const std::string& address, const DownloadDeps& deps);

// The result of a picture: one File {path, bytes} and the summary {provider, model, images:[{src,
// width, height, alpha}]}, width and height null when the header tells none.
RunResult madePicture(const std::string& path, std::string bytes, const std::string& model);

// The size a PNG, WebP (VP8, VP8L, VP8X) or JPEG header tells.
struct PixelSize {
  int Width = 0, Height = 0;
  bool Known = false;
};
PixelSize imageSize(std::string_view b);

}  // namespace fw::gen

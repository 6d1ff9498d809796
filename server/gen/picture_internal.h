// The inner steps behind gen's `picture.h`, shared by the package's sources and its tests;
// other packages use the public header.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "gen/errors.h"
#include "gen/picture.h"
#include "jsval/value.h"

namespace fw::gen {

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

// The pixel size a PNG, WebP or JPEG header states; unknown for any other bytes or a header that
// tells none.
PixelSize imageSize(std::string_view b);

}  // namespace fw::gen

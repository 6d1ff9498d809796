// What the film origin (origin.h) asks of the media derivation: the sound of a media file, rendered preview
// stretches, playable copies of AIFF sounds and video proxies. This is that package's seam: the
// built-in answers below do what needs no derivation and report the rest as not available (the film
// origin answers such requests the way it answers a missing cache entry); the media package puts
// its proxy answers in their place.
#pragma once

#include <filesystem>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace fw::filmorigin {

// A media failure carrying the HTTP status a route answers it with.
inline constexpr ErrorId ErrMedia{"media"};
// A page that cannot be drawn because it is not there (its text: the page's path + " is not there");
// every other failure of a page drawing is an ordinary error.
inline constexpr ErrorId ErrPageMissing{"page missing"};

struct MediaServices {
  // The file path of the sound of a media file of the root: a small sound file is its own answer;
  // a missing source fails with a status of 404; a file without a sound gives "".
  std::function<Result<std::string>(const std::filesystem::path& root, const std::string& rel)> SoundOf;
  // The file name of the playable copy of a sound in the playable cache, or false.
  std::function<bool(const std::filesystem::path& root, const std::string& rel, std::string* name)>
      PlayableCopy;
  // The file path of a finished proxy of a video at that height, or "" when none is ready.
  std::function<std::string(const std::filesystem::path& root, const std::string& rel, int height)>
      ReadyProxy;
  // Whether the browser failed to decode this video before.
  std::function<bool(const std::filesystem::path& root, const std::string& rel)> Undecodable;
};

// The built-in answers.
MediaServices BuiltInMedia();

// Whether the browser decodes a sound file well as it is: an mp3, m4a, aac, ogg, oga or opus name (any
// case) of at most 16 MiB.
bool SmallSound(std::string_view rel, std::int64_t size);

// Whether a text is the name of a rendered preview stretch: exactly 20 lowercase hex digits.
bool IsPreviewKey(std::string_view s);
std::filesystem::path PreviewDir(const std::filesystem::path& root);
std::filesystem::path PlayableDir(const std::filesystem::path& root);

// The person's proxy preferences the film origin reads.
struct MediaPrefs {
  bool ProxiesOn = true;
  int ProxiesHeight = 720;
};

}  // namespace fw::filmorigin

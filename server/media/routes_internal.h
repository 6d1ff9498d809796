// The inner steps behind media's `routes.h`, shared by the package's sources and its tests;
// other packages use the public header.
#pragma once

#include <vector>

#include "media/routes.h"

namespace fw::media {

// What the film origin asks of the derivation: sound copies and playable copies of `m`, and with a
// proxy queue its ready proxies and undecodable videos.
filmorigin::MediaServices filmOriginMedia(std::shared_ptr<Media> m, std::shared_ptr<Proxies> px);

// The videos of a project whose proxy states and play checks the editor asks for: the listed ones
// (under assets/, links followed as the data folder allows) in listing order, then the sources of the
// film's video clips elsewhere, in track and clip order, each once.
std::vector<std::string> mediaVideos(const std::filesystem::path& data, const std::filesystem::path& root);
// The proxies handler for a resolved project with the person's proxy preferences: {on, height,
// states, checks}; a null body answers 500 as the editor's destructuring would, a bad body 400.
void mediaProxies(route::Ctx& c, Proxies& px, const std::filesystem::path& data, const library::Project& p,
                  bool on, int height);

// The handler itself, for a project already resolved.
void mediaGet(route::Ctx& c, Media& m, const PagePictures& pages, const library::Project& p);

// GET and POST /api/projects/:id/preview-cache for a project already resolved: the stretches (the
// recorded late ones, or the body's `ranges`) with b > a >= 0, at most 50, answered {"late", "ranges"}
// with the renders of Media::EnsurePreviews at the person's proxy height (prefs.json of `data`);
// 400 "fps: a frame rate" unless the rate is within (0, 240]; the body's failures as jsonBody
// answers them.
void mediaPreviewCache(route::Ctx& c, Media& m, const std::filesystem::path& data, const library::Project& p);
// The stretches a preview request keeps: b above a, a not below 0, the first 50 such.
std::vector<Pair> keptStretches(const std::vector<Pair>& pairs);

// Answers a media error with its own status and {"error"}, any other failure 500 with its text.
void mediaFail(route::Ctx& c, const Error& e);

}  // namespace fw::media

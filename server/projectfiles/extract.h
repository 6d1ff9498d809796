// Two small media tools of the media pool that make a new file beside a project's video with one
// ffmpeg run: its sound as a sound file, and one of its frames as a PNG still. Results never
// overwrite anything, and two requests at once never take the same name.
//   auto sound = extractAudio(tools, root, "assets/clip.mp4");       // "assets/clip.m4a", then clip-2.m4a
//   auto still = freezeFrame(tools, root, "assets/clip.mp4", 1500);  // "assets/clip-frame-1_5s.png"
#pragma once

namespace fw::projectfiles {}  // namespace fw::projectfiles

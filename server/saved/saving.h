// Saving items of a project into the Saved library: one clip or a group of clips of the film as a
// bundle (re-timed to start at zero, on consecutive tracks), a page with what it refers to as a
// bundle, and any other file as a plain file of the library, kept once per content.
//   auto at = saved::saveClip(store, project, "c7", {.Name = "Logo sting"});  // "saved/Logo sting"
//   auto grp = saved::saveGroup(store, project, {"a", "b"}, opts);            // "saved/2 clips"
//   auto file = saved::saveFile(store, project, "assets/logo.png", opts);     // "saved/logo.png"
#pragma once

namespace fw::saved {

// A clip's files are projectfiles::clipFiles (projectfiles/bring.h), the same as a paste's.

}  // namespace fw::saved

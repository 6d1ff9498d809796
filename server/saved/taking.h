// Taking an item of the Saved library into a project: a plain file is imported into assets/, a
// bundle's files are copied under saved/<its place>, and the answer is what the editor inserts.
//   auto got = saved::takeSaved(store, project, Value::NewString("saved/Intros/Logo sting"));
//   // {"clip": {..., "src": "saved/Intros/Logo-sting/assets/logo.mp4", ...}}
#pragma once

namespace fw::saved {}  // namespace fw::saved

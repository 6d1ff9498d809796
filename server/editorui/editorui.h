// The editor's built files (index.html, placeholder.html and the hashed files of assets/), built
// into the program.
//
// The editor these files carry (`web/studio/src/`): the launcher and library, the project editor
// shell, the preview with its sound, the timeline (menus, markers, track tools, clip actions, the
// subtitle row), the media pool with its viewer, the settings, the inspector, the sign-in screen,
// the question of a sibling program's sign-in and the account button in the library's header (name,
// credits, credit used and requests, refreshing, signing out), the export center and its tray, and
// the assistant panel (`src/editor/assistant/`: it follows, saves, steers, queues and stops turns
// and shows text, tool acts, permission and question dialogs and the changed files with their
// diffs; its composer is rich text with reference chips, `@` mentions, attachments, reference
// pictures, skill blocks, Ctrl+L and the draft's marks on the timeline).
//
// The stage selects, moves, scales, rotates and nudges layers, keeps lost layers a while, types in
// place, has a crop mode with the shift of a covering picture, measure lines, regions for the chat,
// mask handles on the picture (the inspector's "Edit on picture" or the clip menu's Mask) and
// project pictures dropped from the media pool onto a layer; its layer and clip menus reuse the
// layers pane's copy, paste, delete and restack, the inspector's picture rule and the timeline's
// split, copy, paste and duplicate. Groups of layers and of linked clips move, scale, turn, align,
// distribute and nudge together; marquees, select-all, presses outside that clear the selection,
// hover outlines with their report to the chat, and the geometry report the inspector reads. The
// stage's screenshots land in `build/stage-shots/`. The layers pane (`src/editor/layers/`) copies
// and pastes layers by writing the page files through the page text routes; its lines carry a small
// menu of their own.
//
// The inspector's view of a group of layers (`inspector/LayersView.tsx`) has its place fields,
// Typography and the text colour when every member is a text of the page's own, and the look
// sections (corners when all are boxes or images, Stroke unless one is a shape, inner shadow when
// all are boxes), each change one edit over every member's override. The Mask section also strokes
// the mask's outline (inside, centre or outside, its width a share of the element's shorter side):
// an SVG filter last in `filter` lays the stroke's picture over the element, and a first
// `mask-image` layer, added rather than intersected, shows the part outside the mask; the picture's
// `data-stroke` is what the section reads back.
//
// The editor shows the film's subtitles on the timeline's subtitle row, in the subtitles panel
// (`editor/captions/`) and over the preview, where the runtime's own subtitle layer draws them as
// the burn-in export does (following the play clock while the film plays); it retypes one from the
// row or the panel, adds, removes and brings in lines (SRT or WebVTT) with undo, sets the look,
// size, place (also dragged on the picture), word highlight, fade, shown language and bilingual
// lines, translates, and makes missing transcripts after the person agreed to what it takes.
//
// Not there yet: a group of layers has no Crop or Mask (one layer's view has), and no restacking in
// its menu, so "]" and "[" move one layer only.
#pragma once

#include <string>
#include <string_view>

namespace fw::editorui {

// The bytes of a built-in file named relative to the bundle ("index.html", "assets/app-1a2b.js"),
// and whether the bundle holds it. Folders are not files: "assets" is never found.
std::string_view Find(std::string_view name, bool* found);

// The page shown when the bundle has no index.html: its placeholder.html, else a minimal page.
std::string Placeholder();

}  // namespace fw::editorui

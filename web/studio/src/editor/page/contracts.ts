// What the editor's panes offer one another through the project page: the stage's selection and
// pointing as other panes drive it, what lies under its pointer, where its selection is drawn, what
// it offers back while shown, and the mask being edited on the picture; the layers the stage
// describes (for the layers pane and the inspector), the timeline's clip commands that the stage's
// clip menu borrows, the transition picked on the timeline (for the inspector), and the subtitle
// lines the panel, the timeline and the preview show. The page holds one of each (null while the
// pane that offers it is not shown); who talks to whom reads here.

import type { Mask } from '../inspector/look';

/** What the stage offers back while it is shown: move or scale the layer group to a box (the
 *  inspector's fields), select every outermost unlocked visible layer (whether there was a stage). */
export type StageControl = {
  placeLayers: (to: { x?: number; y?: number; w?: number; h?: number }) => Promise<string | null>;
  selectAll: () => boolean;
  /** Opens crop mode on a video or still clip, selecting it on the stage; whether it opened. */
  cropClip: (id: string) => boolean;
  /** Whether a text of the picture is being typed in place (the page's keys are its own then). */
  typing: () => boolean;
};

/** What lies under the stage's pointer: a layer with its box in stage px, or a clip. */
export type StageHover = { element: Record<string, unknown>; box: { x: number; y: number; w: number; h: number } } | { clipId: string };

/** What other panes ask of the stage: select layers or a clip, outline a layer (null stops). */
export type StageLayers = {
  /** Selects these layers (several are a layer group); with `toggle` each is added or taken away. */
  select: (refs: { clip: string; loc: string }[], toggle?: boolean) => void;
  selectClip: (id: string) => void;
  point: (ref: { clip: string; loc: string } | null) => void;
};

/** Where the stage's selection is drawn, for the inspector's geometry fields. */
export type StageGeometry =
  | { kind: 'group'; x: number; y: number; w: number; h: number; r: 0; unit: 1; group: { n: number; kinds: string[]; elements: unknown[] }; stage: { w: number; h: number } }
  | { kind: 'clip'; loc: string; x: number; y: number; w: number; h: number; r: number; unit: 1; box: { w: number; h: number }; stage: { w: number; h: number } }
  | { kind: 'layer'; loc: string; x: number; y: number; w: number; h: number; r: number; parentR: number; unit: number; stage: { w: number; h: number } };

/** The mask being edited: whose it is (the look target's id: a clip id, or a layer's clip, place and
 *  instance), the mask as it is now, and the preview, commit and cancel of its section. */
export type MaskEditing = {
  target: string;
  readonly mask: Mask | null;
  preview: (m: Mask) => void;
  /** Writes the mask (null takes it away); the refusal's words, or null. */
  commit: (m: Mask | null) => Promise<string | null>;
  cancel: () => void;
};

/** How a look section offers mask editing on the picture: the record being edited, and the page's
 *  setter of it. */
export type MaskOnPicture = { editing: MaskEditing | null; edit: (m: MaskEditing | null) => void };

/** A layer inside a page clip as the film page's stage describes it. */
export type StageLayer = {
  handle: number; clip: string; at: string; n?: number; kind: string; label?: string; tag?: string;
  style?: Record<string, string>; override?: Record<string, unknown> | null; [more: string]: unknown;
};

/** What the stage's clip menu borrows of the timeline and the export center. */
export type ClipActs = {
  /** A clip's span on the timeline in ms, null when it has none. */
  span: (id: string) => [number, number] | null;
  split: () => void;
  copy: () => void;
  paste: () => void;
  duplicate: () => void;
  exportClip?: (id: string) => void;
  /** The project editor's own items of a clip: into the Saved library, and to the chat. */
  addToSaved?: (id: string) => void;
  refer?: ((id: string) => void) | null;
};

/** The transition picked on the timeline, with what changes it (the timeline's own rules). */
export type PickedTransition = {
  key: string; kind: string; lengthMs: number;
  resize: (lengthMs: number) => void; remove: () => void;
};

/** One subtitle line as the subtitles panel, the timeline's row and the preview show it. */
export type SubtitleLine = { startMs: number; endMs: number; text: string };

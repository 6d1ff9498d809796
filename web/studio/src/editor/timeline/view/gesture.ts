// What the timeline's pointer gestures share: the gesture in progress, what they need of the view,
// where the pointer is, and the core the presses (press.ts), the steps (steps.ts) and the release
// (release.ts) are handed by pointer.ts.

import type { MutableRefObject } from 'react';
import type { TimelineBlock, TimelineLane } from '../lanes';
import type { EditPlan, EditTrack, GestureOpts } from '../model';
import type { TimelinePrefs } from '../prefs';
import type { SnapTarget } from '../snap';
import type { PickedGap } from '../actions';
import type { PlacedMarker } from '../markers';
import type { MenuAt, MenuItem } from '../../../lib/ui/ContextMenu';
import type { Prepared } from './layout';
import type { DragPreview } from './drag';
import type { BlockMenuAsk, TimelineViewProps } from './props';
import type { Words } from '../../../lib/words';

export type Gesture =
  | { kind: 'scrub'; ms: number }
  | { kind: 'range'; fromMs: number; started: boolean; refer?: boolean }
  | { kind: 'marquee'; fromMs: number; fromY: number; started: boolean; add: boolean; lane: Prepared | null }
  | { kind: 'block'; b: TimelineBlock; lane: Prepared; edge: 'start' | 'end' | null; started: boolean; wasSelected: boolean; alt: boolean; speed?: boolean;
      /** The film track's row a move last hovered. */
      hover?: TimelineLane | null };

type Setter<T> = (v: T | ((x: T) => T)) => void;

/** What the gestures need of the view, as of its latest render. */
export type PointerView = {
  p: TimelineViewProps;
  rowsEl: MutableRefObject<HTMLDivElement | null>;
  rows: Prepared[];
  tracks: EditTrack[];
  links: Map<string, string>;
  placedMarkers: PlacedMarker[];
  opts: GestureOpts & { fps: number };
  prefs: TimelinePrefs;
  mode: 'select' | 'split';
  /** The view's scale and the scale the sheet's contents are laid out at. */
  pxPerMs: number;
  sheetPx: number;
  canvasW: number;
  L: number;
  scroll: MutableRefObject<{ x: number; lastUser: number; focused: boolean }>;
  setScroll: (x: number, byPerson?: boolean) => void;
  settleWheel: () => void;
  showPlayhead: (ms: number) => void;
  previewRef: MutableRefObject<DragPreview | null>;
  setPreview: (pv: DragPreview | null | ((x: DragPreview | null) => DragPreview | null)) => void;
  setMarquee: (m: { x0: number; x1: number; y0: number; y1: number } | null) => void;
  /** Shows the range a Ctrl/⌘-drag on the ruler marks for the chat (film ms), or none. */
  setMarking: (m: { fromMs: number; toMs: number } | null) => void;
  setGap: (g: PickedGap | null) => void;
  setTarget: (t: number | null) => void;
  splitAt: { x: number; top: number; height: number } | null;
  setSplitAt: (s: { x: number; top: number; height: number } | null) => void;
  speedMode: string[] | null;
  setSpeedMode: Setter<string[] | null>;
  setMenu: (m: { at: MenuAt; items: MenuItem[] } | null) => void;
  commit: (plan: EditPlan | null | undefined, label: string, keep?: boolean) => Promise<boolean>;
  say: (text: string, kind?: 'error' | 'note') => void;
  words: Words;
  /** The block menu's entries for a right-clicked block. */
  blockMenu: BlockMenuAsk;
  /** The row menu for a right-click on empty space in a row. */
  rowMenu?: (r: Prepared, atMs: number, at: MenuAt) => void;
};

/** Where the pointer is and was at the press, the scroll then, and the animation frame asked for. */
export type PointerState = { x: number; y: number; x0: number; y0: number; scroll0: number; raf: number | null; shift: boolean; alt: boolean };

/** What the presses, steps and release share: the view, the gesture in progress, the pointer, the
 *  snap points of the gesture, and where things are under the pointer. */
export type PointerCore = {
  v: PointerView;
  gesture: MutableRefObject<Gesture | null>;
  pointer: MutableRefObject<PointerState>;
  targets: MutableRefObject<SnapTarget[]>;
  /** The film time under a client x. */
  msAt: (clientX: number) => number;
  /** The row under a client y, if any. */
  rowAt: (clientY: number) => Prepared | null;
  blockById: (id: string) => { b: TimelineBlock; r: Prepared } | null;
  blockOfClip: (id: string) => TimelineBlock | null;
  /** Moves the playhead to a client x (snapped), for good or as a preview. */
  scrubTo: (clientX: number, commitIt: boolean) => void;
  startGesture: (e: React.PointerEvent, g: Gesture) => void;
};

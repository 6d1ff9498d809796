// What the stage's parts share while it is shown: its props, its refs (read by handlers that outlive
// a render), its shown state with the setters that keep the refs in step, and the lookups every part
// uses. One object lives as long as the stage and is brought up to date on every render, so a
// handler or a timer that fires later reads what the stage shows now.
//
//   const S = useStageState(frames, page, stage);   // in the Stage component, first
//   click(S, x, y);                                 // any part of the stage, later

import { useRef, useState, type MutableRefObject, type RefObject } from 'react';
import { useWords } from '../../lib/prefs';
import type { MenuAt, MenuItem } from '../../lib/ui/ContextMenu';
import type { ProjectPage } from '../page/page';
import type { PreviewFrames } from '../preview/frames';
import { transformOf, type Frame, type Rect, type Size, type Transform } from './geometry';
import type { CropState } from './cropState';
import type { Guides } from './gestures';
import type { MeasureLine } from './tools';
import { clipInfo, type ClipInfo, type Drag, type Layer, type Selection, type StagePage } from './model';
import type { G, Point } from './group';
import { useStageChannel, type StageChannel } from './channel';
import type { Words } from '../../lib/words';

export type StageCtx = {
  frames: () => PreviewFrames | null;
  stage: Size;
  t: Words;
  root: RefObject<HTMLDivElement | null>;
  pageRef: MutableRefObject<StagePage>;
  /** The stage's tools (menus, masks, drops) work through the project page the stage is shown on. */
  projectPage: () => ProjectPage;
  /** Counts presses: an answer of the film page that comes after a newer press is dropped. */
  press: MutableRefObject<number>;
  dragRef: MutableRefObject<Drag | null>;
  selRef: MutableRefObject<Selection>;
  cropRef: MutableRefObject<CropState | null>;
  editingRef: MutableRefObject<Typing | null>;
  /** The arrow nudges waiting to be written (one edit for presses close together). */
  nudges: MutableRefObject<Nudges>;
  /** Since when the selected layer could not be found, null while it can. */
  lostSince: MutableRefObject<number | null>;
  /** A kept layer change whose shown override stands until `until` (no re-measure replaces it). */
  pending: MutableRefObject<{ handle: number; until: number } | null>;
  /** The clips the film page reported for the marquee being drawn (asked once a marquee). */
  draftClips: MutableRefObject<unknown[] | null>;

  sel: Selection;
  drag: Drag | null;
  crop: CropState | null;
  editing: Typing | null;
  lost: boolean;
  measure: { b: Rect; lines: MeasureLine[] } | null;
  nudged: Transform | null;
  clipsNudged: Transform[] | null;
  shownNow: Set<string> | null;
  /** The whole clip selected, while it is in the film. */
  selClip: ClipInfo | null;

  setSel: (s: Selection) => void;
  setCrop: (c: CropState | null) => void;
  setDragBoth: (d: Drag | null) => void;
  setEditing: (e: Typing | null) => void;
  setLost: (v: boolean) => void;
  setGuides: (g: Guides) => void;
  setNudged: (t: Transform | null) => void;
  setClipsNudged: (t: Transform[] | null) => void;
  setLive: (f: Frame | null) => void;
  setGroupLive: (r: (Rect | null)[] | null) => void;
  setMeasure: (m: { b: Rect; lines: MeasureLine[] } | null) => void;
  setFlash: (f: ((old: Flash | null) => Flash | null) | Flash | null) => void;
  setHint: (p: Point | null) => void;
  setMenu: (m: { at: MenuAt; items: MenuItem[] } | null) => void;
  setHover: (h: { key: string; f: Frame } | null) => void;
  setDrafted: (f: Frame[]) => void;
  setShownNow: (s: Set<string> | null) => void;
  setPointed: (r: Rect | null) => void;

  /** The channel to the film page. */
  ch: StageChannel;
  ask: StageChannel['ask'];
  /** Screen px per stage px. */
  scale: () => number;
  info: (id: string) => ClipInfo | null;
  transform: (c: ClipInfo) => Transform;
  /** A pointer's place in stage px. */
  point: (e: { clientX: number; clientY: number }) => Point;
  /** Whether a layer can be changed: neither it nor its track locked, and found on the stage. */
  layerEditable: (l: Layer) => boolean;
};

/** A text layer being typed in: its handle, and the layer as it was when the typing began (the
 *  words are kept on it however the selection moves while they are typed). */
export type Typing = { handle: number; layer: Layer };

type Timer = ReturnType<typeof setTimeout>;
/** The nudges waiting: a whole clip's, a layer's, a clip group's. */
export type Nudges = {
  clip: { id: string; t: Transform; timer: Timer } | null;
  layer: { layer: Layer; g: G; timer: Timer } | null;
  clips: { ids: string[]; t: Transform[]; timer: Timer } | null;
};

/** The region flash: where it was drawn and whether it is fading. */
export type Flash = { box: Rect; fading: boolean };

/** What the stage draws that only the view reads. */
export type StageShown = {
  guides: Guides; live: Frame | null; groupLive: (Rect | null)[] | null; flash: Flash | null; width: number;
  hint: Point | null; menu: { at: MenuAt; items: MenuItem[] } | null; hover: { key: string; f: Frame } | null;
  drafted: Frame[]; pointed: Rect | null; setWidth: (w: number) => void;
};

/** The stage's shared object, up to date with this render, and what only its view reads. */
export function useStageState(frames: () => PreviewFrames | null, page: StagePage, stage: Size): { S: StageCtx; shown: StageShown } {
  const t = useWords();
  const root = useRef<HTMLDivElement>(null);
  const [sel, setSelState] = useState<Selection>(null);
  const [drag, setDrag] = useState<Drag | null>(null);
  const [guides, setGuides] = useState<Guides>({ gx: null, gy: null });
  const [nudged, setNudged] = useState<Transform | null>(null);
  const [live, setLive] = useState<Frame | null>(null);
  const [crop, setCropState] = useState<CropState | null>(null);
  const [editing, setEditingState] = useState<Typing | null>(null);
  const [lost, setLost] = useState(false);
  const [measure, setMeasure] = useState<{ b: Rect; lines: MeasureLine[] } | null>(null);
  const [flash, setFlash] = useState<Flash | null>(null);
  const [width, setWidth] = useState(0);
  const [hint, setHint] = useState<Point | null>(null);
  const [menu, setMenu] = useState<{ at: MenuAt; items: MenuItem[] } | null>(null);
  const [clipsNudged, setClipsNudged] = useState<Transform[] | null>(null);
  // A layer group drag shows its members where the film page painted them.
  const [groupLive, setGroupLive] = useState<(Rect | null)[] | null>(null);
  const [hover, setHover] = useState<{ key: string; f: Frame } | null>(null);
  // What a marquee being drawn would take.
  const [drafted, setDrafted] = useState<Frame[]>([]);
  // Which clips the film page shows now (null until it said): the linked clips' outlines and group follow it.
  const [shownNow, setShownNow] = useState<Set<string> | null>(null);
  const [pointed, setPointed] = useState<Rect | null>(null);
  const refs = {
    press: useRef(0), dragRef: useRef<Drag | null>(null), selRef: useRef<Selection>(null), cropRef: useRef<CropState | null>(null),
    editingRef: useRef<Typing | null>(null), pageRef: useRef(page), lostSince: useRef<number | null>(null),
    pending: useRef<{ handle: number; until: number } | null>(null), nudges: useRef<Nudges>({ clip: null, layer: null, clips: null }), draftClips: useRef<unknown[] | null>(null),
  };
  refs.selRef.current = sel;
  refs.cropRef.current = crop;
  refs.editingRef.current = editing;
  refs.pageRef.current = page;
  const S = useRef({} as StageCtx).current;
  const ch = useStageChannel(frames, S);

  const info = (id: string) => clipInfo(refs.pageRef.current.film, id, refs.pageRef.current.info.spans, stage);
  const scale = () => {
    const w = root.current?.clientWidth ?? 0;
    return w > 0 ? w / stage.w : 1;
  };
  Object.assign(S, refs, {
    frames, stage, t, root, ch, ask: ch.ask,
    projectPage: () => refs.pageRef.current as unknown as ProjectPage,
    sel, drag, crop, editing, lost, measure, nudged, clipsNudged, shownNow,
    setSel: (s: Selection) => {
      refs.selRef.current = s;
      refs.lostSince.current = null;
      setLost(false);
      setSelState(s);
    },
    setCrop: (c: CropState | null) => {
      refs.cropRef.current = c;
      setCropState(c);
    },
    setDragBoth: (d: Drag | null) => {
      refs.dragRef.current = d;
      setDrag(d);
    },
    setEditing: (e: Typing | null) => {
      setEditingState(e);
      refs.editingRef.current = e;
    },
    setLost, setGuides, setNudged, setClipsNudged, setLive, setGroupLive, setMeasure, setFlash, setHint, setMenu, setHover, setDrafted,
    setShownNow, setPointed,
    scale, info,
    transform: (c: ClipInfo) => transformOf(c.kind, c.own, stage, c.clip.box),
    point: (e: { clientX: number; clientY: number }) => {
      const r = root.current!.getBoundingClientRect();
      const s = scale();
      return { x: (e.clientX - r.left) / s, y: (e.clientY - r.top) / s };
    },
    layerEditable: (l: Layer) => !l.locked && !info(l.clip)?.locked && !refs.lostSince.current,
  } satisfies Partial<StageCtx>);
  S.selClip = sel?.kind === 'clip' ? info(sel.id) : null;
  return { S, shown: { guides, live, groupLive, flash, width, hint, menu, hover, drafted, pointed, setWidth } };
}

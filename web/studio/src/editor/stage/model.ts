// The stage's model apart from its drawing: the picture clips of the film as the stage sees them, the
// layers the film page measures, what is selected, and the drags a press starts. Every value here is
// in stage px (the film's own frame), never screen px, unless its name says otherwise.

import { kindOf, type Clip, type FilmOverride, type Track } from '@film-doc';
import type { Film, Op } from '../filmops';
import type { FilmSpan } from '../preview/frames';
import type { MaskEditing, StageControl, StageGeometry, StageHover, StageLayer, StageLayers } from '../page/contracts';
import type { Frame, Rect, Size, Transform } from './geometry';
import type { G, Point } from './group';

/** A clip move begins after this many stage px; until then it is a click. */
export const CLIP_MOVE_PX = 8;
/** A layer move begins after this many screen px. */
export const LAYER_MOVE_PX = 4;
/** A marquee smaller than this (stage px, either side) is a click. */
export const MARQUEE_PX = 8;
/** A region smaller than this (screen px, either side) is nothing. */
export const REGION_PX = 8;
/** Arrow nudges this close together make one edit. */
export const NUDGE_MS = 350;
/** A layer that cannot be found is kept this long before the selection lets it go. */
export const LOST_MS = 1200;
/** After a kept layer change the shown override stands this long before a re-measure may replace it. */
export const PENDING_MS = 400;

/** What the stage needs of the project page it is shown on. */
export type StagePage = {
  film: Film | null;
  info: { spans?: FilmSpan[] };
  edit: (ops: Op[], label: string) => Promise<string | null>;
  /** Told of the stage's selection, so that the inspector follows it. */
  select?: (ids: string[]) => void;
  selectLayer?: (layer: StageLayer | null) => void;
  layer?: { handle: number } | null;
  /** The clips selected on the timeline (or as a whole on the stage). */
  selected?: string[];
  /** The stage's layer group, which the inspector follows (two or more layers). */
  layers?: StageLayer[];
  selectLayers?: (layers: StageLayer[]) => void;
  /** Told where the selection is drawn (the inspector's geometry fields). */
  setGeometry?: (g: StageGeometry | null) => void;
  /** What the stage offers back, set while it is shown. */
  stageControl?: StageControl | null;
  /** Told of the layer or clip under the pointer. */
  onHover?: ((h: StageHover | null) => void) | null;
  /** The stage's channel to the film page, lent to the inspector while the stage is shown. */
  stageAsk?: ((op: string, args?: Record<string, unknown>) => Promise<unknown>) | null;
  /** Hands a region of the picture to the chat; without it there is no region pointing. */
  refer?: ((ref: { kind: string; [k: string]: unknown }) => void) | null;
  playheadMs?: number;
  playing?: boolean;
  /** The stage's selection and pointing as other panes drive them (the layers pane), set while it is shown. */
  stageLayers?: StageLayers | null;
  /** The mask being edited on the picture (its handles show over the selection it belongs to). */
  maskEdit?: MaskEditing | null;
};

export type ClipInfo = { id: string; track: number; index: number; clip: Clip; kind: string | null; locked: boolean; own: Size };

/** A layer of a page on screen as the film page measures it: its handle there, where it is in the
 *  page (`at`, instance `n`), its rectangle and frame on the stage, and its geometry. */
export type Layer = {
  handle: number; clip: string; at: string; n?: number; kind: string; tag?: string; rect: Rect; frame: Frame;
  locked?: boolean; group?: boolean; text?: { value: string };
  geo: { g: G; k: number; parentR: number };
};
export type Selection = { kind: 'clip'; id: string } | { kind: 'layer'; layer: Layer } | { kind: 'layers'; layers: Layer[] } | null;

/** A drag from its press on: where it began, what it started from, and where it is now. */
export type Drag =
  | { kind: 'marquee'; x0: number; y0: number; x: number; y: number; shift?: boolean; remembered?: Layer[] }
  | { kind: 'region'; x0: number; y0: number; x: number; y: number }
  | { kind: 'clip-move'; id: string; x0: number; y0: number; t0: Transform; moving: boolean; targets: Rect[]; t: Transform }
  | { kind: 'clip-scale'; id: string; x0: number; y0: number; t0: Transform; hx: number; hy: number; targets: Rect[]; t: Transform }
  | { kind: 'clip-rotate'; id: string; t0: Transform; a0: number; t: Transform }
  | { kind: 'layer-move'; layer: Layer; x0: number; y0: number; moving: boolean; targets: Rect[]; g: G }
  | { kind: 'layer-scale'; layer: Layer; x0: number; y0: number; hx: number; hy: number; targets: Rect[]; g: G; center: { x: number; y: number } }
  | { kind: 'layer-rotate'; layer: Layer; a0: number; g: G }
  | { kind: 'crop'; x0: number; y0: number; hx: number; hy: number; rect0: Rect; ratio: number | null; pos0: [number, number] }
  | { kind: 'layers-move'; items: Layer[]; x0: number; y0: number; moving: boolean; g: G[] }
  | { kind: 'layers-scale'; items: Layer[]; box: Rect; handle: string; x0: number; y0: number; g: G[] }
  | { kind: 'layers-rotate'; items: Layer[]; about: Point; a0: number; g: G[] }
  | { kind: 'clips-move'; ids: string[]; t0: Transform[]; x0: number; y0: number; moving: boolean; t: Transform[] }
  | { kind: 'clips-scale'; ids: string[]; t0: Transform[]; box: Rect; handle: string; x0: number; y0: number; t: Transform[] }
  | { kind: 'clips-rotate'; ids: string[]; t0: Transform[]; about: Point; a0: number; t: Transform[] };
export type GroupDrag = Extract<Drag, { kind: 'layers-move' | 'layers-scale' | 'layers-rotate' }>;
export type ClipsDrag = Extract<Drag, { kind: 'clips-move' | 'clips-scale' | 'clips-rotate' }>;
export const groupDrag = (d: Drag | null): d is GroupDrag => !!d && d.kind.startsWith('layers-');
export const clipsDrag = (d: Drag | null): d is ClipsDrag => !!d && d.kind.startsWith('clips-');

/** The clips linked from the timeline as one group on the stage: their union rectangle, and whether
 *  one is on a locked track or all are videos. */
export type ClipGroup = { ids: string[]; clips: ClipInfo[]; box: Rect; locked: boolean; videos: boolean };

/** What a selection takes, as text: equal for the same clip or layers selected again. */
export function selectionKey(s: Selection): string {
  if (!s) return '';
  if (s.kind === 'clip') return `clip:${s.id}`;
  if (s.kind === 'layer') return `layer:${s.layer.handle}`;
  return `layers:${s.layers.map((l) => l.handle).join(',')}`;
}

/** The key of a selection as mask editing names its target: the look target's id. */
export const maskKey = (s: Selection) => (s?.kind === 'clip' ? s.id : s?.kind === 'layer' ? `${s.layer.clip} ${s.layer.at} ${s.layer.n ?? ''}` : null);

/** Several layers (two or more) as a layer group, one as a layer selection, none as no selection. */
export const selectionOf = (list: Layer[]): Selection => (list.length > 1 ? { kind: 'layers', layers: list } : list.length ? { kind: 'layer', layer: list[0] } : null);
/** The layers a selection holds. */
export const membersOf = (s: Selection): Layer[] => (s?.kind === 'layers' ? s.layers : s?.kind === 'layer' ? [s.layer] : []);

/** Every picture clip of the film with where it sits, its kind, its track's lock and its own size. */
export function clipInfo(film: Film | null, id: string, spans: FilmSpan[] | undefined, stage: Size): ClipInfo | null {
  const tracks: Track[] = Array.isArray(film?.tracks) ? film!.tracks : [];
  for (let t = 0; t < tracks.length; t++) {
    const clips: Clip[] = Array.isArray(tracks[t]?.clips) ? tracks[t].clips : [];
    const index = clips.findIndex((c) => c?.id === id);
    if (index < 0) continue;
    const clip = clips[index];
    const kind = kindOf(clip);
    if (kind === 'sound') return null;
    const span = (spans ?? []).find((s) => s?.id === id && (s.w ?? 0) > 0 && (s.h ?? 0) > 0);
    const own = span ? { w: span.w!, h: span.h! } : { w: stage.w, h: stage.h };
    return { id, track: t, index, clip, kind, locked: !!tracks[t].locked, own };
  }
  return null;
}

/** Every clip of the film with its track's index and lock, the first track's first. */
export const clipsOf = (film: Film | null): { clip: Clip; track: number; locked: boolean }[] =>
  (Array.isArray(film?.tracks) ? film!.tracks : []).flatMap((tr: Track, track: number) =>
    (Array.isArray(tr?.clips) ? tr.clips : []).map((clip) => ({ clip, track, locked: !!tr.locked })));
/** The clip of the film with this id, null when there is none. */
export const clipById = (film: Film | null, id: string): Clip | null => clipsOf(film).find((x) => x.clip?.id === id)?.clip ?? null;

export const isObj = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);
/** A layer's override entry in its clip's list, undefined when it has none. */
export function entryOf(film: Film | null, l: { clip: string; at: string; n?: number }): FilmOverride | undefined {
  const list = clipById(film, l.clip)?.overrides;
  return Array.isArray(list) ? list.find((e) => isObj(e) && e.at === l.at && (e.n ?? undefined) === l.n) : undefined;
}

/** A clip as the film page reports it on screen: whether it shows now and its drawn rectangle. */
export type ShownClip = { id: string; visible: boolean; x: number; y: number; w: number; h: number };

/** The clips on screen whose drawn frame, clipped to the stage, lies wholly inside the rectangle
 *  (within 1 px); `known` says which ids are picture clips of the film. */
export function clipsWithin(list: unknown, r: Rect, stage: Size, known: (id: string) => boolean): ShownClip[] {
  return (Array.isArray(list) ? (list as ShownClip[]) : []).filter((c) => {
    if (!c?.visible || !known(c.id)) return false;
    const x0 = Math.max(0, c.x);
    const y0 = Math.max(0, c.y);
    const x1 = Math.min(stage.w, c.x + c.w);
    const y1 = Math.min(stage.h, c.y + c.h);
    return x1 > x0 && y1 > y0 && x0 >= r.x - 1 && y0 >= r.y - 1 && x1 <= r.x + r.w + 1 && y1 <= r.y + r.h + 1;
  });
}

export const rectFrame = (r: Rect): Frame => ({ cx: r.x + r.w / 2, cy: r.y + r.h / 2, w: r.w, h: r.h, r: 0 });
export const inside = (r: Rect, x: number, y: number) => x >= r.x && x <= r.x + r.w && y >= r.y && y <= r.y + r.h;
export const rectOf = (x0: number, y0: number, x1: number, y1: number): Rect => ({
  x: Math.min(x0, x1), y: Math.min(y0, y1), w: Math.abs(x1 - x0), h: Math.abs(y1 - y0),
});
/** The angle of `p` seen from `c`, in degrees. */
export const angle = (c: Point, p: Point) => (Math.atan2(p.y - c.y, p.x - c.x) * 180) / Math.PI;
export const r1 = (v: number) => Math.round(v * 10) / 10;
export const r4 = (v: number) => Math.round(v * 10000) / 10000;
export const isPicture = (kind: string | null) => kind === 'video' || kind === 'still';

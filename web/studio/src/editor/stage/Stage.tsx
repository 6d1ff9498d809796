// The stage: the editing layer over the film's picture. A click selects the layer under the point
// (asked of the film page) or else the clip there as a whole; a selected clip is moved by its frame,
// scaled by its corners (stretched by its edges when a video) and rotated by the zones outside its
// corners; a selected layer likewise; arrows nudge. A double press or Enter retypes a text layer in
// place, C or a double press crops a video or still, Alt shows the distances to what is under the
// pointer and Control (Command on Apple systems) draws a region for the chat. Every gesture is shown
// live in the film page (`place`, `paint`, `look`) and becomes one `props` edit through the page's
// edit store when it ends, so film.html follows and undo restores it. Clips on locked tracks show no
// handles. Several layers (a shift-click, a marquee, select-all) or several clips linked from the
// timeline are moved, scaled, turned, aligned and nudged together; the layer or clip under the
// pointer is outlined, and where the selection is drawn is reported to the inspector.
//
//   <Stage frames={() => preview.current} page={page} stage={{ w: 1920, h: 1080 }} />
//
// Everything runs on the page's thread; the film page answers asynchronously, and answers that come
// after a newer press are dropped (`press` counter).

import { useEffect, useRef, useState, type CSSProperties } from 'react';
import { createPortal } from 'react-dom';
import { useWords } from '../../lib/prefs';
import type { Film, Op } from '../filmops';
import type { PreviewFrames } from '../preview/frames';
import {
  CLIP_SCALE, LAYER_SCALE, SNAP_PX, applyOverride, boundsOf, boxValue, frameOf, held, pivoted, resizeFrame, snapRect, snapResize,
  transformFromFrame, transformOf, type Frame, type Rect, type Size, type Transform,
} from './geometry';
import { Latest } from './queue';
import { FrameHandles } from './handles';
import { BLUE, DIRS, labelTop } from './handleGeometry';
import { CropOverlay } from './crop';
import { cropLook, cropMoved, openCrop, ratioOf, type CropState } from './cropState';
import { ContextMenu, type MenuAt, type MenuItem } from '../../lib/ui/ContextMenu';
import { joined, recoveryMenu } from './menus';
import { clipMenuOf, groupMenuOf, layerMenuOf, runGroupKey, runLayerKey, type MenuHooks } from './menuFor';
import { MaskOverlay } from './mask';
import { maskEditing, startMask } from './maskEdit';
import { clipTarget } from '../inspector/clipTarget';
import type { MaskEditing, StageControl, StageHover, StageLayers } from '../page/contracts';
import { clipInfo, type ClipInfo } from './model';
import { putPicture, usePictureDrop } from './drops';
import type { MaskShape } from '../inspector/look';
import type { ProjectPage, StageLayer } from '../page/page';
import { cropCss, cropFromRect, measureLines, mergeStyle, ratioRect, regionBox, regionTexts, resizeCrop, type MeasureLine } from './tools';
import {
  alignGroup, clipGeometry, groupFactors, groupGeometry, groupRect, layerGeometry, moveClips, moveGroup, normalAngle, placeGroup, scaleClips,
  scaleGroup, toggled, travelT, turnClips, turnGroup, withoutRepeats, type GroupAlign,
} from './group';
import type { StageGeometry } from '../page/contracts';
import { overridesEdit } from './groupMenu';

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
const PENDING_MS = 400;

export type StagePage = {
  film: Film | null;
  info: { spans?: any[] };
  edit: (ops: Op[], label: string) => Promise<string | null>;
  /** Told of the stage's selection, so that the inspector follows it. */
  select?: (ids: string[]) => void;
  selectLayer?: (layer: any | null) => void;
  layer?: { handle: number } | null;
  /** The clips selected on the timeline (or as a whole on the stage). */
  selected?: string[];
  /** The stage's layer group, which the inspector follows (two or more layers). */
  layers?: any[];
  selectLayers?: (layers: any[]) => void;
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

type G = { t: [number, number]; s: [number, number]; r: number };
type Layer = {
  handle: number; clip: string; at: string; n?: number; kind: string; tag?: string; rect: Rect; frame: Frame;
  locked?: boolean; group?: boolean; text?: { value: string };
  geo: { g: G; k: number; parentR: number };
};
type Selection = { kind: 'clip'; id: string } | { kind: 'layer'; layer: Layer } | { kind: 'layers'; layers: Layer[] } | null;

/** What a selection takes, as text: equal for the same clip or layers selected again. */
function selectionKey(s: Selection): string {
  if (!s) return '';
  if (s.kind === 'clip') return `clip:${s.id}`;
  if (s.kind === 'layer') return `layer:${s.layer.handle}`;
  return `layers:${s.layers.map((l) => l.handle).join(',')}`;
}
type Point = { x: number; y: number };
type Drag =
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
const groupDrag = (d: Drag | null): d is Extract<Drag, { kind: 'layers-move' | 'layers-scale' | 'layers-rotate' }> => !!d && d.kind.startsWith('layers-');
const clipsDrag = (d: Drag | null): d is Extract<Drag, { kind: 'clips-move' | 'clips-scale' | 'clips-rotate' }> => !!d && d.kind.startsWith('clips-');

/** The key of a selection as mask editing names its target: the look target's id. */
const maskKey = (s: Selection) => (s?.kind === 'clip' ? s.id : s?.kind === 'layer' ? `${s.layer.clip} ${s.layer.at} ${s.layer.n ?? ''}` : null);

const rectFrame = (r: Rect): Frame => ({ cx: r.x + r.w / 2, cy: r.y + r.h / 2, w: r.w, h: r.h, r: 0 });
const inside = (r: Rect, x: number, y: number) => x >= r.x && x <= r.x + r.w && y >= r.y && y <= r.y + r.h;
const rectOf = (x0: number, y0: number, x1: number, y1: number): Rect => ({
  x: Math.min(x0, x1), y: Math.min(y0, y1), w: Math.abs(x1 - x0), h: Math.abs(y1 - y0),
});
const angle = (c: { x: number; y: number }, p: { x: number; y: number }) => (Math.atan2(p.y - c.y, p.x - c.x) * 180) / Math.PI;
const normal = normalAngle;
const r1 = (v: number) => Math.round(v * 10) / 10;
const r4 = (v: number) => Math.round(v * 10000) / 10000;
const isPicture = (kind: string | null) => kind === 'video' || kind === 'still';
const platformMod = (e: { ctrlKey: boolean; metaKey: boolean }) => (/Mac|iPhone|iPad/.test(navigator.platform) ? e.metaKey : e.ctrlKey);
const typingInField = (el: EventTarget | null) => !!(el as HTMLElement | null)?.closest?.('input, textarea, select, [contenteditable="true"], button');

export function Stage({ frames, page, stage }: { frames: () => PreviewFrames | null; page: StagePage; stage: Size }) {
  const t = useWords();
  const root = useRef<HTMLDivElement>(null);
  const [sel, setSelState] = useState<Selection>(null);
  const [drag, setDrag] = useState<Drag | null>(null);
  const [guides, setGuides] = useState<{ gx: number | null; gy: number | null }>({ gx: null, gy: null });
  const [nudged, setNudged] = useState<Transform | null>(null);
  const [live, setLive] = useState<Frame | null>(null);
  const [crop, setCropState] = useState<CropState | null>(null);
  const [editing, setEditing] = useState<{ handle: number } | null>(null);
  const [lost, setLost] = useState(false);
  const [measure, setMeasure] = useState<{ b: Rect; lines: MeasureLine[] } | null>(null);
  const [flash, setFlash] = useState<{ box: Rect; fading: boolean } | null>(null);
  const [width, setWidth] = useState(0);
  const [hint, setHint] = useState<{ x: number; y: number } | null>(null);
  const [menu, setMenu] = useState<{ at: MenuAt; items: MenuItem[] } | null>(null);
  const press = useRef(0);
  const dragRef = useRef<Drag | null>(null);
  const selRef = useRef<Selection>(null);
  selRef.current = sel;
  const cropRef = useRef<CropState | null>(null);
  cropRef.current = crop;
  const editingRef = useRef(editing);
  editingRef.current = editing;
  const pageRef = useRef(page);
  pageRef.current = page;
  // The stage's tools (menus, masks, drops) work through the project page the stage is shown on.
  const projectPage = () => pageRef.current as unknown as ProjectPage;

  const lostSince = useRef<number | null>(null);
  const pending = useRef<{ handle: number; until: number } | null>(null);
  const ask = (op: string, args: Record<string, unknown> = {}) => frames()?.stage(op, args) ?? Promise.resolve(null);
  const [places] = useState(() => new Latest<{ clip: string; box: unknown }>((v) => ask('place', v)));
  const lastPaint = useRef<{ g: G; rect: Rect; frame: Frame } | null>(null);
  const [paints] = useState(() => new Latest<{ handle: number; g: unknown; center?: unknown }>(async (v) => {
    const res = (await ask('paint', v)) as { g: G; rect: Rect; frame: Frame } | null;
    if (res && dragRef.current && 'layer' in dragRef.current) {
      lastPaint.current = res;
      setLive(res.frame);
    }
  }));
  const [looks] = useState(() => new Latest<{ clip: string; css: string | null }>((v) => ask('look', v)));
  const nudge = useRef<{ id: string; t: Transform; timer: ReturnType<typeof setTimeout> } | null>(null);
  const layerNudge = useRef<{ layer: Layer; g: G; timer: ReturnType<typeof setTimeout> } | null>(null);
  const clipsNudge = useRef<{ ids: string[]; t: Transform[]; timer: ReturnType<typeof setTimeout> } | null>(null);
  const [clipsNudged, setClipsNudged] = useState<Transform[] | null>(null);
  // A layer group drag shows its members where the film page painted them.
  const [groupLive, setGroupLive] = useState<(Rect | null)[] | null>(null);
  const lastGroupPaint = useRef<(Rect | null)[] | null>(null);
  const [groupPaints] = useState(() => new Latest<{ items: { handle: number; g: G }[] }>(async (v) => {
    const res = await ask('paintMany', v);
    if (!Array.isArray(res)) return;
    lastGroupPaint.current = res.map((r: any) => (r?.rect ? r.rect as Rect : null));
    if (groupDrag(dragRef.current)) setGroupLive(lastGroupPaint.current);
  }));
  const [groupPlaces] = useState(() => new Latest<{ clip: string; box: unknown }[]>(async (list) => {
    for (const v of list) await ask('place', v);
  }));
  const [hover, setHover] = useState<{ key: string; f: Frame } | null>(null);
  const [hovers] = useState(() => new Latest<Point>((p) => hoverAt(p)));
  const hoverFrame = useRef(0);
  const hoverPoint = useRef<Point | null>(null);
  const hoverSeq = useRef(0);
  const hoverKey = useRef<string | null>(null);
  // What a marquee being drawn would take.
  const [drafted, setDrafted] = useState<Frame[]>([]);
  const [drafts] = useState(() => new Latest<Rect>((r) => draftAt(r)));
  const draftClips = useRef<any[] | null>(null);
  // Which clips the film page shows now (null until it said): the linked clips' outlines and group follow it.
  const [shownNow, setShownNow] = useState<Set<string> | null>(null);

  const setSel = (s: Selection) => {
    selRef.current = s;
    lostSince.current = null;
    setLost(false);
    setSelState(s);
  };
  const setCrop = (c: CropState | null) => {
    cropRef.current = c;
    setCropState(c);
  };

  useEffect(() => {
    const el = root.current!;
    const o = new ResizeObserver(() => setWidth(el.clientWidth));
    o.observe(el);
    return () => o.disconnect();
  }, []);

  const scale = () => {
    const w = root.current?.clientWidth ?? 0;
    return w > 0 ? w / stage.w : 1;
  };
  const info = (id: string) => clipInfo(pageRef.current.film, id, pageRef.current.info.spans, stage);
  const transform = (c: ClipInfo) => transformOf(c.kind, c.own, stage, c.clip.box);
  const point = (e: { clientX: number; clientY: number }) => {
    const r = root.current!.getBoundingClientRect();
    const s = scale();
    return { x: (e.clientX - r.left) / s, y: (e.clientY - r.top) / s };
  };
  const layerEditable = (l: Layer) => !l.locked && !info(l.clip)?.locked && !lostSince.current;

  // The inspector follows what the stage selects; it previews through the stage's channel.
  useEffect(() => {
    const p = pageRef.current;
    if (sel?.kind === 'clip') p.select?.([sel.id]);
    else if (sel?.kind === 'layer') p.selectLayer?.(sel.layer);
    else if (sel?.kind === 'layers') p.selectLayers?.(sel.layers);
    else if (p.layer || p.layers?.length) p.selectLayer?.(null);
  }, [sel]);
  // A layer group the page let go of (a clip picked on the timeline, the layers pane) leaves the stage.
  const pageLayers = page.layers;
  useEffect(() => {
    if (selRef.current?.kind === 'layers' && !pageLayers?.length) setSel(null);
  }, [pageLayers]);
  // A selection made elsewhere (the timeline, the inspector, the layers) is followed: a layer the
  // page no longer holds leaves the stage, another measured one is taken; a whole clip goes when the
  // page's selected clips no longer name it.
  const pageLayer = page.layer as Layer | null | undefined;
  const pageSelected = (page.selected ?? []).join('\n');
  useEffect(() => {
    const s = selRef.current;
    if (s?.kind !== 'layer' || pageLayer?.handle === s.layer.handle) return;
    setSel(pageLayer?.rect && pageLayer.geo ? { kind: 'layer', layer: pageLayer } : null);
  }, [pageLayer]);
  useEffect(() => {
    const s = selRef.current;
    // Several clips picked together are a clip group, which the whole-clip selection gives way to.
    if (s?.kind === 'clip' && page.selected && (!page.selected.includes(s.id) || page.selected.length > 1)) setSel(null);
  }, [pageSelected]);
  useEffect(() => {
    pageRef.current.stageAsk = ask;
    return () => { pageRef.current.stageAsk = null; };
  }, [frames]);
  const [pointed, setPointed] = useState<Rect | null>(null);
  useEffect(() => {
    let pointing = 0;
    pageRef.current.stageLayers = {
      select: (refs, toggle) => {
        const n = ++press.current;
        if (!refs.length) return setSel(null);
        // Several rows picked together are a layer group.
        void Promise.all(refs.map((r) => ask('layer', { clip: r.clip, loc: r.loc, detail: true, any: true }))).then((got) => {
          const found = got.filter((l) => l && (l as Layer).rect) as Layer[];
          if (n !== press.current || !found.length) return;
          if (toggle) return selectMany(found.reduce((list, l) => toggled(list, l), membersOf(selRef.current)));
          selectMany(found);
        });
      },
      selectClip: (id) => { press.current++; setSel(info(id) ? { kind: 'clip', id } : null); },
      point: (ref) => {
        const n = ++pointing;
        if (!ref) return setPointed(null);
        void ask('layer', { clip: ref.clip, loc: ref.loc, any: true }).then((l) => {
          if (n === pointing) setPointed((l as Layer | null)?.rect ?? null);
        });
      },
    };
    return () => { pageRef.current.stageLayers = null; };
  }, [frames]);

  // Mask editing ends with the selection it belongs to.
  useEffect(() => {
    const m = projectPage().maskEdit;
    if (m && maskKey(sel) !== m.target) projectPage().editMask(null);
  }, [sel]);

  // A selection whose clip left the film ends; crop mode ends (keeping the crop) with its clip's selection.
  const selClip = sel?.kind === 'clip' ? info(sel.id) : null;
  useEffect(() => {
    if (sel?.kind === 'clip' && !selClip) setSel(null);
  }, [sel, selClip]);
  useEffect(() => {
    if (crop && !(sel?.kind === 'clip' && sel.id === crop.id)) void cropDone();
  }, [sel]);

  // Re-measuring: the selected layer is asked for again whenever the film, the spans or the frame's
  // size change, and once more a little later; one not found is kept as lost for a while.
  const film = page.film;
  const spans = page.info.spans;
  useEffect(() => {
    void remeasure();
    const later = setTimeout(() => void remeasure(), 150);
    return () => clearTimeout(later);
  }, [film, spans]);
  useEffect(() => {
    const later = setTimeout(() => void remeasure(), 180);
    void remeasure();
    return () => clearTimeout(later);
  }, [width]);

  const linkedKey = (page.selected ?? []).join('\n');
  const step = Math.floor((page.playheadMs ?? 0) / 500);
  useEffect(() => {
    if ((page.selected ?? []).length === 0) return;
    let live = true;
    void ask('clips').then((list) => {
      if (live && Array.isArray(list)) setShownNow(new Set(list.filter((c: any) => c?.visible).map((c: any) => c.id)));
    });
    return () => { live = false; };
  }, [linkedKey, film, spans, step]);

  async function remeasure() {
    const s = selRef.current;
    if (s?.kind === 'layers' && !dragRef.current) return remeasureGroup(s.layers);
    if (s?.kind !== 'layer' || dragRef.current || editingRef.current) return;
    const l = s.layer;
    if (pending.current?.handle === l.handle && performance.now() < pending.current.until) return;
    const fresh = (await ask('layer', { handle: l.handle, clip: l.clip, at: l.at, n: l.n, detail: true })) as Layer | null;
    const now = selRef.current;
    if (now?.kind !== 'layer' || now.layer !== l) return;
    if (!fresh || !fresh.rect) {
      if (lostSince.current === null) {
        lostSince.current = performance.now();
        setLost(true);
        setTimeout(() => void remeasure(), LOST_MS);
      } else if (performance.now() - lostSince.current >= LOST_MS - 20) setSel(null);
      return;
    }
    if (fresh.kind !== l.kind || fresh.tag !== l.tag) return setSel(null);
    setSel({ kind: 'layer', layer: fresh });
  }

  /** A layer group measured again: members not found are kept as lost for a while and then let go;
   *  one whose kind changed goes at once; fewer than two left become a single selection or none. */
  async function remeasureGroup(members: Layer[]) {
    if (pending.current && performance.now() < pending.current.until) return;
    const got = await ask('layers', { refs: members.map((l) => ({ handle: l.handle, clip: l.clip, at: l.at, n: l.n, detail: true })) });
    const now = selRef.current;
    if (now?.kind !== 'layers' || now.layers !== members || !Array.isArray(got)) return;
    const fresh = members.map((l, i) => {
      const f = got[i] as Layer | null;
      return f?.rect && f.kind === l.kind && f.tag === l.tag ? f : f?.rect ? null : undefined;
    });
    const gone = fresh.some((f) => f === undefined);
    if (gone && lostSince.current === null) {
      lostSince.current = performance.now();
      setLost(true);
      setTimeout(() => void remeasure(), LOST_MS);
      return;
    }
    if (gone && performance.now() - lostSince.current! < LOST_MS - 20) return;
    const kept = fresh.filter((f): f is Layer => !!f);
    setSel(kept.length > 1 ? { kind: 'layers', layers: kept } : kept.length ? { kind: 'layer', layer: kept[0] } : null);
  }

  const setDragBoth = (d: Drag | null) => {
    dragRef.current = d;
    setDrag(d);
  };

  async function commitBox(id: string, tr: Transform, t0?: Transform) {
    const c = info(id);
    if (!c) return;
    await places.idle();
    const value = boxValue(tr, c.own);
    const failed = await pageRef.current.edit([{ op: 'props', edits: [{ clip: id, prop: 'box', value }] }], 'history.stepMove');
    // A refused change shows the clip in its own box again.
    if (failed) {
      void ask('place', { clip: id, box: null });
      if (t0) setNudged(null);
    }
  }

  async function commitLayer(layer: Layer, g: G) {
    const c = info(layer.clip);
    if (!c) return;
    await paints.idle();
    const s = g.s[0] === g.s[1] ? g.s[0] : g.s;
    const patch = { t: g.t, s, r: g.r };
    const riders = ((await ask('riders', { clip: layer.clip, at: layer.at, n: layer.n, patch })) ?? []) as { at: string; n?: number; patch: any }[];
    let list = applyOverride(c.clip.overrides, layer.at, layer.n, patch);
    for (const r of Array.isArray(riders) ? riders : []) list = applyOverride(list, r.at, r.n, r.patch);
    pending.current = { handle: layer.handle, until: Infinity };
    const failed = await pageRef.current.edit([{ op: 'props', edits: [{ clip: layer.clip, prop: 'overrides', value: list }] }], 'history.stepMove');
    pending.current = failed ? null : { handle: layer.handle, until: performance.now() + PENDING_MS };
    if (failed) void ask('release', { clip: layer.clip });
    const fresh = await ask('layer', { handle: layer.handle, clip: layer.clip, at: layer.at, n: layer.n, detail: true });
    if (fresh && selRef.current?.kind === 'layer' && selRef.current.layer.handle === layer.handle) setSel({ kind: 'layer', layer: fresh as Layer });
  }

  /** A layer group's change kept: every member's {t, s, r} (with the riders of edited lines) laid
   *  over its clip's overrides, written as one edit; a refusal shows the old places again. */
  async function commitLayers(items: Layer[], gs: G[], rects?: (Rect | null)[] | null) {
    // The new places show at once, with the rectangles the film page painted them at (a geometry
    // without its rectangle would make the next gesture start from a place that is not drawn).
    const shown = (r: (Rect | null)[] | null | undefined) => {
      const now = selRef.current;
      if (now?.kind !== 'layers' || now.layers !== items || !r || r.length !== items.length || r.some((x) => !x)) return;
      setSel({ kind: 'layers', layers: items.map((l, i) => ({ ...l, geo: { ...l.geo, g: gs[i] }, rect: r[i]! })) });
    };
    shown(rects);
    await groupPaints.idle();
    if (!rects) shown(lastGroupPaint.current);
    const changes: { layer: Layer; patch: any }[] = [];
    for (let i = 0; i < items.length; i++) {
      const l = items[i];
      const g = gs[i];
      const patch = { t: g.t, s: g.s[0] === g.s[1] ? g.s[0] : g.s, r: g.r };
      changes.push({ layer: l, patch });
      const riders = await ask('riders', { clip: l.clip, at: l.at, n: l.n, patch });
      for (const r of Array.isArray(riders) ? riders : []) changes.push({ layer: { ...l, at: r.at, n: r.n }, patch: r.patch });
    }
    const op = overridesEdit(pageRef.current.film, changes);
    if (!op) return;
    pending.current = { handle: -1, until: Infinity };
    const failed = await pageRef.current.edit([op], 'history.stepMove');
    pending.current = failed ? null : { handle: -1, until: performance.now() + PENDING_MS };
    if (failed) for (const clip of new Set(items.map((l) => l.clip))) void ask('release', { clip });
    setTimeout(() => void remeasure(), failed ? 0 : PENDING_MS + 20);
  }

  /** A clip group's change kept: one edit with a `box` for every clip; a refusal shows the old boxes. */
  async function commitClips(ids: string[], ts: Transform[]) {
    await groupPlaces.idle();
    const edits = ids.flatMap((id, i) => {
      const c = info(id);
      return c ? [{ clip: id, prop: 'box', value: boxValue(ts[i], c.own) }] : [];
    });
    if (!edits.length) return;
    const failed = await pageRef.current.edit([{ op: 'props', edits }], 'history.stepMove');
    if (failed) for (const id of ids) void ask('place', { clip: id, box: null });
  }

  /** Several layers (two or more) as the selection, one as a layer selection, none clears it. */
  const selectMany = (list: Layer[]) => setSel(list.length > 1 ? { kind: 'layers', layers: list } : list.length ? { kind: 'layer', layer: list[0] } : null);
  const membersOf = (s: Selection): Layer[] => (s?.kind === 'layers' ? s.layers : s?.kind === 'layer' ? [s.layer] : []);

  /** Align or distribute the layer group; kept at once. */
  function alignLayers(how: GroupAlign) {
    const s = selRef.current;
    if (s?.kind !== 'layers') return;
    const gs = alignGroup(s.layers, how);
    groupPaints.push({ items: s.layers.map((l, i) => ({ handle: l.handle, g: gs[i] })) });
    void commitLayers(s.layers, gs);
  }

  /** The layer group moved or scaled to a box typed in the inspector. */
  async function placeLayers(to: { x?: number; y?: number; w?: number; h?: number }): Promise<string | null> {
    const s = selRef.current;
    if (s?.kind !== 'layers') return null;
    const gs = placeGroup(s.layers, to);
    if (!gs) return null;
    groupPaints.push({ items: s.layers.map((l, i) => ({ handle: l.handle, g: gs[i] })) });
    await commitLayers(s.layers, gs);
    return null;
  }

  /** Every outermost unlocked visible layer of the stage; whether the stage could ask. */
  function selectAll(): boolean {
    if (!frames()) return false;
    flushNudge();
    const n = ++press.current;
    void ask('box', { x: 0, y: 0, w: stage.w, h: stage.h }).then((list) => {
      if (n === press.current && Array.isArray(list)) selectMany((list as Layer[]).filter((l) => l?.rect));
    });
    return true;
  }

  /** A click: the layer under the point, else the clip there as a whole, else nothing. */
  async function click(x: number, y: number, alt = false, shift = false) {
    const n = press.current;
    const from = selRef.current?.kind === 'layer' ? selRef.current.layer.handle : undefined;
    const layer = (await ask('hit', { x, y, detail: true, from, ...(alt && from !== undefined ? { cycleFrom: from } : {}) })) as Layer | null;
    if (n !== press.current) return;
    // With Shift the layer found is added to the layers selected, or taken out of them.
    if (layer && layer.rect && shift) return selectMany(toggled(membersOf(selRef.current), layer));
    if (layer && layer.rect) return setSel({ kind: 'layer', layer });
    const id = (await ask('clipAt', { x, y })) as string | null;
    if (n !== press.current) return;
    setSel(id && info(id) ? { kind: 'clip', id } : null);
  }

  function flushNudge() {
    const w = nudge.current;
    if (w) {
      clearTimeout(w.timer);
      nudge.current = null;
      if (info(w.id)) void commitBox(w.id, w.t);
      setNudged(null);
    }
    const l = layerNudge.current;
    if (l) {
      clearTimeout(l.timer);
      layerNudge.current = null;
      void commitLayer(l.layer, l.g);
    }
    const cs = clipsNudge.current;
    if (cs) {
      clearTimeout(cs.timer);
      clipsNudge.current = null;
      void commitClips(cs.ids, cs.t).then(() => setClipsNudged(null));
    }
  }

  // ---- text editing in place ----

  async function startText(l: Layer) {
    if (!l.text || !layerEditable(l) || editingRef.current) return;
    flushNudge();
    const ok = await ask('textStart', { handle: l.handle });
    if (!ok) return;
    setEditing({ handle: l.handle });
    editingRef.current = { handle: l.handle };
  }

  async function endText(e: { handle: unknown; commit: unknown; value?: unknown; hold?: unknown }) {
    setEditing(null);
    editingRef.current = null;
    const s = selRef.current;
    if (s?.kind !== 'layer' || s.layer.handle !== e.handle) return;
    const l = s.layer;
    if (!e.commit || typeof e.value !== 'string' || e.value === '') {
      void ask('release', { clip: l.clip });
      return void remeasureSoon();
    }
    const c = info(l.clip);
    if (!c) return;
    const hold = e.hold && typeof e.hold === 'object' ? (e.hold as Record<string, string>) : undefined;
    setSel({ kind: 'layer', layer: { ...l, text: { ...l.text, value: e.value } } });
    const list = applyOverride(c.clip.overrides, l.at, l.n, { text: e.value, ...(hold ? { style: hold } : {}) });
    const failed = await pageRef.current.edit([{ op: 'props', edits: [{ clip: l.clip, prop: 'overrides', value: list }] }], 'history.stepEdit');
    if (failed) {
      void ask('release', { clip: l.clip });
      setSel({ kind: 'layer', layer: l });
    }
  }
  const remeasureSoon = () => setTimeout(() => void remeasure(), 50);

  // When the selection moves to another element while typing, the typing is kept.
  useEffect(() => {
    const e = editingRef.current;
    if (e && !(sel?.kind === 'layer' && sel.layer.handle === e.handle)) void ask('textFinish', { commit: true });
  }, [sel]);

  // ---- crop mode ----

  /** Opens crop mode on a selected, editable video or still; whether it opened. */
  function startCrop(): boolean {
    const s = selRef.current;
    if (s?.kind !== 'clip' || cropRef.current) return false;
    const c = info(s.id);
    if (!c || c.locked || !isPicture(c.kind)) return false;
    flushNudge();
    const open = openCrop(c.id, transform(c), c.own, c.clip.style);
    if (!open) return false;
    setCrop(open);
    looks.push({ clip: c.id, css: cropLook(open) });
    return true;
  }

  function cropClip(id: string): boolean {
    if (!(selRef.current?.kind === 'clip' && selRef.current.id === id)) setSel({ kind: 'clip', id });
    return startCrop();
  }

  async function cropDone() {
    const c = cropRef.current;
    if (!c) return;
    setCrop(null);
    const next = cropFromRect(c.rect, c.drawn);
    const same = (a: number[], b: number[]) => a.every((v, i) => Math.round(v * 100) === Math.round(b[i] * 100));
    const patch: Record<string, string | null> = {};
    if (!same(next, c.crop0)) patch['clip-path'] = cropCss(next as typeof c.crop0, c.radius);
    if (!same(c.pos, c.pos0)) patch['object-position'] = `${Math.round(c.pos[0] * 100) / 100}% ${Math.round(c.pos[1] * 100) / 100}%`;
    await looks.idle();
    if (Object.keys(patch).length === 0) return void ask('look', { clip: c.id, css: null });
    const style = mergeStyle(c.style, patch);
    const failed = await pageRef.current.edit([{ op: 'props', edits: [{ clip: c.id, prop: 'style', value: style || null }] }], 'history.stepEdit');
    if (failed) void ask('look', { clip: c.id, css: null });
  }

  function cropCancel() {
    const c = cropRef.current;
    if (!c) return;
    setCrop(null);
    void looks.idle().then(() => ask('look', { clip: c.id, css: null }));
  }

  function cropRatio(choice: string) {
    const c = cropRef.current;
    if (!c) return;
    const r = ratioOf(c, choice);
    setCrop({ ...c, ratio: choice, rect: r ? ratioRect(c.drawn, c.rect, r) : c.rect });
  }

  // ---- pointer ----

  // A double press acts at the first press's point, once the second has been let go without travel.
  const lastPress = useRef<{ x: number; y: number; at: number } | null>(null);
  const pressedTwice = useRef<{ x: number; y: number } | null>(null);
  const onDoubleClick = () => {
    const first = pressedTwice.current;
    pressedTwice.current = null;
    lastPress.current = null;
    if (first) void doublePress(first);
  };

  function onDown(e: React.PointerEvent) {
    if (e.button !== 0 || editingRef.current) return;
    flushNudge();
    press.current++;
    const p = point(e);
    const prev = lastPress.current;
    const now = performance.now();
    lastPress.current = { ...p, at: now };
    pressedTwice.current = !!prev && now - prev.at < 500 ? prev : null;
    const s = selRef.current;
    const handle = (e.target as HTMLElement).closest?.<HTMLElement>('[data-handle]')?.dataset.handle;
    const frameKind = (e.target as HTMLElement).closest?.<HTMLElement>('[data-frame]')?.dataset.frame;
    root.current!.setPointerCapture(e.pointerId);
    setMeasure(null);
    hoverSeq.current++;
    setHover(null);
    if (pageRef.current.refer && platformMod(e)) return setDragBoth({ kind: 'region', x0: p.x, y0: p.y, x: p.x, y: p.y });
    const c0 = cropRef.current;
    if (c0) {
      const ch = (e.target as HTMLElement).closest?.<HTMLElement>('[data-crop-handle]')?.dataset.cropHandle;
      if (ch) {
        const [hx, hy] = DIRS[ch] ?? [0, 0];
        const ratio = ratioOf(c0, c0.ratio) ?? (e.shiftKey ? c0.rect.w / c0.rect.h : null);
        return setDragBoth({ kind: 'crop', x0: p.x, y0: p.y, hx, hy, rect0: c0.rect, ratio, pos0: c0.pos });
      }
      const a = (-c0.t.rotate * Math.PI) / 180;
      const cx = c0.t.x + c0.drawn.w / 2;
      const cy = c0.t.y + c0.drawn.h / 2;
      const lx = (p.x - cx) * Math.cos(a) - (p.y - cy) * Math.sin(a) + c0.drawn.w / 2;
      const ly = (p.x - cx) * Math.sin(a) + (p.y - cy) * Math.cos(a) + c0.drawn.h / 2;
      if (inside(c0.rect, lx, ly)) return setDragBoth({ kind: 'crop', x0: p.x, y0: p.y, hx: 0, hy: 0, rect0: c0.rect, ratio: null, pos0: c0.pos });
      return void cropDone();
    }
    if (s?.kind === 'clip' && selClip && !selClip.locked) {
      const t0 = transform(selClip);
      const f0 = frameOf(t0, selClip.own);
      if (handle?.startsWith('rot-')) {
        return setDragBoth({ kind: 'clip-rotate', id: s.id, t0, a0: angle({ x: f0.cx, y: f0.cy }, p), t: t0 });
      }
      const dir = handle ? DIRS[handle] : undefined;
      if (dir) {
        const d: Drag = { kind: 'clip-scale', id: s.id, x0: p.x, y0: p.y, t0, hx: dir[0], hy: dir[1], targets: [{ x: 0, y: 0, w: stage.w, h: stage.h }], t: t0 };
        setDragBoth(d);
        void otherClips(s.id).then((list) => { if (dragRef.current === d) d.targets.push(...list); });
        return;
      }
      if (inside(boundsOf(f0), p.x, p.y)) {
        const d: Drag = { kind: 'clip-move', id: s.id, x0: p.x, y0: p.y, t0, moving: false, targets: [{ x: 0, y: 0, w: stage.w, h: stage.h }], t: t0 };
        setDragBoth(d);
        // The other clips on screen are snap targets too.
        void otherClips(s.id).then((list) => { if (dragRef.current === d) d.targets.push(...list); });
        return;
      }
    }
    const cg = clipGroup();
    if (groupPress(cg, s, p, handle, frameKind, e.shiftKey)) return;
    if (s?.kind === 'layer' && layerEditable(s.layer)) {
      const l = s.layer;
      const g = l.geo.g;
      if (handle?.startsWith('rot-') && !l.group) {
        return setDragBoth({ kind: 'layer-rotate', layer: l, a0: angle({ x: l.frame.cx, y: l.frame.cy }, p), g });
      }
      const dir = handle && !l.group ? DIRS[handle] : undefined;
      if (dir) {
        const d: Drag = { kind: 'layer-scale', layer: l, x0: p.x, y0: p.y, hx: dir[0], hy: dir[1], targets: [], g, center: { x: l.frame.cx, y: l.frame.cy } };
        setDragBoth(d);
        void ask('snaps', { handle: l.handle }).then((list) => { if (dragRef.current === d && Array.isArray(list)) d.targets.push(...list); });
        return;
      }
      if (inside(l.rect, p.x, p.y) && !e.altKey && !e.shiftKey) {
        const d: Drag = { kind: 'layer-move', layer: l, x0: p.x, y0: p.y, moving: false, targets: [], g };
        setDragBoth(d);
        void ask('snaps', { handle: l.handle }).then((list) => { if (dragRef.current === d && Array.isArray(list)) d.targets.push(...list); });
        return;
      }
    }
    // A press away from the linked clips lets them go, unless Shift adds to them.
    if (cg && !e.shiftKey && !inside(cg.box, p.x, p.y)) pageRef.current.select?.([]);
    setDragBoth({ kind: 'marquee', x0: p.x, y0: p.y, x: p.x, y: p.y, shift: e.shiftKey, remembered: e.shiftKey ? membersOf(s) : [] });
  }

  /** A press on a clip group (two or more linked clips) or on a layer group: the group's move, scale
   *  or turn starts; whether one did. */
  function groupPress(cg: ReturnType<typeof clipGroup>, s: Selection, p: Point, handle: string | undefined, frameKind: string | undefined, shift: boolean): boolean {
    const start = (d: Drag) => { setDragBoth(d); return true; };
    if (cg && !cg.locked && !shift && ((frameKind === 'clips' && handle) || inside(cg.box, p.x, p.y))) {
      const t0 = cg.clips.map(transform);
      const about = { x: cg.box.x + cg.box.w / 2, y: cg.box.y + cg.box.h / 2 };
      if (frameKind === 'clips' && handle?.startsWith('rot-')) return start({ kind: 'clips-rotate', ids: cg.ids, t0, about, a0: angle(about, p), t: t0 });
      if (frameKind === 'clips' && handle && DIRS[handle]) return start({ kind: 'clips-scale', ids: cg.ids, t0, box: cg.box, handle, x0: p.x, y0: p.y, t: t0 });
      return start({ kind: 'clips-move', ids: cg.ids, t0, x0: p.x, y0: p.y, moving: false, t: t0 });
    }
    if (s?.kind === 'layers') {
      const box = groupRect(s.layers);
      const editable = s.layers.every((l) => !l.locked && !info(l.clip)?.locked) && !lostSince.current;
      const g = s.layers.map((l) => l.geo.g);
      const about = { x: box.x + box.w / 2, y: box.y + box.h / 2 };
      if (editable && frameKind === 'layers' && handle?.startsWith('rot-')) return start({ kind: 'layers-rotate', items: s.layers, about, a0: angle(about, p), g });
      if (editable && frameKind === 'layers' && handle && DIRS[handle]) return start({ kind: 'layers-scale', items: s.layers, box, handle, x0: p.x, y0: p.y, g });
      if (editable && inside(box, p.x, p.y) && !shift) return start({ kind: 'layers-move', items: s.layers, x0: p.x, y0: p.y, moving: false, g });
    }
    return false;
  }

  /** The clips linked from the timeline when two or more of them are picture clips on screen: their
   *  union rectangle, and whether one is on a locked track or all are videos. */
  function clipGroup() {
    const ids = pageRef.current.selected ?? [];
    if (ids.length < 2 || selRef.current?.kind === 'layer' || selRef.current?.kind === 'layers') return null;
    const clips = ids.map(info).filter((c): c is ClipInfo => !!c && (!shownNow || shownNow.has(c.id)));
    if (clips.length < 2) return null;
    const box = groupRect(clips.map((c) => ({ rect: boundsOf(frameOf(transform(c), c.own)) })));
    return { ids: clips.map((c) => c.id), clips, box, locked: clips.some((c) => c.locked), videos: clips.every((c) => c.kind === 'video') };
  }

  async function otherClips(id: string): Promise<Rect[]> {
    const list = await ask('clips');
    return Array.isArray(list) ? list.filter((r: any) => r.visible && r.id !== id).map((r: any) => ({ x: r.x, y: r.y, w: r.w, h: r.h })) : [];
  }

  /** A double press: keeps a crop, opens one in a selected picture clip, or retypes the words there. */
  async function doublePress(p: { x: number; y: number }) {
    press.current++;
    const n = press.current;
    setDragBoth(null);
    if (cropRef.current) return void cropDone();
    const s = selRef.current;
    if (s?.kind === 'clip' && selClip && isPicture(selClip.kind) && inside(boundsOf(frameOf(transform(selClip), selClip.own)), p.x, p.y)) return void startCrop();
    let l = s?.kind === 'layer' ? s.layer : null;
    if (l?.group && inside(l.rect, p.x, p.y)) {
      const inner = (await ask('hit', { x: p.x, y: p.y, detail: true, from: l.handle, enter: true })) as Layer | null;
      if (n === press.current && inner?.rect) setSel({ kind: 'layer', layer: inner });
      return;
    }
    if (!l || !inside(l.rect, p.x, p.y) || !l.text) {
      const found = (await ask('hit', { x: p.x, y: p.y, detail: true })) as Layer | null;
      if (n !== press.current || !found?.rect || !found.text) return;
      l = found;
      setSel({ kind: 'layer', layer: found });
    }
    await startText(l);
  }

  function onMove(e: React.PointerEvent) {
    const d = dragRef.current;
    if (!d) {
      // With the region modifier held the cursor is a crosshair and the hint follows the pointer.
      setHint(pageRef.current.refer && platformMod(e) ? point(e) : null);
      // The hover is asked once per animation frame, for the latest point.
      hoverPoint.current = point(e);
      if (!hoverFrame.current) {
        hoverFrame.current = requestAnimationFrame(() => {
          hoverFrame.current = 0;
          if (hoverPoint.current && !dragRef.current && !editingRef.current) hovers.push(hoverPoint.current);
        });
      }
      return void hoverMeasure(e);
    }
    const p = point(e);
    const tol = SNAP_PX / scale();
    if (Math.hypot(p.x - ('x0' in d ? d.x0 : p.x), p.y - ('y0' in d ? d.y0 : p.y)) * scale() >= LAYER_MOVE_PX) pressedTwice.current = null;
    if (d.kind === 'marquee' || d.kind === 'region') {
      if (d.kind === 'marquee') drafts.push(rectOf(d.x0, d.y0, p.x, p.y));
      return setDragBoth({ ...d, x: p.x, y: p.y });
    }
    if (d.kind === 'crop') return cropMove(d, p, e.shiftKey);
    if (d.kind === 'clip-rotate' || d.kind === 'layer-rotate') return rotateMove(d, p, e.shiftKey);
    if (groupDrag(d) || clipsDrag(d)) return groupMove(d, p, e.shiftKey);
    let dx = p.x - d.x0;
    let dy = p.y - d.y0;
    if (e.shiftKey && d.kind !== 'clip-scale' && d.kind !== 'layer-scale') {
      if (Math.abs(dx) > Math.abs(dy)) dy = 0;
      else dx = 0;
    }
    if (d.kind === 'clip-move') {
      const c = info(d.id);
      if (!c) return;
      if (!d.moving && Math.hypot(dx, dy) < CLIP_MOVE_PX) return;
      let tr = { ...d.t0, x: d.t0.x + dx, y: d.t0.y + dy };
      let g = { gx: null as number | null, gy: null as number | null };
      // A turned clip does not snap: its bounds are not what lines up.
      if (!e.altKey && tr.rotate === 0) {
        const snapped = snapRect(boundsOf(frameOf(tr, c.own)), d.targets, tol);
        tr = { ...tr, x: tr.x + snapped.dx, y: tr.y + snapped.dy };
        g = { gx: snapped.gx, gy: snapped.gy };
      }
      setGuides(g);
      places.push({ clip: d.id, box: boxValue(tr, c.own) });
      return setDragBoth({ ...d, moving: true, t: tr });
    }
    if (d.kind === 'clip-scale') {
      const c = info(d.id);
      if (!c) return;
      const corner = d.hx !== 0 && d.hy !== 0;
      const proportional = c.kind !== 'video' || (corner ? !e.shiftKey : e.shiftKey);
      const f0 = frameOf(d.t0, c.own);
      let f = resizeFrame(f0, d.hx, d.hy, { x: dx, y: dy }, { proportional, fromCentre: e.altKey });
      let g = { gx: null as number | null, gy: null as number | null };
      if (!e.altKey && f0.r === 0) {
        const snapped = snapResize(f0, f, d.hx, d.hy, d.targets, tol, proportional);
        f = snapped.f;
        g = { gx: snapped.gx, gy: snapped.gy };
      }
      setGuides(g);
      // Scale factors against the clip's own size are held; with the aspect kept both take one.
      const kx = held(f.w / c.own.w, CLIP_SCALE) / (f.w / c.own.w);
      const ky = held(f.h / c.own.h, CLIP_SCALE) / (f.h / c.own.h);
      if (proportional) {
        const k = f.w >= f0.w ? Math.min(kx, ky) : Math.max(kx, ky);
        if (k !== 1) f = pivoted(f0, f.w * k, f.h * k, d.hx, d.hy, e.altKey);
      } else if (kx !== 1 || ky !== 1) f = pivoted(f0, f.w * kx, f.h * ky, d.hx, d.hy, e.altKey);
      const tr = transformFromFrame(f, c.own);
      places.push({ clip: d.id, box: boxValue(tr, c.own) });
      return setDragBoth({ ...d, t: tr });
    }
    if (d.kind === 'layer-move') {
      if (!d.moving && Math.hypot(dx, dy) * scale() < LAYER_MOVE_PX) return;
      let sdx = dx;
      let sdy = dy;
      if (!e.altKey && d.targets.length) {
        const r = d.layer.rect;
        const snapped = snapRect({ ...r, x: r.x + dx, y: r.y + dy }, d.targets, tol);
        sdx += snapped.dx;
        sdy += snapped.dy;
        setGuides({ gx: snapped.gx, gy: snapped.gy });
      }
      const g = { ...d.layer.geo.g, t: travelT(d.layer, sdx, sdy) };
      paints.push({ handle: d.layer.handle, g });
      return setDragBoth({ ...d, moving: true, g });
    }
    if (d.kind === 'layer-scale') {
      const l = d.layer;
      const corner = d.hx !== 0 && d.hy !== 0;
      const f0 = l.frame;
      let f = resizeFrame(f0, d.hx, d.hy, { x: dx, y: dy }, { proportional: corner && !e.shiftKey, fromCentre: e.altKey });
      if (!e.altKey && Math.abs(f0.r) < 0.01 && d.targets.length) f = snapResize(f0, f, d.hx, d.hy, d.targets, tol, corner && !e.shiftKey).f;
      const g0 = l.geo.g;
      const sx = r4(held(g0.s[0] * (f.w / f0.w), LAYER_SCALE));
      const sy = r4(held(g0.s[1] * (f.h / f0.h), LAYER_SCALE));
      // The held factors give the frame drawn; its pivot stays where it was.
      const held2 = pivoted(f0, f0.w * (sx / g0.s[0]), f0.h * (sy / g0.s[1]), d.hx, d.hy, e.altKey);
      const g = { ...g0, s: [sx, sy] as [number, number] };
      const center = { x: held2.cx, y: held2.cy };
      paints.push({ handle: l.handle, g, center });
      return setDragBoth({ ...d, g, center });
    }
  }

  /** A layer group or clip group drag: every member moved, scaled about the group's opposite side or
   *  turned about its centre, shown through the film page (`paintMany`, `place`). */
  function groupMove(d: Extract<Drag, { kind: `layers-${string}` | `clips-${string}` }>, p: Point, shift: boolean) {
    const turnOf = (about: Point, a0: number) => {
      const r = angle(about, p) - a0;
      return shift ? Math.round(r / 15) * 15 : r;
    };
    /** The travel since the press, null until it reaches 4 screen px; Shift keeps its larger part. */
    const travel = (x0: number, y0: number, moving: boolean): [number, number] | null => {
      let dx = p.x - x0;
      let dy = p.y - y0;
      if (!moving && Math.hypot(dx, dy) * scale() < LAYER_MOVE_PX) return null;
      if (shift) { if (Math.abs(dx) > Math.abs(dy)) dy = 0; else dx = 0; }
      return [dx, dy];
    };
    if (groupDrag(d)) {
      let g: G[];
      if (d.kind === 'layers-move') {
        const v = travel(d.x0, d.y0, d.moving);
        if (!v) return;
        g = moveGroup(d.items, v[0], v[1]);
        setDragBoth({ ...d, moving: true, g });
      } else if (d.kind === 'layers-scale') {
        const f = groupFactors(d.box, d.handle, { x: p.x - d.x0, y: p.y - d.y0 });
        g = scaleGroup(d.items, f.kx, f.ky, f.anchor);
        setDragBoth({ ...d, g });
      } else {
        g = turnGroup(d.items, turnOf(d.about, d.a0), d.about);
        setDragBoth({ ...d, g });
      }
      groupPaints.push({ items: d.items.map((l, i) => ({ handle: l.handle, g: g[i] })) });
      return;
    }
    const cs = d.ids.map(info);
    if (cs.some((c) => !c)) return;
    let t: Transform[];
    if (d.kind === 'clips-move') {
      const v = travel(d.x0, d.y0, d.moving);
      if (!v) return;
      t = moveClips(d.t0, v[0], v[1]);
      setDragBoth({ ...d, moving: true, t });
    } else if (d.kind === 'clips-scale') {
      const f = groupFactors(d.box, d.handle, { x: p.x - d.x0, y: p.y - d.y0 });
      t = scaleClips(d.t0, f.kx, f.ky, f.anchor);
      setDragBoth({ ...d, t });
    } else {
      t = turnClips(d.t0, cs.map((c) => c!.own), turnOf(d.about, d.a0), d.about);
      setDragBoth({ ...d, t });
    }
    groupPlaces.push(d.ids.map((id, i) => ({ clip: id, box: boxValue(t[i], cs[i]!.own) })));
  }

  function rotateMove(d: Extract<Drag, { kind: 'clip-rotate' | 'layer-rotate' }>, p: { x: number; y: number }, shift: boolean) {
    if (d.kind === 'clip-rotate') {
      const c = info(d.id);
      if (!c) return;
      const f0 = frameOf(d.t0, c.own);
      let r = d.t0.rotate + angle({ x: f0.cx, y: f0.cy }, p) - d.a0;
      if (shift) r = Math.round(r / 15) * 15;
      const tr = { ...d.t0, rotate: r1(normal(r)) };
      places.push({ clip: d.id, box: boxValue(tr, c.own) });
      return setDragBoth({ ...d, t: tr });
    }
    const l = d.layer;
    let r = l.geo.g.r + angle({ x: l.frame.cx, y: l.frame.cy }, p) - d.a0;
    if (shift) r = Math.round(r / 15) * 15;
    const g = { ...l.geo.g, r: r1(normal(r)) };
    paints.push({ handle: l.handle, g });
    setDragBoth({ ...d, g });
  }

  function cropMove(d: Extract<Drag, { kind: 'crop' }>, p: { x: number; y: number }, shift: boolean) {
    const c = cropRef.current;
    if (!c) return;
    // The travel in the clip's own upright axes.
    const a = (-c.t.rotate * Math.PI) / 180;
    const tx = p.x - d.x0;
    const ty = p.y - d.y0;
    const dx = tx * Math.cos(a) - ty * Math.sin(a);
    const dy = tx * Math.sin(a) + ty * Math.cos(a);
    const ratio = d.ratio ?? (shift ? d.rect0.w / d.rect0.h : null);
    if (d.hx === 0 && d.hy === 0) {
      const next = { ...c, ...cropMoved(c, d.rect0, d.pos0, dx, dy) };
      if (next.pos[0] !== c.pos[0] || next.pos[1] !== c.pos[1]) looks.push({ clip: c.id, css: cropLook(next) });
      return setCrop(next);
    }
    setCrop({ ...c, rect: resizeCrop(d.rect0, d.hx, d.hy, dx, dy, c.drawn, ratio) });
  }

  function onUp(e?: React.PointerEvent) {
    const d = dragRef.current;
    setDragBoth(null);
    setGuides({ gx: null, gy: null });
    if (!d) return;
    if (d.kind === 'marquee') {
      setDrafted([]);
      draftClips.current = null;
      const r = rectOf(d.x0, d.y0, d.x, d.y);
      if (r.w < MARQUEE_PX || r.h < MARQUEE_PX) return void click(d.x0, d.y0, !!e?.altKey, !!d.shift);
      return void marquee(r, !!d.shift, d.remembered ?? []);
    }
    if (groupDrag(d)) {
      const rects = lastGroupPaint.current;
      lastGroupPaint.current = null;
      setGroupLive(null);
      // Without travel it is a click: the one layer under the point is selected on its own.
      if (d.kind === 'layers-move' && !d.moving) return void click(d.x0, d.y0);
      if (JSON.stringify(d.g) === JSON.stringify(d.items.map((l) => l.geo.g))) return;
      return void commitLayers(d.items, d.g, rects);
    }
    if (clipsDrag(d)) {
      if (d.kind === 'clips-move' && !d.moving) return void clickClip(d.x0, d.y0);
      if (d.t !== d.t0) void commitClips(d.ids, d.t);
      return;
    }
    if (d.kind === 'region') return void region(d);
    if (d.kind === 'crop') return;
    if (d.kind === 'clip-move' && !d.moving) return void click(d.x0, d.y0);
    if (d.kind === 'clip-move' || d.kind === 'clip-scale' || d.kind === 'clip-rotate') {
      if (d.t !== d.t0) void commitBox(d.id, d.t);
      return;
    }
    if (d.kind === 'layer-move' && !d.moving) return void click(d.x0, d.y0);
    const l = d.layer;
    const g = d.kind === 'layer-scale' ? lastPaint.current?.g ?? d.g : d.g;
    const frame = lastPaint.current?.frame;
    const rect = lastPaint.current?.rect;
    lastPaint.current = null;
    setLive(null);
    if (JSON.stringify(g) === JSON.stringify(l.geo.g)) return;
    // The new place shows at once; a failure puts the old one back.
    setSel({ kind: 'layer', layer: { ...l, geo: { ...l.geo, g }, ...(frame ? { frame } : {}), ...(rect ? { rect } : {}) } });
    void commitLayer(l, g);
  }

  /** The clips on screen whose drawn frame, clipped to the stage, lies wholly inside the rectangle (within 1 px). */
  function clipsWithin(list: any[] | null, r: Rect): any[] {
    return (Array.isArray(list) ? list : []).filter((c) => {
      if (!c?.visible || !info(c.id)) return false;
      const x0 = Math.max(0, c.x);
      const y0 = Math.max(0, c.y);
      const x1 = Math.min(stage.w, c.x + c.w);
      const y1 = Math.min(stage.h, c.y + c.h);
      return x1 > x0 && y1 > y0 && x0 >= r.x - 1 && y0 >= r.y - 1 && x1 <= r.x + r.w + 1 && y1 <= r.y + r.h + 1;
    });
  }

  /** A marquee takes the clips wholly inside it (one as a whole, several linked on the timeline; with
   *  Shift added to the linked ones); when it holds no clip, the outermost unlocked visible layers
   *  inside it (with Shift added to the layers remembered at the press). */
  async function marquee(r: Rect, shift = false, remembered: Layer[] = []) {
    const n = press.current;
    const within = clipsWithin((await ask('clips')) as any[] | null, r);
    if (n !== press.current) return;
    if (within.length) {
      const ids: string[] = [...new Set([...(shift ? pageRef.current.selected ?? [] : []), ...within.map((c) => c.id as string)])];
      if (ids.length === 1) return setSel({ kind: 'clip', id: ids[0] });
      setSel(null);
      return pageRef.current.select?.(ids);
    }
    const layers = await ask('box', r);
    if (n !== press.current) return;
    const found = (Array.isArray(layers) ? layers : []).filter((l: Layer | null) => l?.rect) as Layer[];
    selectMany(shift ? withoutRepeats(remembered, found) : found);
  }

  /** What a marquee being drawn would take, outlined: the clips inside it, else the layers. */
  async function draftAt(r: Rect) {
    if (r.w < MARQUEE_PX || r.h < MARQUEE_PX) return setDrafted([]);
    if (!draftClips.current) draftClips.current = ((await ask('clips')) as any[] | null) ?? [];
    const within = clipsWithin(draftClips.current, r);
    let frames: Frame[];
    if (within.length) frames = within.map((c) => { const ci = info(c.id)!; return frameOf(transform(ci), ci.own); });
    else {
      const layers = await ask('box', r);
      frames = (Array.isArray(layers) ? layers : []).filter((l: Layer | null) => l?.rect).map((l: Layer) => l.frame ?? rectFrame(l.rect));
    }
    if (dragRef.current?.kind === 'marquee') setDrafted(frames);
  }

  /** A click in a clip group: the clip under the point is selected as a whole. */
  async function clickClip(x: number, y: number) {
    const n = press.current;
    const id = (await ask('clipAt', { x, y })) as string | null;
    if (n !== press.current) return;
    if (id && info(id)) setSel({ kind: 'clip', id });
  }

  /** The layer or clip under the pointer: outlined unless it is selected, and reported. */
  async function hoverAt(p: Point) {
    const n = ++hoverSeq.current;
    const s = selRef.current;
    const l = (await ask('hit', { x: p.x, y: p.y, from: s?.kind === 'layer' ? s.layer.handle : undefined })) as Layer | null;
    if (n !== hoverSeq.current || dragRef.current) return;
    if (l?.rect) {
      const mine = membersOf(selRef.current).some((m) => m.handle === l.handle);
      setHover(mine ? null : { key: `l${l.handle}`, f: l.frame ?? rectFrame(l.rect) });
      return reportHover(`l${l.handle}`, async () => {
        const el = await ask('layer', { handle: l.handle });
        return el ? { element: el as Record<string, unknown>, box: l.rect } : null;
      });
    }
    const id = (await ask('clipAt', { x: p.x, y: p.y })) as string | null;
    if (n !== hoverSeq.current || dragRef.current) return;
    const c = id ? info(id) : null;
    if (!c) {
      setHover(null);
      return reportHover(null, async () => null);
    }
    const chosen = selRef.current?.kind === 'clip' && (selRef.current as { id: string }).id === c.id;
    setHover(chosen ? null : { key: `c${c.id}`, f: frameOf(transform(c), c.own) });
    return reportHover(`c${c.id}`, async () => ({ clipId: c.id }));
  }
  /** Tells the page of a new thing under the pointer, once per thing. */
  async function reportHover(key: string | null, what: () => Promise<StageHover | null>) {
    if (hoverKey.current === key || !pageRef.current.onHover) return;
    hoverKey.current = key;
    const h = await what();
    if (hoverKey.current === key) pageRef.current.onHover?.(h);
  }
  function leaveHover() {
    hoverPoint.current = null;
    hoverSeq.current++;
    setHover(null);
    void reportHover(null, async () => null);
  }

  /** A region at least 8 screen px each way goes to the chat with the clips and words inside it. */
  async function region(d: { x0: number; y0: number; x: number; y: number }) {
    const s = scale();
    if (Math.abs(d.x - d.x0) * s < REGION_PX || Math.abs(d.y - d.y0) * s < REGION_PX) return;
    const box = regionBox(d.x0, d.y0, d.x, d.y, stage);
    setFlash({ box, fading: false });
    setTimeout(() => setFlash((f) => (f && f.box === box ? { ...f, fading: true } : f)), 500);
    setTimeout(() => setFlash((f) => (f && f.box === box ? null : f)), 850);
    const [clips, layers] = await Promise.all([ask('clips'), ask('box', { ...box, all: true })]);
    const over = (c: any) => c.visible && c.x < box.x + box.w && c.x + c.w > box.x && c.y < box.y + box.h && c.y + c.h > box.y;
    const clipIds = (Array.isArray(clips) ? clips : []).filter(over).map((c: any) => c.id);
    pageRef.current.refer?.({
      kind: 'region', time: (pageRef.current.playheadMs ?? 0) / 1000, box, clipIds, texts: regionTexts(layers),
      image: { viewer: true, crop: box, stage },
    });
  }

  /** A right press: the selection's menu over it, else what is there (locked layers too) is selected
   *  and its menu opens; the recovery items follow. A menu with no items does not open. */
  async function onContextMenu(e: React.MouseEvent) {
    e.preventDefault();
    if (editingRef.current || cropRef.current) return;
    const p = point(e);
    const at = { x: e.clientX, y: e.clientY };
    const n = ++press.current;
    let s = selRef.current;
    const over = s?.kind === 'layer' ? inside(s.layer.rect, p.x, p.y) : s ? !!selectionBox() && inside(selectionBox()!, p.x, p.y) : false;
    if (!over) {
      const l = (await ask('hit', { x: p.x, y: p.y, detail: true, includeLocked: true })) as Layer | null;
      const id = l?.rect ? null : ((await ask('clipAt', { x: p.x, y: p.y })) as string | null);
      if (n !== press.current) return;
      s = l?.rect ? { kind: 'layer', layer: l } : id && info(id) ? { kind: 'clip', id } : null;
      setSel(s);
    }
    const p0 = pageRef.current;
    const items = joined(menuOf(s), recoveryMenu(p0.film, { t: (k) => t(k), edit: p0.edit.bind(p0) }));
    if (items.length) setMenu({ at, items });
  }

  /** The selection's own menu items, its acts bound to the page. */
  function menuOf(s: Selection): MenuItem[] {
    const p0 = projectPage();
    if (s?.kind === 'layers') {
      const locked = s.layers.some((l) => !!info(l.clip)?.locked);
      return groupMenuOf(p0, s.layers as unknown as StageLayer[], { t: (k) => t(k), select: () => setSel(null), align: alignLayers, locked });
    }
    const c = s?.kind === 'clip' ? info(s.id) : null;
    const hooks: MenuHooks = {
      t: (k) => t(k),
      startText: () => { if (s?.kind === 'layer') void startText(s.layer); },
      startCrop: c && isPicture(c.kind) ? () => void startCrop() : null,
      select: (x) => setSel(x?.kind === 'layer' ? { kind: 'layer', layer: x.layer as unknown as Layer } : x),
      startMask: c ? (shape) => void startMask(p0, clipMask(c), shape as MaskShape | null) : null,
      maskShape: c ? clipMask(c).mask?.shape ?? null : null,
    };
    if (s?.kind === 'layer') return layerMenuOf(p0, s.layer as unknown as StageLayer, hooks);
    return s?.kind === 'clip' ? clipMenuOf(p0, s.id, hooks) : [];
  }

  /** A whole clip's mask editing record, over its look at its drawn size read afresh each time. */
  function clipMask(c: ClipInfo): MaskEditing {
    return maskEditing(c.id, () => {
      const now = info(c.id);
      const tr = now ? transform(now) : null;
      return clipTarget(projectPage(), c.id, now && tr ? { w: now.own.w * tr.scaleX, h: now.own.h * tr.scaleY } : null);
    });
  }

  // A picture of the project dragged over a layer that can take it puts it there.
  const drop = usePictureDrop({
    ask, point,
    takes: (l) => !l.locked && !info(l.clip)?.locked,
    put: (l, path) => void putPicture(projectPage(), l, path),
  });

  // Measure lines: Alt held over the stage with a selection shows the distances to what is under the pointer.
  const measureAsk = useRef(0);
  async function hoverMeasure(e: React.PointerEvent) {
    const s = selRef.current;
    if (!e.altKey || !s || cropRef.current || editingRef.current) {
      if (measure) setMeasure(null);
      return;
    }
    const p = point(e);
    const n = ++measureAsk.current;
    const a = selectionBox();
    if (!a) return;
    let b: Rect = { x: 0, y: 0, w: stage.w, h: stage.h };
    const hit = (await ask('hit', { x: p.x, y: p.y })) as { handle?: number; rect?: Rect } | null;
    if (hit?.rect && !(s.kind === 'layer' && hit.handle === s.layer.handle)) b = hit.rect;
    else if (!hit) {
      const id = (await ask('clipAt', { x: p.x, y: p.y })) as string | null;
      if (id && !(s.kind === 'clip' && s.id === id)) {
        const list = (await ask('clips')) as any[] | null;
        const r = (list ?? []).find((c) => c.id === id);
        if (r) b = { x: r.x, y: r.y, w: r.w, h: r.h };
      }
    }
    if (n !== measureAsk.current) return;
    setMeasure({ b, lines: measureLines(a, b) });
  }
  function selectionBox(): Rect | null {
    const s = selRef.current;
    if (s?.kind === 'layers') return groupRect(s.layers);
    if (s?.kind === 'layer') return s.layer.rect;
    if (s?.kind === 'clip') {
      const c = info(s.id);
      return c ? boundsOf(frameOf(transform(c), c.own)) : null;
    }
    return null;
  }

  // Keys: arrows nudge a selected clip or layer (one edit 350 ms after the last press), C crops,
  // Enter retypes, Escape clears; in crop mode Enter keeps, Escape cancels and arrows are swallowed.
  useEffect(() => {
    const key = (e: KeyboardEvent) => {
      if (e.key === 'Alt' && measure) setMeasure(null);
      const s = selRef.current;
      if (editingRef.current) return;
      const target = e.target as HTMLElement | null;
      const dir = ({ ArrowLeft: [-1, 0], ArrowRight: [1, 0], ArrowUp: [0, -1], ArrowDown: [0, 1] } as Record<string, number[]>)[e.key];
      if (cropRef.current) {
        if (e.key === 'Enter') { e.preventDefault(); void cropDone(); } else if (e.key === 'Escape') { e.preventDefault(); e.stopImmediatePropagation(); cropCancel(); } else if (dir) { e.preventDefault(); e.stopImmediatePropagation(); }
        return;
      }
      if (s?.kind === 'layer' && !typingInField(target) && runLayerKey(e, pageRef.current.film, s.layer, () => menuOf(s), (k) => t(k))) return;
      if (s?.kind === 'layers' && !typingInField(target) && runGroupKey(e, pageRef.current.film, s.layers as unknown as StageLayer[], () => menuOf(s), (k) => t(k))) return;
      const cg = s ? null : clipGroup();
      if ((!s && !cg) || e.ctrlKey || e.metaKey || e.altKey || typingInField(target) || target?.closest?.('.timeline')) return;
      if (!s) {
        // Linked clips move together, shown at once and written 350 ms after the last press.
        if (!dir || !cg || cg.locked) return;
        e.preventDefault();
        e.stopImmediatePropagation();
        const step = e.shiftKey ? 10 : 1;
        const w = clipsNudge.current && clipsNudge.current.ids.join('\n') === cg.ids.join('\n') ? clipsNudge.current : null;
        if (!w) flushNudge();
        const base = w ? w.t : cg.clips.map(transform);
        const ts = base.map((b) => ({ ...b, x: Math.round(b.x) + dir[0] * step, y: Math.round(b.y) + dir[1] * step }));
        if (w) clearTimeout(w.timer);
        groupPlaces.push(cg.ids.map((id, i) => ({ clip: id, box: boxValue(ts[i], cg.clips[i].own) })));
        clipsNudge.current = { ids: cg.ids, t: ts, timer: setTimeout(flushNudge, NUDGE_MS) };
        setClipsNudged(ts);
        return;
      }
      // C opens a crop before the timeline's own use of the key.
      if ((e.key === 'c' || e.key === 'C') && !e.shiftKey && s.kind === 'clip' && startCrop()) {
        e.preventDefault();
        e.stopImmediatePropagation();
        return;
      }
      if (e.key === 'Enter' && !e.shiftKey && s.kind === 'layer' && s.layer.text) {
        e.preventDefault();
        e.stopImmediatePropagation();
        return void startText(s.layer);
      }
      if (e.key === 'Escape' && !target?.closest?.('[role="menu"], [role="listbox"], [role="dialog"], .inspector, [data-pane="inspector"]')) {
        // The layer's clip was selected with it; left selected it would stay outlined as a picked clip
        // whenever the editor's own Escape does not reach the timeline.
        if (s.kind === 'layer' || s.kind === 'layers') pageRef.current.select?.([]);
        return setSel(null);
      }
      if (!dir) return;
      const step = e.shiftKey ? 10 : 1;
      if (s.kind === 'layers') {
        // Each press of a layer group is kept at once.
        if (!s.layers.every((l) => layerEditable(l))) return;
        e.preventDefault();
        e.stopImmediatePropagation();
        const gs = moveGroup(s.layers, dir[0] * step, dir[1] * step);
        groupPaints.push({ items: s.layers.map((l, i) => ({ handle: l.handle, g: gs[i] })) });
        void commitLayers(s.layers, gs, s.layers.map((l) => ({ ...l.rect, x: l.rect.x + dir[0] * step, y: l.rect.y + dir[1] * step })));
        return;
      }
      if (s.kind === 'layer') {
        if (!layerEditable(s.layer)) return;
        e.preventDefault();
        e.stopImmediatePropagation();
        const w = layerNudge.current && layerNudge.current.layer.handle === s.layer.handle ? layerNudge.current : null;
        if (!w) flushNudge();
        const l = s.layer;
        const base = w ? w.g : l.geo.g;
        // A press moves it by one stage px along the page's own axes.
        const k = l.geo.k || 1;
        const g = { ...base, t: [r1(base.t[0] + (dir[0] * step) / k), r1(base.t[1] + (dir[1] * step) / k)] as [number, number] };
        if (w) clearTimeout(w.timer);
        paints.push({ handle: l.handle, g });
        layerNudge.current = { layer: l, g, timer: setTimeout(flushNudge, NUDGE_MS) };
        return;
      }
      const c = info(s.id);
      if (!c || c.locked) return;
      // The stage has the arrows before the timeline's own shortcuts.
      e.preventDefault();
      e.stopImmediatePropagation();
      const w = nudge.current && nudge.current.id === s.id ? nudge.current : null;
      if (!w) flushNudge();
      const base = w ? w.t : transform(c);
      const tr = { ...base, x: Math.round(base.x) + dir[0] * step, y: Math.round(base.y) + dir[1] * step };
      if (w) clearTimeout(w.timer);
      places.push({ clip: s.id, box: boxValue(tr, c.own) });
      nudge.current = { id: s.id, t: tr, timer: setTimeout(flushNudge, NUDGE_MS) };
      setNudged(tr);
    };
    const up = (e: KeyboardEvent) => { if (e.key === 'Alt') setMeasure(null); };
    window.addEventListener('keydown', key, true);
    window.addEventListener('keyup', up, true);
    return () => {
      window.removeEventListener('keydown', key, true);
      window.removeEventListener('keyup', up, true);
    };
  });
  // A waiting nudge is written when the selection changes to other clips or layers. The same one
  // selected again (the timeline echoing the stage's pick, a layer's geometry refreshed) is no
  // change: a press after it still joins the nudge, which stays one edit and one undo.
  useEffect(() => () => flushNudge(), [selectionKey(sel)]);

  // A press outside the stage, the inspector, menus, lists, popovers and dividers clears the
  // selection; in the timeline only a layer one (the timeline decides about whole clips); on a row of
  // the layers pane with a modifier it stays.
  useEffect(() => {
    const down = (e: PointerEvent) => {
      const el = e.target as HTMLElement | null;
      const s = selRef.current;
      if (!s || !el?.closest || root.current?.contains(el)) return;
      if (el.closest('[data-pane="inspector"], [role="menu"], [role="menuitem"], [role="listbox"], [role="dialog"], [role="separator"], .context-menu, [aria-haspopup]')) return;
      if (el.closest('.timeline')) {
        if (s.kind !== 'clip') setSel(null);
        return;
      }
      if (el.closest('[data-pane="layers"]') && (e.shiftKey || e.ctrlKey || e.metaKey)) return;
      setSel(null);
      if (s.kind === 'clip') pageRef.current.select?.([]);
    };
    document.addEventListener('pointerdown', down, true);
    return () => document.removeEventListener('pointerdown', down, true);
  }, []);

  // Where the selection is drawn goes to the inspector once a gesture is over.
  useEffect(() => {
    if (dragRef.current) return;
    const s = selRef.current;
    let g: StageGeometry | null = null;
    if (s?.kind === 'layers') g = groupGeometry(s.layers, stage);
    else if (s?.kind === 'layer' && s.layer.rect) g = layerGeometry(s.layer, stage);
    else if (s?.kind === 'clip') {
      const c = info(s.id);
      if (c) g = clipGeometry(`film.html#${c.track}.${c.index}`, nudged ?? transform(c), c.own, stage);
    }
    pageRef.current.setGeometry?.(g);
  });
  useEffect(() => {
    const p = pageRef.current;
    p.stageControl = { placeLayers, selectAll, cropClip, typing: () => !!editingRef.current };
    return () => { if (p.stageControl?.selectAll === selectAll) p.stageControl = null; };
  });
  // While the film plays, what lies under a still pointer changes: the hover is asked every 80 ms.
  const playing = !!page.playing;
  useEffect(() => {
    if (!playing) return;
    const every = setInterval(() => { if (hoverPoint.current && !dragRef.current && !editingRef.current) hovers.push(hoverPoint.current); }, 80);
    return () => clearInterval(every);
  }, [playing]);
  useEffect(() => () => {
    cancelAnimationFrame(hoverFrame.current);
    pageRef.current.onHover?.(null);
  }, []);
  useEffect(() => {
    const off = frames()?.onStage((e: any) => {
      if (e?.event === 'key' && e.key) window.dispatchEvent(e.key);
      else if (e?.event === 'typing') {
        const s = selRef.current;
        if (s?.kind === 'layer' && s.layer.handle === e.handle && typeof e.value === 'string') setSel({ kind: 'layer', layer: { ...s.layer, text: { ...s.layer.text, value: e.value } } });
      } else if (e?.event === 'text') void endText(e);
      else if (e?.event === 'reset') {
        // The page was drawn anew: a text edit ends, the selection is measured again, a crop is shown again.
        if (editingRef.current) { setEditing(null); editingRef.current = null; }
        void remeasure();
        if (cropRef.current) looks.push({ clip: cropRef.current.id, css: cropLook(cropRef.current) });
      }
    });
    return off;
  }, [frames]);

  const s = scale();
  const screen = (r: Rect): CSSProperties => ({ position: 'absolute', left: r.x * s, top: r.y * s, width: r.w * s, height: r.h * s });
  let outline: { f: Frame; handles: boolean; edges: boolean; label: string; locked: boolean; kind?: string } | null = null;
  let members: Frame[] = [];
  if (crop) outline = null;
  else if (sel?.kind === 'clip' && selClip) {
    const moving = drag && (drag.kind === 'clip-move' || drag.kind === 'clip-scale' || drag.kind === 'clip-rotate') && drag.id === sel.id;
    const tr = moving ? drag.t : nudged ?? transform(selClip);
    const f = frameOf(tr, selClip.own);
    const label = drag?.kind === 'clip-rotate' && moving ? `${Math.round(tr.rotate)}°` : drag?.kind === 'clip-move' && moving ? `${Math.round(tr.x)}, ${Math.round(tr.y)}` : `${Math.round(f.w)} × ${Math.round(f.h)}`;
    outline = { f, handles: !selClip.locked, edges: selClip.kind === 'video', label, locked: selClip.locked };
  } else if (sel?.kind === 'layer') {
    const c = info(sel.layer.clip);
    const l = sel.layer;
    let f: Frame = l.frame ?? { cx: l.rect.x + l.rect.w / 2, cy: l.rect.y + l.rect.h / 2, w: l.rect.w, h: l.rect.h, r: 0 };
    if (drag && 'layer' in drag && live) f = live;
    else if (drag?.kind === 'layer-move' && drag.moving) {
      const k = l.geo.k || 1;
      const a = (l.geo.parentR * Math.PI) / 180;
      const ddx = (drag.g.t[0] - l.geo.g.t[0]) * k;
      const ddy = (drag.g.t[1] - l.geo.g.t[1]) * k;
      f = { ...f, cx: f.cx + ddx * Math.cos(a) - ddy * Math.sin(a), cy: f.cy + ddx * Math.sin(a) + ddy * Math.cos(a) };
    }
    const locked = !!c?.locked || !!l.locked;
    const label = drag?.kind === 'layer-rotate' ? `${Math.round(drag.g.r)}°` : `${Math.round(f.w)} × ${Math.round(f.h)}`;
    outline = { f, handles: !locked && !l.group && !lost, edges: true, label, locked: !!c?.locked };
  } else if (sel?.kind === 'layers') {
    // The group's frame is the rectangle around its members, where the film page painted them while dragged.
    const rects = sel.layers.map((l, i) => (groupDrag(drag) && groupLive?.[i]) || l.rect);
    const b = groupRect(rects.map((rect) => ({ rect })));
    const f = rectFrame(b);
    const locked = sel.layers.some((l) => !!info(l.clip)?.locked);
    const editable = sel.layers.every((l) => !l.locked) && !locked && !lost;
    const label = drag?.kind === 'layers-rotate' ? `${Math.round(normal(drag.g[0].r - drag.items[0].geo.g.r))}°` : `${Math.round(f.w)} × ${Math.round(f.h)}`;
    outline = { f, handles: editable, edges: true, label, locked, kind: 'layers' };
    members = rects.map(rectFrame);
  }
  // Clips linked from the timeline: each outlined where it is drawn, the group with handles of its own.
  const cg = !crop && sel?.kind !== 'layer' && sel?.kind !== 'layers' ? clipGroup() : null;
  let linked: Frame[] = [];
  if (cg) {
    const ts = clipsDrag(drag) ? drag.t : clipsNudged && clipsNudged.length === cg.clips.length ? clipsNudged : cg.clips.map(transform);
    linked = cg.clips.map((c, i) => frameOf(ts[i], c.own));
    const b = groupRect(linked.map((f) => ({ rect: boundsOf(f) })));
    const f = rectFrame(b);
    const label = drag?.kind === 'clips-rotate' ? `${Math.round(drag.t[0].rotate - drag.t0[0].rotate)}°` : `${Math.round(f.w)} × ${Math.round(f.h)}`;
    outline = { f, handles: !cg.locked, edges: cg.videos, label, locked: cg.locked, kind: 'clips' };
  } else if (!crop && sel?.kind !== 'layer' && sel?.kind !== 'layers') {
    // One clip picked on the timeline (not the one selected as a whole) is outlined too.
    for (const id of page.selected ?? []) {
      const c = info(id);
      if (!c || (sel?.kind === 'clip' && sel.id === id) || !c.clip || (shownNow && !shownNow.has(id))) continue;
      if ((page.info.spans ?? []).some((x: any) => x?.id === id && x.w > 0)) linked.push(frameOf(transform(c), c.own));
    }
  }
  const m = drag?.kind === 'marquee' || drag?.kind === 'region' ? rectOf(drag.x0, drag.y0, drag.x, drag.y) : null;
  const selected = sel?.kind === 'clip' ? sel.id : sel?.kind === 'layer' ? `${sel.layer.clip} ${sel.layer.at}`
    : sel?.kind === 'layers' ? sel.layers.map((l) => `${l.clip} ${l.at}`).join(', ') : undefined;
  // The mask's handles show over the selection it belongs to, unless a crop or typing is open.
  const maskEdit = page.maskEdit && !crop && !editing && outline && maskKey(sel) === page.maskEdit.target ? page.maskEdit : null;

  return (
    <div className="stage" ref={root} data-stage="" data-selected={selected} data-editing={editing ? '' : undefined}
      data-stage-busy={lost ? '' : undefined} data-lost={lost ? '' : undefined}
      style={editing ? { pointerEvents: 'none' } : hint ? { cursor: 'crosshair' } : undefined}
      onPointerLeave={() => { setHint(null); leaveHover(); }}
      {...drop.on} onPointerDown={onDown} onPointerMove={onMove} onDoubleClick={onDoubleClick} onContextMenu={(e) => void onContextMenu(e)} onPointerUp={onUp} onPointerCancel={() => onUp()} onLostPointerCapture={() => dragRef.current && onUp()}>
      {hover && !drag ? <Outline f={hover.f} s={s} tone="hover" /> : null}
      {linked.map((f, i) => <Outline key={`k${i}`} f={f} s={s} tone="linked" />)}
      {members.map((f, i) => <Outline key={`m${i}`} f={f} s={s} tone="member" />)}
      {drafted.map((f, i) => <Outline key={`d${i}`} f={f} s={s} tone="draft" />)}
      {outline ? (
        <>
          <FrameHandles f={outline.f} s={s} edges={outline.edges} rotate kind={outline.kind ?? sel!.kind} handles={outline.handles && !editing} />
          <span className="stage-label" data-label="" style={{
            position: 'absolute', left: outline.f.cx * s, top: labelTop(outline.f, s, stage), transform: 'translateX(-50%)', height: 16,
            lineHeight: '16px', padding: '0 4px', background: BLUE, color: '#fff', font: '11px sans-serif', borderRadius: 3, whiteSpace: 'nowrap', pointerEvents: 'none',
          }}>{outline.locked ? t('timeline.trackLocked') : outline.label}</span>
        </>
      ) : null}
      {maskEdit && outline ? <MaskOverlay edit={maskEdit} f={sel?.kind === 'clip' && selClip ? frameOf(transform(selClip), selClip.own) : outline.f} s={s} /> : null}
      {drop.over ? <div className="stage-drop" data-picture-drop="" style={{ ...screen(drop.over), outline: `2px solid ${BLUE}`, pointerEvents: 'none' }} /> : null}
      {crop ? <CropOverlay c={crop} s={s} stage={stage} onRatio={cropRatio} onCancel={cropCancel} onDone={() => void cropDone()} /> : null}
      {m ? <div className={drag?.kind === 'region' ? 'stage-region' : 'stage-marquee'} data-marquee={drag?.kind === 'marquee' ? '' : undefined} style={screen(m)} /> : null}
      {flash ? <div className="stage-region" data-region-flash="" style={{ ...screen(flash.box), opacity: flash.fading ? 0 : 1, transition: 'opacity 300ms' }} /> : null}
      {hint && pageRef.current.refer && !drag ? (
        <span className="stage-region-hint" data-region-hint="" style={{ position: 'absolute', left: hint.x * s + 14, top: hint.y * s + 14, pointerEvents: 'none', whiteSpace: 'nowrap' }}>{t('stage.regionHint')}</span>
      ) : null}
      {measure ? <Measure m={measure} s={s} /> : null}
      {menu ? createPortal(
        // Presses in the menu are the menu's, not the stage's.
        <div onPointerDown={(e) => e.stopPropagation()} onPointerUp={(e) => e.stopPropagation()} onContextMenu={(e) => { e.stopPropagation(); e.preventDefault(); }}>
          <ContextMenu at={menu.at} items={menu.items} onClose={() => setMenu(null)} />
        </div>, document.body) : null}
      {pointed ? <div className="stage-point" data-point="" style={{ ...screen(pointed), outline: `1px dashed ${BLUE}`, pointerEvents: 'none' }} /> : null}
      {guides.gx !== null ? <div className="stage-guide" style={{ position: 'absolute', left: guides.gx * s, top: 0, width: 1, height: '100%' }} /> : null}
      {guides.gy !== null ? <div className="stage-guide" style={{ position: 'absolute', top: guides.gy * s, left: 0, height: 1, width: '100%' }} /> : null}
    </div>
  );
}

const MEASURE = '#f24822';

const TONES: Record<string, CSSProperties> = {
  hover: { border: `1px solid ${BLUE}` },
  member: { border: `1px solid ${BLUE}`, background: 'rgba(13, 153, 255, 0.06)' },
  linked: { border: `2px solid ${BLUE}`, background: 'rgba(13, 153, 255, 0.06)' },
  draft: { border: `1px solid ${BLUE}`, background: 'rgba(13, 153, 255, 0.1)' },
};

/** An outline of a (turned) frame in one of the stage's tones, never smaller than 8 x 8 screen px. */
function Outline({ f, s, tone }: { f: Frame; s: number; tone: keyof typeof TONES }) {
  const w = Math.max(8, f.w * s);
  const h = Math.max(8, f.h * s);
  return (
    <div className={`stage-outline stage-${tone}`} data-outline={tone} style={{
      position: 'absolute', left: f.cx * s - w / 2, top: f.cy * s - h / 2, width: w, height: h, boxSizing: 'border-box', pointerEvents: 'none',
      transform: f.r ? `rotate(${f.r}deg)` : undefined, ...TONES[tone],
    }} />
  );
}

function Measure({ m, s }: { m: { b: Rect; lines: MeasureLine[] }; s: number }) {
  return (
    <svg className="stage-measure" data-measure="" style={{ position: 'absolute', inset: 0, width: '100%', height: '100%', overflow: 'visible', pointerEvents: 'none' }}>
      <rect x={m.b.x * s} y={m.b.y * s} width={m.b.w * s} height={m.b.h * s} fill="none" stroke={MEASURE} />
      {m.lines.map((l, i) => (
        <g key={i}>
          <line x1={l.x1 * s} y1={l.y1 * s} x2={l.x2 * s} y2={l.y2 * s} stroke={MEASURE} strokeDasharray={l.dashed ? '3 3' : undefined} />
          {l.len !== undefined ? (
            <text data-length={l.len} x={((l.x1 + l.x2) / 2) * s + 3} y={((l.y1 + l.y2) / 2) * s - 3} fill={MEASURE} fontSize={11} fontFamily="sans-serif">{l.len}</text>
          ) : null}
        </g>
      ))}
    </svg>
  );
}

// The stage: the editing layer over the film's picture. A click selects the layer under the point
// (asked of the film page) or else the clip there as a whole; a selected clip is moved by its frame
// and scaled by its corners, a selected layer is moved; arrows nudge. Every gesture is shown live in
// the film page (`place`, `paint`) and becomes one `props` edit through the page's edit store when it
// ends, so film.html follows and undo restores it. Clips on locked tracks show no handles.
//
//   <Stage frames={() => preview.current} page={page} stage={{ w: 1920, h: 1080 }} />
//
// Everything runs on the page's thread; the film page answers asynchronously, and answers that come
// after a newer press are dropped (`press` counter).

import { useEffect, useRef, useState, type CSSProperties } from 'react';
import { kindOf } from '@film-doc';
import { useWords } from '../../lib/prefs';
import type { Film, Op } from '../filmops';
import type { PreviewFrames } from '../preview/frames';
import {
  CLIP_SCALE, SNAP_PX, applyOverride, boundsOf, boxValue, frameOf, held, pivoted, resizeFrame, snapRect, transformFromFrame, transformOf,
  type Frame, type Rect, type Size, type Transform,
} from './geometry';
import { Latest } from './queue';

/** A clip move begins after this many stage px; until then it is a click. */
export const CLIP_MOVE_PX = 8;
/** A layer move begins after this many screen px. */
export const LAYER_MOVE_PX = 4;
/** A marquee smaller than this (stage px, either side) is a click. */
export const MARQUEE_PX = 8;
/** Arrow nudges this close together make one edit. */
export const NUDGE_MS = 350;

export type StagePage = {
  film: Film | null;
  info: { spans?: any[] };
  edit: (ops: Op[], label: string) => Promise<string | null>;
  /** Told of the stage's selection, so that the inspector follows it. */
  select?: (ids: string[]) => void;
  selectLayer?: (layer: any | null) => void;
  layer?: { handle: number } | null;
  /** The stage's channel to the film page, lent to the inspector while the stage is shown. */
  stageAsk?: ((op: string, args?: Record<string, unknown>) => Promise<unknown>) | null;
  /** The stage's selection and pointing as other panes drive them (the layers pane), set while it is shown. */
  stageLayers?: StageLayers | null;
};

/** What other panes ask of the stage: select layers or a clip, outline a layer (null stops). */
export type StageLayers = {
  select: (refs: { clip: string; loc: string }[]) => void;
  selectClip: (id: string) => void;
  point: (ref: { clip: string; loc: string } | null) => void;
};

type ClipInfo = { id: string; track: number; index: number; clip: any; kind: string | null; locked: boolean; own: Size };
type Layer = {
  handle: number; clip: string; at: string; n?: number; kind: string; rect: Rect; frame: Frame;
  geo: { g: { t: [number, number]; s: [number, number]; r: number }; k: number; parentR: number };
};
type Selection = { kind: 'clip'; id: string } | { kind: 'layer'; layer: Layer } | null;
type Drag =
  | { kind: 'marquee'; x0: number; y0: number; x: number; y: number }
  | { kind: 'clip-move'; id: string; x0: number; y0: number; t0: Transform; moving: boolean; targets: Rect[]; t: Transform }
  | { kind: 'clip-scale'; id: string; x0: number; y0: number; t0: Transform; hx: number; hy: number; t: Transform }
  | { kind: 'layer-move'; layer: Layer; x0: number; y0: number; moving: boolean; targets: Rect[]; g: Layer['geo']['g'] };

const BLUE = '#0d99ff';
const CORNERS: [string, number, number][] = [['nw', -1, -1], ['ne', 1, -1], ['se', 1, 1], ['sw', -1, 1]];

/** Every picture clip of the film with where it sits, its kind, its track's lock and its own size. */
export function clipInfo(film: Film | null, id: string, spans: any[] | undefined, stage: Size): ClipInfo | null {
  const tracks: any[] = Array.isArray(film?.tracks) ? film!.tracks : [];
  for (let t = 0; t < tracks.length; t++) {
    const clips: any[] = Array.isArray(tracks[t]?.clips) ? tracks[t].clips : [];
    const index = clips.findIndex((c) => c?.id === id);
    if (index < 0) continue;
    const clip = clips[index];
    const kind = kindOf(clip);
    if (kind === 'sound') return null;
    const span = (spans ?? []).find((s) => s?.id === id && s.w > 0 && s.h > 0);
    const own = span ? { w: span.w, h: span.h } : { w: stage.w, h: stage.h };
    return { id, track: t, index, clip, kind, locked: !!tracks[t].locked, own };
  }
  return null;
}

const inside = (r: Rect, x: number, y: number) => x >= r.x && x <= r.x + r.w && y >= r.y && y <= r.y + r.h;
const rectOf = (x0: number, y0: number, x1: number, y1: number): Rect => ({
  x: Math.min(x0, x1), y: Math.min(y0, y1), w: Math.abs(x1 - x0), h: Math.abs(y1 - y0),
});

export function Stage({ frames, page, stage }: { frames: () => PreviewFrames | null; page: StagePage; stage: Size }) {
  const t = useWords();
  const root = useRef<HTMLDivElement>(null);
  const [sel, setSel] = useState<Selection>(null);
  const [drag, setDrag] = useState<Drag | null>(null);
  const [guides, setGuides] = useState<{ gx: number | null; gy: number | null }>({ gx: null, gy: null });
  const [nudged, setNudged] = useState<Transform | null>(null);
  const [, setWidth] = useState(0);
  const press = useRef(0);
  const dragRef = useRef<Drag | null>(null);
  const selRef = useRef<Selection>(null);
  selRef.current = sel;
  const pageRef = useRef(page);
  pageRef.current = page;
  const ask = (op: string, args: Record<string, unknown> = {}) => frames()?.stage(op, args) ?? Promise.resolve(null);
  const [places] = useState(() => new Latest<{ clip: string; box: unknown }>((v) => ask('place', v)));
  const [paints] = useState(() => new Latest<{ handle: number; g: unknown }>((v) => ask('paint', v)));
  const nudge = useRef<{ id: string; t: Transform; timer: ReturnType<typeof setTimeout> } | null>(null);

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

  // The inspector follows what the stage selects; it previews through the stage's channel.
  useEffect(() => {
    const p = pageRef.current;
    if (sel?.kind === 'clip') p.select?.([sel.id]);
    else if (sel?.kind === 'layer') p.selectLayer?.(sel.layer);
    else if (p.layer) p.selectLayer?.(null);
  }, [sel]);
  useEffect(() => {
    pageRef.current.stageAsk = ask;
    return () => { pageRef.current.stageAsk = null; };
  }, [frames]);
  const [pointed, setPointed] = useState<Rect | null>(null);
  useEffect(() => {
    let pointing = 0;
    pageRef.current.stageLayers = {
      select: (refs) => {
        const n = ++press.current;
        const first = refs[0];
        if (!first) return setSel(null);
        void ask('layer', { clip: first.clip, loc: first.loc, detail: true, any: true }).then((l) => {
          if (n === press.current && l && (l as Layer).rect) setSel({ kind: 'layer', layer: l as Layer });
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

  // A selection whose clip left the film ends.
  const selClip = sel?.kind === 'clip' ? info(sel.id) : null;
  useEffect(() => {
    if (sel?.kind === 'clip' && !selClip) setSel(null);
  }, [sel, selClip]);

  const setDragBoth = (d: Drag | null) => {
    dragRef.current = d;
    setDrag(d);
  };

  async function commitBox(id: string, tr: Transform) {
    const c = info(id);
    if (!c) return;
    await places.idle();
    const value = boxValue(tr, c.own);
    const failed = await pageRef.current.edit([{ op: 'props', edits: [{ clip: id, prop: 'box', value }] }], 'history.stepMove');
    // A refused change shows the clip in its own box again.
    if (failed) void ask('place', { clip: id, box: null });
  }

  async function commitLayer(layer: Layer, g: Layer['geo']['g']) {
    const c = info(layer.clip);
    if (!c) return;
    await paints.idle();
    const s = g.s[0] === g.s[1] ? g.s[0] : g.s;
    const list = applyOverride(c.clip.overrides, layer.at, layer.n, { t: g.t, s, r: g.r });
    const failed = await pageRef.current.edit([{ op: 'props', edits: [{ clip: layer.clip, prop: 'overrides', value: list }] }], 'history.stepMove');
    if (failed) void ask('release', { clip: layer.clip });
    const fresh = await ask('layer', { handle: layer.handle, clip: layer.clip, at: layer.at, n: layer.n, detail: true });
    if (fresh && selRef.current?.kind === 'layer' && selRef.current.layer.handle === layer.handle) setSel({ kind: 'layer', layer: fresh as Layer });
  }

  /** A click: the layer under the point, else the clip there as a whole, else nothing. */
  async function click(x: number, y: number) {
    const n = press.current;
    const from = selRef.current?.kind === 'layer' ? selRef.current.layer.handle : undefined;
    const layer = (await ask('hit', { x, y, detail: true, from })) as Layer | null;
    if (n !== press.current) return;
    if (layer && layer.rect) return setSel({ kind: 'layer', layer });
    const id = (await ask('clipAt', { x, y })) as string | null;
    if (n !== press.current) return;
    setSel(id && info(id) ? { kind: 'clip', id } : null);
  }

  function flushNudge() {
    const w = nudge.current;
    if (!w) return;
    clearTimeout(w.timer);
    nudge.current = null;
    const c = info(w.id);
    if (c) void commitBox(w.id, w.t);
    setNudged(null);
  }

  function onDown(e: React.PointerEvent) {
    if (e.button !== 0) return;
    flushNudge();
    press.current++;
    const p = point(e);
    const s = sel;
    root.current!.setPointerCapture(e.pointerId);
    if (s?.kind === 'clip' && selClip && !selClip.locked) {
      const t0 = transform(selClip);
      const handle = (e.target as HTMLElement).dataset?.handle;
      const corner = CORNERS.find(([name]) => name === handle);
      if (corner) {
        return setDragBoth({ kind: 'clip-scale', id: s.id, x0: p.x, y0: p.y, t0, hx: corner[1], hy: corner[2], t: t0 });
      }
      if (inside(boundsOf(frameOf(t0, selClip.own)), p.x, p.y)) {
        const d: Drag = { kind: 'clip-move', id: s.id, x0: p.x, y0: p.y, t0, moving: false, targets: [{ x: 0, y: 0, w: stage.w, h: stage.h }], t: t0 };
        setDragBoth(d);
        // The other clips on screen are snap targets too.
        void ask('clips').then((list) => {
          if (dragRef.current !== d || !Array.isArray(list)) return;
          d.targets.push(...list.filter((r: any) => r.visible && r.id !== s.id).map((r: any) => ({ x: r.x, y: r.y, w: r.w, h: r.h })));
        });
        return;
      }
    }
    if (s?.kind === 'layer' && inside(s.layer.rect, p.x, p.y) && !e.altKey && !e.shiftKey) {
      const c = info(s.layer.clip);
      if (c && !c.locked) {
        const d: Drag = { kind: 'layer-move', layer: s.layer, x0: p.x, y0: p.y, moving: false, targets: [], g: s.layer.geo.g };
        setDragBoth(d);
        void ask('snaps', { handle: s.layer.handle }).then((list) => {
          if (dragRef.current === d && Array.isArray(list)) d.targets.push(...list);
        });
        return;
      }
    }
    setDragBoth({ kind: 'marquee', x0: p.x, y0: p.y, x: p.x, y: p.y });
  }

  function onMove(e: React.PointerEvent) {
    const d = dragRef.current;
    if (!d) return;
    const p = point(e);
    const tol = SNAP_PX / scale();
    if (d.kind === 'marquee') return setDragBoth({ ...d, x: p.x, y: p.y });
    let dx = p.x - d.x0;
    let dy = p.y - d.y0;
    if (e.shiftKey && d.kind !== 'clip-scale') {
      if (Math.abs(dx) > Math.abs(dy)) dy = 0;
      else dx = 0;
    }
    if (d.kind === 'clip-move') {
      const c = info(d.id);
      if (!c) return;
      if (!d.moving && Math.hypot(dx, dy) < CLIP_MOVE_PX) return;
      let tr = { ...d.t0, x: d.t0.x + dx, y: d.t0.y + dy };
      let g = { gx: null as number | null, gy: null as number | null };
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
      const f0 = frameOf(d.t0, c.own);
      let f = resizeFrame(f0, d.hx, d.hy, { x: dx, y: dy }, { proportional: true, fromCentre: e.altKey });
      // Scale factors against the clip's own size are held; with the aspect kept both take one.
      const kx = held(f.w / c.own.w, CLIP_SCALE) / (f.w / c.own.w);
      const ky = held(f.h / c.own.h, CLIP_SCALE) / (f.h / c.own.h);
      const k = f.w >= f0.w ? Math.min(kx, ky) : Math.max(kx, ky);
      if (k !== 1) f = pivoted(f0, f.w * k, f.h * k, d.hx, d.hy, e.altKey);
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
      const g = { ...d.layer.geo.g, t: pageTravel(d.layer, sdx, sdy) };
      paints.push({ handle: d.layer.handle, g });
      return setDragBoth({ ...d, moving: true, g });
    }
  }

  function onUp() {
    const d = dragRef.current;
    setDragBoth(null);
    setGuides({ gx: null, gy: null });
    if (!d) return;
    if (d.kind === 'marquee') {
      const r = rectOf(d.x0, d.y0, d.x, d.y);
      if (r.w < MARQUEE_PX || r.h < MARQUEE_PX) return void click(d.x0, d.y0);
      return void marquee(r);
    }
    if (d.kind === 'clip-move' && !d.moving) return void click(d.x0, d.y0);
    if (d.kind === 'clip-move' || d.kind === 'clip-scale') {
      if (d.t !== d.t0) void commitBox(d.id, d.t);
      return;
    }
    if (d.kind === 'layer-move') {
      if (!d.moving) return void click(d.x0, d.y0);
      const layer = d.layer;
      // The new place shows at once; a failure puts the old one back.
      setSel({ kind: 'layer', layer: { ...layer, geo: { ...layer.geo, g: d.g } } });
      void commitLayer(layer, d.g);
    }
  }

  /** Clips wholly inside the marquee (within 1 px) that are on screen: one becomes the selection. */
  async function marquee(r: Rect) {
    const n = press.current;
    const list = (await ask('clips')) as any[] | null;
    if (n !== press.current) return;
    const within = (list ?? []).filter((c) => c.visible && c.x >= r.x - 1 && c.y >= r.y - 1 && c.x + c.w <= r.x + r.w + 1 && c.y + c.h <= r.y + r.h + 1);
    setSel(within.length === 1 ? { kind: 'clip', id: within[0].id } : null);
  }

  // Arrow keys move a selected clip by whole stage px; one edit 350 ms after the last press.
  useEffect(() => {
    const key = (e: KeyboardEvent) => {
      const dir = ({ ArrowLeft: [-1, 0], ArrowRight: [1, 0], ArrowUp: [0, -1], ArrowDown: [0, 1] } as Record<string, number[]>)[e.key];
      const s = selRef.current;
      if (!dir || !s || e.ctrlKey || e.metaKey || e.altKey) return;
      const target = e.target as HTMLElement | null;
      if (target?.closest?.('input, textarea, select, [contenteditable="true"], .timeline')) return;
      if (s.kind !== 'clip') return;
      const c = info(s.id);
      if (!c || c.locked) return;
      // The stage has the arrows before the timeline's own shortcuts.
      e.preventDefault();
      e.stopImmediatePropagation();
      const step = e.shiftKey ? 10 : 1;
      const w = nudge.current && nudge.current.id === s.id ? nudge.current : null;
      if (!w) flushNudge();
      const base = w ? w.t : transform(c);
      const tr = { ...base, x: Math.round(base.x) + dir[0] * step, y: Math.round(base.y) + dir[1] * step };
      if (w) clearTimeout(w.timer);
      places.push({ clip: s.id, box: boxValue(tr, c.own) });
      nudge.current = { id: s.id, t: tr, timer: setTimeout(flushNudge, NUDGE_MS) };
      setNudged(tr);
    };
    window.addEventListener('keydown', key, true);
    return () => window.removeEventListener('keydown', key, true);
  });
  // A waiting nudge is written when the selection changes.
  useEffect(() => () => flushNudge(), [sel]);
  useEffect(() => {
    const off = frames()?.onStage((e: any) => {
      if (e?.event === 'key' && e.key) window.dispatchEvent(e.key);
    });
    return off;
  }, [frames]);

  const s = scale();
  const screen = (r: Rect): CSSProperties => ({ position: 'absolute', left: r.x * s, top: r.y * s, width: r.w * s, height: r.h * s });
  let outline: { f: Frame; handles: boolean; label: string; locked: boolean } | null = null;
  if (sel?.kind === 'clip' && selClip) {
    const live = drag && (drag.kind === 'clip-move' || drag.kind === 'clip-scale') && drag.id === sel.id ? drag.t : nudged ?? transform(selClip);
    const f = frameOf(live, selClip.own);
    outline = { f, handles: !selClip.locked, label: `${Math.round(f.w)} × ${Math.round(f.h)}`, locked: selClip.locked };
  } else if (sel?.kind === 'layer') {
    const c = info(sel.layer.clip);
    const r = drag?.kind === 'layer-move' && drag.moving ? { ...sel.layer.rect, x: sel.layer.rect.x + (drag.g.t[0] - sel.layer.geo.g.t[0]) * sel.layer.geo.k, y: sel.layer.rect.y + (drag.g.t[1] - sel.layer.geo.g.t[1]) * sel.layer.geo.k } : sel.layer.rect;
    const f = { cx: r.x + r.w / 2, cy: r.y + r.h / 2, w: r.w, h: r.h, r: 0 };
    outline = { f, handles: false, label: `${Math.round(f.w)} × ${Math.round(f.h)}`, locked: !!c?.locked };
  }
  const m = drag?.kind === 'marquee' ? rectOf(drag.x0, drag.y0, drag.x, drag.y) : null;

  return (
    <div className="stage" ref={root} data-stage="" data-selected={sel?.kind === 'clip' ? sel.id : sel?.kind === 'layer' ? `${sel.layer.clip} ${sel.layer.at}` : undefined}
      onPointerDown={onDown} onPointerMove={onMove} onPointerUp={onUp} onPointerCancel={onUp} onLostPointerCapture={() => dragRef.current && onUp()}>
      {outline ? (
        <div className="stage-frame" data-frame={sel?.kind} style={{
          position: 'absolute', left: (outline.f.cx - outline.f.w / 2) * s, top: (outline.f.cy - outline.f.h / 2) * s,
          width: outline.f.w * s, height: outline.f.h * s, transform: `rotate(${outline.f.r}deg)`, border: `2px solid ${BLUE}`,
          boxSizing: 'border-box', pointerEvents: 'none',
        }}>
          {outline.handles ? CORNERS.map(([name, hx, hy]) => (
            <span key={name} className="stage-handle" data-handle={name} style={{
              position: 'absolute', left: hx < 0 ? -7 : undefined, right: hx > 0 ? -7 : undefined, top: hy < 0 ? -7 : undefined,
              bottom: hy > 0 ? -7 : undefined, width: 14, height: 14, pointerEvents: 'auto', cursor: name === 'nw' || name === 'se' ? 'nwse-resize' : 'nesw-resize',
            }} />
          )) : null}
          <span className="stage-label" data-label="">{outline.locked ? t('timeline.trackLocked') : outline.label}</span>
        </div>
      ) : null}
      {m ? <div className="stage-marquee" data-marquee="" style={screen(m)} /> : null}
      {pointed ? <div className="stage-point" data-point="" style={{ ...screen(pointed), outline: `1px dashed ${BLUE}`, pointerEvents: 'none' }} /> : null}
      {guides.gx !== null ? <div className="stage-guide" style={{ position: 'absolute', left: guides.gx * s, top: 0, width: 1, height: '100%' }} /> : null}
      {guides.gy !== null ? <div className="stage-guide" style={{ position: 'absolute', top: guides.gy * s, left: 0, height: 1, width: '100%' }} /> : null}
    </div>
  );
}

/** A layer's travel in stage px as its `t` in the page's own px: turned back by its parent's
 *  rotation, divided by the stage px per page px, each coordinate rounded to 0.1. */
export function pageTravel(l: Pick<Layer, 'geo'>, dx: number, dy: number): [number, number] {
  const a = (-l.geo.parentR * Math.PI) / 180;
  const k = l.geo.k || 1;
  const x = (dx * Math.cos(a) - dy * Math.sin(a)) / k;
  const y = (dx * Math.sin(a) + dy * Math.cos(a)) / k;
  const r1 = (v: number) => Math.round(v * 10) / 10;
  return [r1(l.geo.g.t[0] + x), r1(l.geo.g.t[1] + y)];
}

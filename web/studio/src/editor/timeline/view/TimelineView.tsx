// The timeline view: the toolbar, the ruler, the rows of blocks on a zoomable time scale, the
// playhead and the range. It runs the pointer gestures (scrub, range, select, marquee, move, trim,
// split clicks: pointer.ts) and the wheel, shows each gesture's plan live and hands the plan's
// operations to the host; it fills `commandsRef` with the commands the keyboard dispatcher calls.
//
//   <TimelineView lanes={lanes} film={film} totalMs={ms} fps={30} transport={tr} selected={ids}
//     onSelect={select} onEditOps={(ops, label) => page.edit(ops, label)} commandsRef={commands} ... />
//
// Scrolling and wheel zooming write the sheet's transform directly, once per animation frame; React
// lays the blocks out again only when the view moves by half a panel or the zoom settles.

import { startTransition, useEffect, useLayoutEffect, useMemo, useRef, useState, useSyncExternalStore, type MutableRefObject, type ReactNode } from 'react';
import { useWords } from '../../../lib/prefs';
import type { Op } from '../../filmops';
import type { Transport } from '../../player/transport';
import { closeGapAt } from '../gestures';
import { linksOf, toEditTracks, type TimelineBlock, type TimelineLane } from '../lanes';
import type { EditPlan, EditTrack } from '../model';
import { setTimelinePref, subscribeTimelinePrefs, timelinePrefs, type TimelinePrefs } from '../prefs';
import { snapTargets } from '../snap';
import { gapStands, stepLabel, type PickedGap } from '../actions';
import {
  FIT_ZOOM, ZOOM_STEP, clampZoom, pxPerMsAt, sliderOf, timecode, zoomFor, zoomOfSlider,
} from '../scale';
import { drawRuler, placePlayhead, placeScrollThumb, sheetTransform, useTheme } from './draw';
import { HEADER_PX, LAYOUT_LATE_MS, RULER_PX, prepare } from './layout';
export { RULER_PX, TOOLBAR_PX, SCROLLBAR_PX, HEADER_PX, rowHeight, timelineContentHeight } from './layout';
import type { DragPreview } from './drag';
import { markerLaneShown, placeMarkers, type Marker } from '../markers';
import type { Resource } from '../landing';
import { useDrops } from './drops';
import { usePointer } from './pointer';
import { withPending, type PendingDrop } from '../pending';
import { ContextMenu, type MenuAt, type MenuItem } from '../../../lib/ui/ContextMenu';
import { newWheel, useWheel } from './zoom';
import { MarkerLane, ScrollBar, SubtitleRow } from './Lanes';
import { PictureQueue } from '../pictures';
import { WaveColours, WaveDraws, WaveStore } from '../waves';
import { type Look } from './Blocks';
import { editCommands, type TimelineCommands } from './commands';
export type { TimelineCommands } from './commands';
import { Toolbar, nearBlocks } from './Toolbar';

export type TimelineViewProps = {
  lanes: TimelineLane[];
  film: any;
  totalMs: number;
  fps: number;
  transport: Transport;
  selected: string[];
  onSelect: (ids: string[]) => void;
  onEditOps: (ops: Op[], label: string) => Promise<string | null>;
  commandsRef: MutableRefObject<TimelineCommands | null>;
  look: Omit<Look, 'pxPerMs' | 'pictures' | 'waves' | 'words' | 'waveDraws' | 'waveColours' | 'theme'>;
  /** The film's markers (film markers show in the marker lane; all of them are snap points). */
  markers?: Marker[];
  /** The subtitle row, given its place (30 px under the rows) while subtitles are shown. */
  subtitleRow?: ReactNode;
  /** The stage the film's pictures fit into, for dropped media. */
  stage?: { w: number; h: number };
  /** Imports files dropped on the rows into the project's assets; throws with a message. */
  importFiles?: (files: File[]) => Promise<Resource[]>;
  /** Takes an item of the Saved library dropped on the rows into the project: the studio's answer;
   *  throws with a message. */
  takeSaved?: (path: string) => Promise<unknown>;
  onNotice?: (text: string) => void;
};

type Preview = DragPreview;

const secs2 = (ms: number) => (ms / 1000).toFixed(2);

export function TimelineView(p: TimelineViewProps) {
  const t = useWords();
  const root = useRef<HTMLDivElement>(null);
  const rowsEl = useRef<HTMLDivElement>(null);
  const sheet = useRef<HTMLDivElement>(null);
  const ruler = useRef<HTMLCanvasElement>(null);
  const markerSheet = useRef<HTMLDivElement>(null);
  const subtitleSheet = useRef<HTMLDivElement>(null);
  const playheadEl = useRef<HTMLDivElement>(null);
  const thumbEl = useRef<HTMLDivElement>(null);
  const [panel, setPanel] = useState({ w: 600, h: 200 });
  const rowsBox = useRef<{ left: number; top: number }>({ left: 0, top: 0 });
  const [zoom, setZoom] = useState(FIT_ZOOM);
  const [band, setBand] = useState({ x: 0, y: 0 });
  const [prefs, setPrefs] = useState<TimelinePrefs>(timelinePrefs);
  const [mode, setMode] = useState<'select' | 'split'>('select');
  const [gap, setGap] = useState<PickedGap | null>(null);
  const [target, setTarget] = useState<number | null>(null);
  const [preview, setPreviewState] = useState<Preview | null>(null);
  const previewRef = useRef<Preview | null>(null);
  const setPreview = (pv: Preview | null | ((x: Preview | null) => Preview | null)) => {
    const next = typeof pv === 'function' ? pv(previewRef.current) : pv;
    previewRef.current = next;
    setPreviewState(next);
  };
  const [marquee, setMarquee] = useState<{ x0: number; x1: number; y0: number; y1: number } | null>(null);
  const [status, setStatus] = useState<{ text: string; kind: 'error' | 'note' | 'saving' } | null>(null);
  const [splitAt, setSplitAt] = useState<{ x: number; top: number; height: number } | null>(null);
  // Speed mode: the selection it was turned on for; it ends when the selection changes.
  const [speedMode, setSpeedMode] = useState<string[] | null>(null);
  const [menu, setMenu] = useState<{ at: MenuAt; items: MenuItem[] } | null>(null);
  const scroll = useRef({ x: 0, lastUser: -Infinity, focused: false });
  const wheel = useRef(newWheel());
  const transport = p.transport;
  useSyncExternalStore(transport.subscribe, transport.snapshot);
  useEffect(() => subscribeTimelinePrefs(setPrefs), []);

  const pictures = useMemo(() => new PictureQueue(), []);
  const waves = useMemo(() => new WaveStore(), []);
  const waveDraws = useMemo(() => new WaveDraws(), []);
  const waveColours = useMemo(() => new WaveColours(), []);
  const theme = useTheme();

  // ---- Scale -----------------------------------------------------------------------------------------
  const blocksEnd = Math.max(0, ...p.lanes.flatMap((l) => l.blocks.map((b) => b.endMs)));
  // A film without clips still reports a length of a millisecond or so: it is scaled as empty.
  const empty = p.lanes.every((l) => l.blocks.length === 0);
  const L = empty ? 0 : Math.max(p.totalMs, blocksEnd);
  const pxPerMs = pxPerMsAt(panel.w, L, zoom);
  // After a zoom the blocks are laid out at the earlier zoom (and band) for a while: the new one is laid
  // out in a transition (React lays the blocks out in the background, a few milliseconds at a time, and
  // starts again when the person zooms further) while the sheet is drawn scaled by the difference. As
  // that can keep being put off, 200 ms after the last zoom it is laid out at once. Scrolling alone
  // lays the blocks of the new band out at once, as they are few.
  const [layout, setLayout] = useState({ zoom, x: band.x, y: band.y });
  const behind = layout.zoom !== zoom;
  useEffect(() => {
    if (!behind) return;
    const want = { zoom, x: band.x, y: band.y };
    startTransition(() => setLayout(want));
    const late = setTimeout(() => setLayout((l) => (l.zoom === want.zoom && l.x === want.x && l.y === want.y ? l : want)), LAYOUT_LATE_MS);
    return () => clearTimeout(late);
  }, [zoom, band.x, band.y, behind]);
  const sheetPx = pxPerMsAt(panel.w, L, layout.zoom);
  const layoutBand = behind ? { x: layout.x, y: layout.y } : band;
  const noLength = t('timeline.noLength');
  const notFound = t('timeline.mediaNotFound');
  const volumeWord = t('player.volume');
  const onVolume = useRef<(b: TimelineBlock, v: number) => void>(() => {});
  const volumeSetter = useMemo(() => (b: TimelineBlock, v: number) => onVolume.current(b, v), []);
  const look: Look = useMemo(() => ({ ...p.look, pxPerMs: sheetPx, pictures, waves, waveDraws, waveColours, theme,
    words: { noLength, mediaNotFound: notFound, volume: volumeWord }, onVolume: mode === 'select' ? volumeSetter : undefined }),
  [p.look, sheetPx, pictures, waves, waveDraws, waveColours, theme, noLength, notFound, volumeWord, mode, volumeSetter]);
  const lastScale = useRef({ L, pxPerMs });
  useLayoutEffect(() => {
    const was = lastScale.current;
    if (was.L !== L && was.L >= 1000 && L >= 1000) setZoom(zoomFor(panel.w, L, was.pxPerMs));
    lastScale.current = { L, pxPerMs };
  }, [L, pxPerMs, panel.w]);
  const extra = preview ? Math.max(1000, panel.w / 2 / pxPerMs) : 0;
  const canvasW = Math.max(panel.w, (L + extra) * pxPerMs);
  const maxScroll = Math.max(0, canvasW - panel.w);
  // A drop's pending blocks stand in the rows (a new row of their own for a new track) until the
  // studio has answered; the edit model and the snap points know nothing of them.
  const [pending, setPending] = useState<PendingDrop[]>([]);
  const shownLanes = useMemo(() => withPending(p.lanes, pending), [p.lanes, pending]);
  const { rows, height: contentH } = useMemo(() => prepare(shownLanes, panel.h), [shownLanes, panel.h]);
  const tracks = useMemo<EditTrack[]>(() => toEditTracks(p.lanes, linksOf(p.film)), [p.lanes, p.film]);
  const links = useMemo(() => linksOf(p.film), [p.film]);
  const placedMarkers = useMemo(() => placeMarkers(p.markers ?? [], p.lanes), [p.markers, p.lanes]);
  const filmMarkers = placedMarkers.filter((m) => m.marker.clip === undefined);
  const markerLane = markerLaneShown(p.markers ?? []);
  const subtitleRow = p.subtitleRow !== undefined && p.subtitleRow !== null && p.lanes.length > 0;
  const opts = { magnet: prefs.magnet, linkage: prefs.linkage, fps: p.fps };

  // ---- Measuring -------------------------------------------------------------------------------------
  useLayoutEffect(() => {
    const el = rowsEl.current;
    if (!el) return;
    const measure = () => setPanel((s) => {
      rowsBox.current = el.getBoundingClientRect();
      const w = Math.max(1, el.clientWidth - HEADER_PX);
      const h = el.clientHeight;
      return s.w === w && s.h === h ? s : { w, h };
    });
    measure();
    const ro = new ResizeObserver(measure);
    ro.observe(el);
    return () => ro.disconnect();
  }, []);

  // ---- Drawing what scrolling changes, without React ------------------------------------------------
  const frame = useRef<number | null>(null);
  const draw = () => {
    frame.current = null;
    const x = scroll.current.x;
    const w = wheel.current;
    const shift = sheetTransform(x, w.scale, w.pointPx, pxPerMs / sheetPx);
    if (sheet.current) sheet.current.style.transform = shift;
    if (markerSheet.current) markerSheet.current.style.transform = shift;
    if (subtitleSheet.current) subtitleSheet.current.style.transform = shift;
    if (ruler.current) {
      const k = pxPerMs * w.scale;
      const fromMs = w.scale === 1 ? x / pxPerMs : (x + w.pointPx) / pxPerMs - w.pointPx / k;
      drawRuler(ruler.current, { width: panel.w, fps: p.fps, fromMs, pxPerMs: k, range: transport.range });
    }
    showPlayhead(transport.playing ? transport.timeMs() : transport.playheadMs);
    if (thumbEl.current) placeScrollThumb(thumbEl.current, { panelW: panel.w, canvasW, scrollPx: x });
    const el = root.current;
    if (el) {
      el.dataset.fromMs = String(x / pxPerMs);
      el.dataset.pxPerMs = String(pxPerMs);
    }
    const bx = Math.floor(x / Math.max(1, panel.w / 2));
    if (bx !== band.x) setBand((b) => ({ ...b, x: bx }));
  };
  // The frame draws with the latest render's scale, not the one that asked for it.
  const drawRef = useRef(draw);
  drawRef.current = draw;
  const schedule = () => { if (frame.current === null) frame.current = requestAnimationFrame(() => drawRef.current()); };
  const setScroll = (x: number, byPerson = false) => {
    scroll.current.x = Math.min(maxScroll, Math.max(0, x));
    if (byPerson) scroll.current.lastUser = performance.now();
    schedule();
  };
  useLayoutEffect(() => {
    if (scroll.current.x > maxScroll) scroll.current.x = maxScroll;
    draw();
  });

  const showPlayhead = (ms: number) => {
    if (playheadEl.current) placePlayhead(playheadEl.current, { ms, pxPerMs, scrollPx: scroll.current.x, panelW: panel.w, headerPx: HEADER_PX, scaled: wheel.current.scale !== 1 });
  };

  // ---- Following the playhead ----------------------------------------------------------------------
  useEffect(() => {
    if (transport.playing || gesture.current?.kind === 'scrub') return;
    const x = transport.playheadMs * pxPerMs - scroll.current.x;
    if (x > panel.w) setScroll(transport.playheadMs * pxPerMs - panel.w * 0.1);
    else if (x < 0) setScroll(transport.playheadMs * pxPerMs - panel.w * 0.9);
    schedule();
  }, [transport.playheadMs]);
  useEffect(() => {
    if (!transport.playing) return;
    let raf = 0;
    const follow = () => {
      const ms = transport.timeMs();
      const x = ms * pxPerMs - scroll.current.x;
      const idle = performance.now() - scroll.current.lastUser > 1500;
      if (idle && (x < 24 || x > panel.w - 24)) setScroll(ms * pxPerMs - panel.w * 0.1);
      showPlayhead(ms);
      raf = requestAnimationFrame(follow);
    };
    raf = requestAnimationFrame(follow);
    return () => cancelAnimationFrame(raf);
  }, [transport.playing, pxPerMs, panel.w]);

  // ---- Zoom --------------------------------------------------------------------------------------------
  // The zoom last set, which a wheel frame can see before React has drawn it.
  const zoomNow = useRef(zoom);
  zoomNow.current = zoom;
  const zoomTo = (z: number, pointPx: number) => {
    const next = clampZoom(z, L);
    const atMs = (scroll.current.x + pointPx) / pxPerMsAt(panel.w, L, zoomNow.current);
    zoomNow.current = next;
    const nextPx = pxPerMsAt(panel.w, L, next);
    scroll.current.x = Math.max(0, atMs * nextPx - pointPx);
    setZoom(next);
    // The band of what is near moves in the same render, so the blocks are laid out once.
    const bx = Math.floor(scroll.current.x / Math.max(1, panel.w / 2));
    if (bx !== band.x) setBand((b) => ({ ...b, x: bx }));
  };
  const aroundPlayhead = () => {
    const x = transport.playheadMs * pxPerMs - scroll.current.x;
    return x >= 0 && x <= panel.w ? x : panel.w / 2;
  };
  const settleWheel = () => {
    const w = wheel.current;
    if (w.settle) clearTimeout(w.settle);
    w.settle = null;
    if (w.scale === 1) return;
    const s = w.scale;
    w.scale = 1;
    zoomTo(zoomNow.current * s, w.pointPx);
  };
  useWheel(() => rowsEl.current?.parentElement ?? null, wheel, () => ({
    zoom: zoomNow.current, lengthMs: L, panelW: panel.w, rowsLeft: rowsBox.current.left, draw, settle: settleWheel,
    scrollBy: (dx) => setScroll(scroll.current.x + dx, true),
  }));

  const say = (text: string, kind: 'error' | 'note' = 'note') => setStatus({ text, kind });

  const commit = async (plan: EditPlan | null | undefined, label: string, keep = false): Promise<boolean> => {
    if (!plan || plan.ops.length === 0) { setPreview(null); return false; }
    setStatus({ text: t('editor.saving'), kind: 'saving' });
    const err = await p.onEditOps(plan.ops, label);
    if (err) {
      setStatus({ text: err, kind: 'error' });
      setPreview(null);
      return false;
    }
    if (plan.shortMs > 1) say(t('timeline.rippleShort').replace('{s}', secs2(plan.shortMs)));
    else setStatus(null);
    if (!keep) setPreview(null);
    return true;
  };

  // A landed preview ends when the film the host passes was laid out again.
  useEffect(() => { if (previewRef.current?.landed) setPreview(null); }, [p.lanes]);
  useEffect(() => { if (gap && (p.selected.length > 0 || !gapStands(tracks, gap))) setGap(null); }, [p.selected, tracks]);
  useEffect(() => {
    if (speedMode && (speedMode.length !== p.selected.length || speedMode.some((id) => !p.selected.includes(id)))) setSpeedMode(null);
  }, [p.selected]);

  // ---- Pointer -----------------------------------------------------------------------------------------
  const { gesture, msAt, blockOfClip, onMarkerLaneDown, onRulerDown, onRowsDown, onBlockMenu, onMove, onUp } = usePointer({
    p, rowsEl, rows, tracks, links, placedMarkers, opts, prefs, mode, pxPerMs, sheetPx, canvasW, L, scroll, setScroll, settleWheel,
    showPlayhead, previewRef, setPreview, setMarquee, setGap, setTarget, splitAt, setSplitAt, speedMode, setSpeedMode, setMenu,
    commit, say, words: t,
  });

  // ---- Commands ----------------------------------------------------------------------------------------
  p.commandsRef.current = {
    ...editCommands({ lanes: p.lanes, tracks, links, selected: p.selected, playheadMs: transport.playheadMs, target, opts,
      gapPicked: gap !== null, closeGap: () => closeGap(), blockOfClip, commit, say: (x) => say(x), onSelect: p.onSelect, words: t }),
    zoomFit: () => { scroll.current.x = 0; setZoom(FIT_ZOOM); },
    zoomIn: () => zoomTo(zoom * ZOOM_STEP, aroundPlayhead()),
    zoomOut: () => zoomTo(zoom / ZOOM_STEP, aroundPlayhead()),
    zoomReset: () => zoomTo(FIT_ZOOM, aroundPlayhead()),
    toggleSnap: () => toggle('snap'),
    toggleMagnet: () => toggle('magnet'),
    toggleLinkage: () => toggle('linkage'),
    setMode: (m) => { setMode(m); setSplitAt(null); },
    escape: () => {
      const had = p.selected.length > 0 || gap !== null || gesture.current !== null || speedMode !== null;
      setSpeedMode(null);
      if (gesture.current) { gesture.current = null; setPreview(null); setMarquee(null); }
      p.onSelect([]);
      setGap(null);
      return had;
    },
    closeGap: () => closeGap(),
    focused: () => scroll.current.focused,
    target: () => target,
  };
  onVolume.current = (b, v) => {
    const value = v === 1 ? null : Math.round(v * 10000) / 10000;
    void commit({ ops: [{ op: 'props', edits: [{ clip: b.clipId, prop: 'volume', value }] }], placed: {}, shortMs: 0 }, stepLabel('history.stepEdit', [b.clipId!]));
  };
  function closeGap() {
    if (!gap) return;
    const g = gap;
    setGap(null);
    void commit(closeGapAt(tracks, g.doc, g, opts), 'history.stepCloseGap');
  }
  const toggle = (name: keyof TimelinePrefs) => {
    const on = !timelinePrefs()[name];
    setTimelinePref(name, on);
    p.onNotice?.(`${t(`timeline.${name}`)} · ${t(on ? 'timeline.on' : 'timeline.off')}`);
  };

  // The timeline holds the focus while the last press was inside it.
  useEffect(() => {
    const down = (e: PointerEvent) => {
      const at = e.target as HTMLElement;
      scroll.current.focused = Boolean(root.current?.contains(at));
      // A press outside the rows ends speed mode unless it is in the block menu (the rows' own
      // press handler decides for presses on them).
      if (!rowsEl.current?.contains(at) && !at.closest?.('.context-menu')) setSpeedMode(null);
    };
    window.addEventListener('pointerdown', down, true);
    return () => window.removeEventListener('pointerdown', down, true);
  }, []);

  const drops = useDrops({
    rows, lanes: shownLanes, tracks, film: p.film, stage: p.stage ?? { w: 1920, h: 1080 }, pxPerMs, sheetPx, opts, snap: prefs.snap,
    msAt, yAt: (y) => y - rowsEl.current!.getBoundingClientRect().top + rowsEl.current!.scrollTop,
    targets: () => snapTargets(p.lanes, { playheadMs: transport.playheadMs, markers: placedMarkers.map((m) => m.ms), snap: prefs.snap }),
    commit: (plan, label) => commit(plan, label), saying: (text, kind = 'note') => setStatus(text === null ? null : { text, kind }),
    importFiles: p.importFiles, takeSaved: p.takeSaved, words: t,
    pend: (blocks) => {
      if (blocks.length === 0) return () => {};
      setPending((ps) => [...ps, ...blocks]);
      return () => setPending((ps) => ps.filter((x) => !blocks.includes(x)));
    },
  });

  // ---- Layout of what is near ------------------------------------------------------------------------
  // At the zoom and band the blocks are laid out at: a render for a new zoom that has not been laid
  // out yet leaves the blocks as they are.
  const half = Math.max(1, panel.w / 2);
  const nearFrom = layoutBand.x * half - panel.w;
  const nearTo = layoutBand.x * half + half + 2 * panel.w;
  const vHalf = Math.max(1, panel.h / 2);
  const rowFrom = panel.h > 0 ? layoutBand.y * vHalf - vHalf : -Infinity;
  const rowTo = panel.h > 0 ? (layoutBand.y + 1) * vHalf + panel.h + vHalf : Infinity;
  const speedSet = useMemo(() => (speedMode ? new Set(speedMode) : null), [speedMode]);
  const dragging = gesture.current !== null;
  const blockEls = useMemo(() => nearBlocks(rows, { preview, dragging, selected: new Set(p.selected), pxPerMs: sheetPx, look,
    x: [nearFrom, nearTo], y: [rowFrom, rowTo], speedMode: speedSet }),
  [rows, preview, dragging, p.selected, sheetPx, look, nearFrom, nearTo, rowFrom, rowTo, speedSet]);

  const range = transport.range;
  const rangeLabel = range ? `${timecode(range.startMs, p.fps, false)} – ${timecode(range.endMs, p.fps, false)} · ${((range.endMs - range.startMs) / 1000).toFixed(1)} s` : '';

  return (
    <section className="timeline" aria-label={t('editor.timeline')} data-timeline="" ref={root} data-zoom={zoom}>
      <Toolbar mode={mode} prefs={prefs} status={status} tip={preview?.tip ?? ''} zoom={zoom} slider={panel.w > 420 ? sliderOf(zoom, L) : null}
        onMode={() => setMode(mode === 'split' ? 'select' : 'split')} onToggle={toggle} onDismiss={() => setStatus(null)}
        onZoom={(how) => {
          if (how === 'in') zoomTo(zoom * ZOOM_STEP, aroundPlayhead());
          else if (how === 'out') zoomTo(zoom / ZOOM_STEP, aroundPlayhead());
          else if (how === 'fit') { scroll.current.x = 0; setZoom(FIT_ZOOM); }
          else zoomTo(zoomOfSlider(how, L), aroundPlayhead());
        }} />
      <div className="timeline-body" onPointerMove={onMove} onPointerUp={(e) => onUp(e)} onPointerCancel={(e) => onUp(e, true)}
        onPointerEnter={() => { if (rowsEl.current) rowsBox.current = rowsEl.current.getBoundingClientRect(); }}
        onPointerLeave={() => splitAt && setSplitAt(null)}>
        <div className="timeline-ruler-row" style={{ paddingLeft: HEADER_PX }}>
          <canvas ref={ruler} className="timeline-ruler" role="slider" tabIndex={0} aria-label={t('editor.timeline')}
            aria-valuemin={0} aria-valuemax={Math.round(L)} aria-valuenow={Math.round(transport.playheadMs)}
            aria-valuetext={`${timecode(transport.playheadMs, p.fps)} / ${timecode(L, p.fps)}`}
            style={{ width: panel.w, height: RULER_PX }} onPointerDown={onRulerDown}
            onKeyDown={(e) => {
              const n = Math.max(1, Math.round(p.fps));
              if (e.key === 'ArrowLeft' || e.key === 'ArrowRight') { e.preventDefault(); e.stopPropagation(); transport.step((e.key === 'ArrowLeft' ? -1 : 1) * (e.shiftKey ? n : 1)); }
              else if (e.key === 'Home') { e.preventDefault(); e.stopPropagation(); transport.seekPaused(0); }
              else if (e.key === 'End') { e.preventDefault(); e.stopPropagation(); transport.seekPaused(L); }
            }} />
          {range ? (
            <div className="timeline-range-label" draggable title={t('timeline.rangeTitle')}
              style={{ left: HEADER_PX + Math.max(0, range.startMs * pxPerMs - scroll.current.x) }}
              onDragStart={(e) => e.dataTransfer.setData('application/x-frindlewick-ref', JSON.stringify({ type: 'range', start: range.startMs / 1000, end: range.endMs / 1000 }))}>
              {rangeLabel}
            </div>
          ) : null}
        </div>
        {markerLane ? <MarkerLane markers={filmMarkers} pxPerMs={sheetPx} sheetRef={markerSheet} onPress={onMarkerLaneDown} word={t('timeline.marker')} /> : null}
        {subtitleRow ? <SubtitleRow width={(canvasW * sheetPx) / pxPerMs} sheetRef={subtitleSheet} onPress={onMarkerLaneDown}>{p.subtitleRow}</SubtitleRow> : null}
        <div className="timeline-rows" ref={rowsEl} onPointerDown={onRowsDown} onContextMenu={onBlockMenu}
          onDragOver={drops.onDragOver} onDragLeave={drops.onDragLeave} onDrop={(e) => { void drops.onDrop(e); }}
          onScroll={(e) => {
            const y = Math.floor((e.currentTarget.scrollTop) / vHalf);
            if (y !== band.y) setBand((b) => ({ ...b, y }));
          }}>
          <div className="timeline-content" style={{ height: Math.max(contentH, panel.h) }}>
            {rows.map((r) => (
              <div key={r.lane.lane} className={`timeline-head${r.lane.locked ? ' locked' : ''}`} style={{ top: r.top, height: r.height }} data-head={r.lane.lane}>
                {r.lane.badge}
              </div>
            ))}
            <div className="timeline-lanes" style={{ left: HEADER_PX }}>
              <div className="timeline-sheet" ref={sheet} style={{ width: (canvasW * sheetPx) / pxPerMs }}>
                {rows.map((r) => (
                  <div key={r.lane.lane} className={`timeline-row${r.lane.hidden ? ' hidden' : ''}${r.lane.locked ? ' locked' : ''}`}
                    data-lane={r.lane.lane} style={{ top: r.top, height: r.height }} />
                ))}
                {range ? <div className="timeline-range" style={{ left: range.startMs * sheetPx, width: (range.endMs - range.startMs) * sheetPx }} /> : null}
                {gap ? (() => {
                  const r = rows.find((x) => x.lane.docIndex === gap.doc);
                  return r ? <div className="timeline-gap" data-gap="" style={{ left: gap.startMs * sheetPx, width: (gap.endMs - gap.startMs) * sheetPx, top: r.top, height: r.height }} /> : null;
                })() : null}
                {blockEls}
                {marquee ? (
                  <div className="timeline-marquee" style={{ left: Math.min(marquee.x0, marquee.x1), width: Math.abs(marquee.x1 - marquee.x0), top: Math.min(marquee.y0, marquee.y1), height: Math.abs(marquee.y1 - marquee.y0) }} />
                ) : null}
                {drops.overlay}
                {splitAt ? <div className="timeline-split-line" style={{ left: splitAt.x, top: splitAt.top, height: splitAt.height }} /> : null}
              </div>
            </div>
          </div>
        </div>
        <div className="timeline-playhead" ref={playheadEl} aria-hidden="true" />
        <ScrollBar thumbRef={thumbEl} scrollPx={() => scroll.current.x} perPx={canvasW / panel.w} onScroll={(x) => setScroll(x, true)} />
      </div>
      {menu ? <ContextMenu at={menu.at} items={menu.items} onClose={() => setMenu(null)} label={t('timeline.blockMenu')} /> : null}
    </section>
  );
}


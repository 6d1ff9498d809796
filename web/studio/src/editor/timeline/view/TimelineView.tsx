// The timeline view: the toolbar, the ruler, the rows of blocks on a zoomable time scale, the
// playhead and the range. It runs the pointer gestures (scrub, range, select, marquee, move, trim,
// split clicks: pointer.ts) and the wheel, shows each gesture's plan live and hands the plan's
// operations to the host; it fills `commandsRef` with the commands the keyboard dispatcher calls.
//
//   <TimelineView lanes={lanes} film={film} totalMs={ms} fps={30} transport={tr} selected={ids}
//     onSelect={select} onEditOps={(ops, label) => page.edit(ops, label)} commandsRef={commands} ... />
//
// Scrolling and wheel zooming write the sheet's transform directly, once per animation frame
// (sheetDraw.ts); React lays the blocks out again only when the view moves by half a panel or the
// zoom settles (scaleState.ts).

import { useEffect, useMemo, useRef, useState, useSyncExternalStore } from 'react';
import { useWords } from '../../../lib/prefs';
import { clipFade, kindOf } from '@film-doc';
import { closeGapAt, closeTrackGaps } from '../gestures';
import type { TimelineBlock } from '../lanes';
import { mainTrackOf, snapToFrame } from '../model';
import { detectTransitions, factsOf } from '../transitions';
import type { Attributes } from '../clipactions';
import type { ClipboardEntry } from '../paste';
import { clipTools, replaceCandidates } from './clipTools';
import { TransitionMarks } from './fades';
import { replaceItems } from './menu';
import { editorKeys } from '../../shortcuts/keys';
import type { ActionId } from '../../shortcuts/keymap';
import { AttributesDialog } from './AttributesDialog';
import { setTimelinePref, subscribeTimelinePrefs, timelinePrefs, type TimelinePrefs } from '../prefs';
import { snapTargets } from '../snap';
import { propStepLabel } from '../../page/steps';
import { sliderOf } from '../scale';
import { HEADER_PX, nearBounds, type Prepared } from './layout';
import { ClipMarks, useTrackTools } from './trackTools';
import { markerLaneShown, type PlacedMarker } from '../markers';
import { useDrops } from './drops';
import { usePointer } from './pointer';
import { ContextMenu } from '../../../lib/ui/ContextMenu';
import { detachable as detachableBlock } from '../clipactions';
import { newWheel, useZoom } from './zoom';
import { MarkerLane, RulerRow, ScrollBar, SubtitleRow } from './Lanes';
import { TrackHead } from './TrackHead';
import { flagEdit } from './trackEdits';
import { EditHistory } from './EditHistory';
import { MarkerCard } from './markerTools';
import { flagPress, markerCommands } from './markerCommands';
import { timelineCommands, type CommandContext } from './commands';
export type { TimelineCommands } from './commands';
import type { TimelineViewProps } from './props';
export type { BlockMenuAsk, TimelineViewProps } from './props';
import { Toolbar, nearBlocks } from './Toolbar';
import { Rows } from './Rows';
import { usePanel, useScale } from './scaleState';
import { useFollowPlayhead, useSheetDrawing, type ScrollState } from './sheetDraw';
import { useEditStatus, usePreview } from './status';
import { useAfterRelayout, useFilmRows, useLook, useOverlays, usePressesAround, useViewState } from './viewHooks';
import { viewMenus } from './viewMenus';
import { replacing } from './replacing';
import { cardPlace, pasteDoc, volumeValue } from './viewSteps';

export function TimelineView(p: TimelineViewProps) {
  const t = useWords();
  const root = useRef<HTMLDivElement>(null);
  const rowsEl = useRef<HTMLDivElement>(null);
  const refs = {
    root, sheet: useRef<HTMLDivElement>(null), ruler: useRef<HTMLCanvasElement>(null), markerSheet: useRef<HTMLDivElement>(null),
    subtitleSheet: useRef<HTMLDivElement>(null), playhead: useRef<HTMLDivElement>(null), thumb: useRef<HTMLDivElement>(null),
  };
  const [panel, rowsBox] = usePanel(rowsEl);
  const [prefs, setPrefs] = useState<TimelinePrefs>(timelinePrefs);
  const [preview, previewRef, setPreview] = usePreview();
  const scroll = useRef<ScrollState>({ x: 0, lastUser: -Infinity, focused: false });
  const wheel = useRef(newWheel());
  const transport = p.transport;
  useSyncExternalStore(transport.subscribe, transport.snapshot);
  useEffect(() => subscribeTimelinePrefs(setPrefs), []);

  const scale = useScale(p.lanes, p.totalMs, panel, preview !== null);
  const { zoom, band, setBand, L, pxPerMs, sheetPx, canvasW } = scale;
  const rowsNow = useRef<Prepared[]>([]);
  const filmNow = useRef(p.film);
  filmNow.current = p.film;
  const { renaming, setRenaming, menu, setMenu, card, setCard, historyAt, setHistoryAt, flagDrag, setFlagDrag, askGroups, setAskGroups } = useOverlays();
  const trackTools = useTrackTools({ lanes: p.lanes, rows: rowsNow, rowsEl, heights: p.trackHeights, onHeights: p.onTrackHeights, onHeard: p.onHeard,
    onEditOps: p.onEditOps, setMenu, setRenaming, canRename: Boolean(p.onRenameTrack), words: t });
  const { shownLanes, rows, heldTops, contentH, tracks, links, placedMarkers, pend } = useFilmRows(p, panel.h, trackTools.sized, preview);
  rowsNow.current = rows;
  const { mode, setMode, gap, setGap, target, setTarget, marquee, setMarquee, marking, setMarking, splitAt, setSplitAt, speedMode, setSpeedMode } =
    useViewState(p.selected, tracks);
  const filmMarkers = placedMarkers.filter((m) => m.marker.clip === undefined);
  const markerLane = markerLaneShown(p.markers ?? []);
  const subtitleRow = p.subtitleRow !== undefined && p.subtitleRow !== null && p.lanes.length > 0 && (p.subtitles?.shown ?? true);
  const opts = { magnet: prefs.magnet, linkage: prefs.linkage, fps: p.fps };
  const onVolume = useRef<(b: TimelineBlock, v: number) => void>(() => {});
  const fadeRef = useRef({ select: (_b: TimelineBlock) => {}, set: (_b: TimelineBlock, _e: 'in' | 'out', _ms: number, _alone: boolean) => {} });
  const look = useLook(p, sheetPx, mode, onVolume, fadeRef);
  const facts = useMemo(() => factsOf(p.film, clipFade, (c) => kindOf(c) !== 'sound'), [p.film]);
  const transitions = useMemo(() => detectTransitions(tracks, facts), [tracks, facts]);
  const fades = useMemo(() => new Map([...facts].map(([id, f]) => [id, f.fadeMs] as [string, [number, number]])), [facts]);
  const [picked, setPicked] = useState<string | null>(null);
  const clipboard = useRef<ClipboardEntry[]>([]);
  const normalizing = useRef(false);
  const attributes = useRef<Attributes | null>(null);
  useEffect(() => { if (picked && !transitions.some((x) => x.key === picked)) setPicked(null); }, [transitions]);

  const drawing = useSheetDrawing({ refs, scroll, wheel, transport, fps: p.fps, panel, scale });
  const { setScroll, showPlayhead } = drawing;
  const zooming = useZoom({ scale, panel, scroll, wheel, transport, rowsEl, rowsBox, drawing });
  const { status, setStatus, say, commit } = useEditStatus(p.onEditOps, setPreview, t);

  // A landed preview ends when the film the host passes was laid out again.
  useEffect(() => { if (previewRef.current?.landed) setPreview(null); }, [p.lanes]);

  const { gesture, msAt, blockOfClip, onMarkerLaneDown, onRulerDown, onRowsDown, onBlockMenu, onMove, onUp } = usePointer({
    p, rowsEl, rows, tracks, links, placedMarkers, opts, prefs, mode, pxPerMs, sheetPx, canvasW, L, scroll, setScroll,
    settleWheel: zooming.settleWheel, showPlayhead, previewRef, setPreview, setMarquee, setMarking, setGap, setTarget, splitAt, setSplitAt,
    speedMode, setSpeedMode, setMenu, commit, say, words: t, blockMenu: (o) => menus.block(o),
    rowMenu: (r, atMs, at) => menus.row(r, atMs, at),
  });
  useFollowPlayhead({ transport, pxPerMs, panel, scroll, drawing, scrubbing: () => gesture.current?.kind === 'scrub' });

  // Switched from the keyboard, a switch says what it now does; its button's hint says it already.
  const toggle = (name: keyof TimelinePrefs, byKey = true) => {
    const on = !timelinePrefs()[name];
    setTimelinePref(name, on);
    if (byKey) p.onNotice?.(`${t(`timeline.${name}`)} · ${t(`timeline.explain.${name}${on ? 'On' : 'Off'}`)}`);
    // The magnet switched on closes every gap of the main track.
    if (name === 'magnet' && on) void commit(closeTrackGaps(tracks, mainTrackOf(tracks), { ...opts, magnet: true }), 'history.stepCloseUp');
  };
  const tools = clipTools({ film: p.film, lanes: p.lanes, tracks, facts, selected: p.selected, playheadMs: transport.playheadMs, opts,
    blockOfClip: (id) => blockOfClip(id), commit, say, words: t, clipboard, attributes,
    askGroups: (groups, paste) => setAskGroups({ groups, paste }), freezeFrame: p.freezeFrame, loudness: p.loudness,
    projectId: p.projectId, bringClip: p.bringClip });
  fadeRef.current = {
    select: (b) => { if (b.clipId && !p.selected.includes(b.clipId)) p.onSelect([b.clipId]); },
    set: tools.setFade,
  };
  const pickedTransition = transitions.find((x) => x.key === picked) ?? null;
  useEffect(() => {
    const tr = pickedTransition;
    p.onTransition?.(tr ? { key: tr.key, kind: tr.kind, lengthMs: tr.endMs - tr.startMs,
      resize: (ms) => tools.resizeTransition(tr, ms), remove: () => { setPicked(null); tools.removeTransition(tr); } } : null);
  });
  const { latest: latestContext, afterRelayout } = useAfterRelayout(p.lanes);
  const closeGap = () => {
    if (!gap) return;
    const g = gap;
    setGap(null);
    void commit(closeGapAt(tracks, g.doc, g, opts), 'history.stepCloseGap');
  };
  // Escape ends speed mode and any gesture and drops the selection and the gap: true when there was any.
  const escape = () => {
    const had = p.selected.length > 0 || gap !== null || gesture.current !== null || speedMode !== null;
    setSpeedMode(null);
    if (gesture.current) { gesture.current = null; setPreview(null); setMarquee(null); setMarking(null); }
    p.onSelect([]);
    setGap(null);
    setPicked(null);
    return had || picked !== null;
  };
  const context: CommandContext = { lanes: p.lanes, tracks, links, selected: p.selected, playheadMs: transport.playheadMs, target, opts,
    gapPicked: gap !== null, closeGap, blockOfClip, commit, say: (x) => say(x), onSelect: p.onSelect, words: t, later: afterRelayout };
  latestContext.current = context;
  p.commandsRef.current = timelineCommands(context,
    { zoom: zooming.step, toggle, setMode: (m) => { setMode(m); setSplitAt(null); }, escape, focused: () => scroll.current.focused, target: () => target });
  const base = p.commandsRef.current;
  p.commandsRef.current = {
    ...base,
    remove: (ripple) => {
      if (p.selected.length === 0 && pickedTransition) { setPicked(null); tools.removeTransition(pickedTransition); return; }
      base.remove(ripple);
    },
    copy: tools.copy,
    cut: () => { tools.copy(); base.remove(false); },
    paste: () => tools.paste(pasteDoc(p.selected, rows, target), transport.playheadMs, target !== null),
    duplicate: tools.duplicate,
    copyAttrs: tools.copyAttrs,
    pasteAttrs: tools.pasteAttrs,
    link: tools.link,
    unlink: tools.unlink,
    detachAudio: () => {
      const b = p.selected.map((id) => blockOfClip(id)).find((x): x is TimelineBlock => Boolean(x) && detachableBlock(x!));
      if (b) tools.detach(b);
    },
  };
  const markerTools = markerCommands({ markers: p.markers ?? [], placed: placedMarkers,
    selectedBlocks: p.selected.map((id) => blockOfClip(id)).filter((b): b is TimelineBlock => Boolean(b)),
    playheadMs: transport.playheadMs, fps: p.fps, write: p.onMarkers, say: (x) => p.onNotice?.(x), words: t,
    seek: (ms) => transport.seekPaused(ms), openCard: (id, focusName) => openCard(id, focusName) });
  p.commandsRef.current.addMarker = () => markerTools.add();
  p.commandsRef.current.replaceItems = (clipId) => {
    const b = blockOfClip(clipId);
    if (!b?.clipId || !p.replaceFiles) return [];
    return replaceItems(replaceCandidates(p.film, clipId, p.replaceFiles()), Boolean(p.pickReplacement), (r) => { void replace(b, r); }, t);
  };
  p.commandsRef.current.stepMarker = markerTools.step;
  const openCard = (id: string, focusName: boolean) => {
    const flag = root.current?.querySelector(`[data-marker="${CSS.escape(id)}"]`)?.getBoundingClientRect();
    const box = root.current?.querySelector('.timeline-rows')?.getBoundingClientRect();
    const pm = placedMarkers.find((m) => m.marker.id === id);
    setCard({ id, ...cardPlace(flag, box, { headerPx: HEADER_PX, ms: pm?.ms, pxPerMs, scrollX: scroll.current.x }), focusName });
  };
  const cardMarker = card ? placedMarkers.find((m) => m.marker.id === card.id) : undefined;
  // A press on a flag takes the playhead to its marker; a drag then moves the marker.
  const flagDown = (e: React.PointerEvent, m: PlacedMarker) => { transport.seekPaused(m.ms); flagPress(e, {
    msAt: (x) => msAt(x), onDrag: (ms) => setFlagDrag(ms === null ? null : { id: m.marker.id, ms: snapToFrame(Math.max(0, ms), p.fps) }),
    onDrop: (ms) => markerTools.move(m.marker.id, ms),
    onClick: () => openCard(m.marker.id, false),
  }); };
  const { replace, relink } = replacing({ p, filmNow: () => filmNow.current, commit, say, words: t, relinkTo: tools.relink });
  const menus = viewMenus({ p, tracks, opts, words: t, msAt, setMenu, commit, tools, markerTools, clipboard, normalizing,
    missing: (b) => look.missing(b), speedMode, setSpeedMode, setGap, setPicked, replace, relink });
  onVolume.current = (b, v) => {
    const value = volumeValue(v);
    const edits = [{ clip: b.clipId!, prop: 'volume', value }];
    void commit({ ops: [{ op: 'props', edits }], placed: {}, shortMs: 0 }, propStepLabel(edits));
  };

  usePressesAround(root, rowsEl, scroll, () => setSpeedMode(null));

  const drops = useDrops({
    rows, lanes: shownLanes, tracks, film: p.film, stage: p.stage ?? { w: 1920, h: 1080 }, pxPerMs, sheetPx, opts, snap: prefs.snap,
    msAt, yAt: (y) => y - rowsEl.current!.getBoundingClientRect().top + rowsEl.current!.scrollTop,
    targets: () => snapTargets(p.lanes, { playheadMs: transport.playheadMs, markers: placedMarkers.map((m) => m.ms), snap: prefs.snap }),
    commit: (plan, label) => commit(plan, label), saying: (text, kind = 'note') => setStatus(text === null ? null : { text, kind }),
    importFiles: p.importFiles, takeSaved: p.takeSaved, words: t, pend,
  });

  // The blocks near the view, at the zoom and band they are laid out at: a render for a new zoom that
  // has not been laid out yet leaves the blocks as they are.
  const near = nearBounds(scale.layoutBand, panel);
  const speedSet = useMemo(() => (speedMode ? new Set(speedMode) : null), [speedMode]);
  const dragging = gesture.current !== null;
  const shownFades = mode === 'select' ? fades : null;
  const blockEls = useMemo(() => nearBlocks(rows, { preview, dragging, selected: new Set(p.selected), pxPerMs: sheetPx, look,
    x: near.x, y: near.y, speedMode: speedSet, fades: shownFades, heldTops }),
  [rows, heldTops, preview, dragging, p.selected, sheetPx, look, near.x[0], near.x[1], near.y[0], near.y[1], speedSet, shownFades]);
  const vHalf = Math.max(1, panel.h / 2);

  return (
    <section className="timeline" aria-label={t('editor.timeline')} data-timeline="" ref={root} data-zoom={zoom}>
      <Toolbar mode={mode} prefs={prefs} status={status} tip={preview?.tip ?? ''} zoom={zoom} slider={panel.w > 420 ? sliderOf(zoom, L) : null}
        onMode={() => setMode(mode === 'split' ? 'select' : 'split')} onToggle={(n) => toggle(n, false)} onDismiss={() => setStatus(null)}
        onZoom={zooming.step} onHistory={p.history ? (r) => setHistoryAt(r) : undefined} onAddMarker={p.onMarkers ? () => markerTools.add() : undefined}
        onModeList={(r) => setMenu({ at: { x: r.left, y: r.bottom + 2 }, items: (['select', 'split'] as const).map((m) => ({
          label: t(m === 'split' ? 'timeline.modeSplit' : 'timeline.modeSelect'), checked: mode === m, shortcut: editorKeys().hint(`${m}-mode`),
          onSelect: () => { setMode(m); setSplitAt(null); } })) })}
        onSplit={() => p.commandsRef.current?.split()} keyHint={(a) => editorKeys().hint(a as ActionId)}
        undo={p.history?.undo && p.history.redo ? { canUndo: p.history.canUndo?.() ?? true, canRedo: p.history.canRedo?.() ?? true, undo: p.history.undo, redo: p.history.redo } : undefined}
        subtitles={p.subtitles} />
      <div className="timeline-body" onPointerMove={onMove} onPointerUp={(e) => onUp(e)} onPointerCancel={(e) => onUp(e, true)}
        onPointerEnter={() => { if (rowsEl.current) rowsBox.current = rowsEl.current.getBoundingClientRect(); }}
        onPointerLeave={() => splitAt && setSplitAt(null)}>
        <RulerRow rulerRef={refs.ruler} transport={transport} lengthMs={L} fps={p.fps} panelW={panel.w} pxPerMs={pxPerMs}
          scrollPx={scroll.current.x} onPress={onRulerDown} onMenu={menus.ruler} words={t} refers={Boolean(p.onReferRuler)} marking={marking} />
        {markerLane ? <MarkerLane markers={filmMarkers} pxPerMs={sheetPx} sheetRef={refs.markerSheet} onPress={onMarkerLaneDown} onMenu={menus.ruler} word={t('timeline.marker')}
          onFlagDown={flagDown} onFlagMenu={(_, m) => openCard(m.marker.id, true)} drag={flagDrag} /> : null}
        {subtitleRow ? <SubtitleRow width={(canvasW * sheetPx) / pxPerMs} sheetRef={refs.subtitleSheet} onPress={onMarkerLaneDown}>{p.subtitleRow!(sheetPx)}</SubtitleRow> : null}
        <Rows rowsRef={rowsEl} sheetRef={refs.sheet} rows={rows} height={Math.max(contentH, panel.h)} sheetWidth={(canvasW * sheetPx) / pxPerMs}
          sheetPx={sheetPx} range={transport.range} gap={gap} marquee={marquee}
          blocks={<>{blockEls}<ClipMarks placed={placedMarkers} rows={rows} pxPerMs={sheetPx} fps={p.fps} word={t('timeline.marker')}
            onPress={(m) => { transport.seekPaused(m.ms); openCard(m.marker.id, false); }} /><TransitionMarks list={transitions} rows={rows} pxPerMs={sheetPx} picked={picked} fps={p.fps}
            on={{ pick: (key) => { setPicked(key); p.onSelect([]); }, resize: tools.resizeTransition, menu: menus.transition }} /></>} overlay={drops.overlay} splitAt={splitAt}
          head={(r) => <>
            <TrackHead lane={r.lane} height={r.height} words={t} {...trackTools.headProps(r.lane)}
              name={r.lane.docIndex === undefined ? undefined : p.trackNames?.get(r.lane.docIndex)}
              renaming={r.lane.docIndex !== undefined && renaming === r.lane.docIndex}
              setRenaming={(on) => setRenaming(on && r.lane.docIndex !== undefined ? r.lane.docIndex : null)}
              onFlag={(lane, prop, on) => { const e = flagEdit(lane, prop, on); if (e) void p.onEditOps(e.ops, e.label); }}
              onRename={p.onRenameTrack ? (lane, name) => p.onRenameTrack!(lane.docIndex!, name) : undefined} />
            {trackTools.handle(r)}
          </>}
          line={trackTools.line()}
          handlers={{
            onPointerDown: onRowsDown, onContextMenu: onBlockMenu, onDragOver: drops.onDragOver, onDragLeave: drops.onDragLeave,
            onDrop: (e) => { void drops.onDrop(e); },
            onScroll: (e) => {
              const y = Math.floor((e.currentTarget.scrollTop) / vHalf);
              if (y !== band.y) setBand((b) => ({ ...b, y }));
            },
          }} />
        <div className="timeline-playhead" ref={refs.playhead} aria-hidden="true" />
        <ScrollBar thumbRef={refs.thumb} scrollPx={() => scroll.current.x} perPx={canvasW / panel.w} onScroll={(x) => setScroll(x, true)} />
      </div>
      {askGroups ? <AttributesDialog groups={askGroups.groups} words={t} onCancel={() => setAskGroups(null)}
        onPaste={(chosen) => { setAskGroups(null); askGroups.paste(chosen); }} /> : null}
      {card && cardMarker ? <MarkerCard card={card} marker={cardMarker.marker} ms={cardMarker.ms} fps={p.fps} words={t}
        onChange={(change) => markerTools.change(card.id, change)} onDelete={() => { setCard(null); markerTools.remove(card.id); }}
        onClose={() => setCard(null)} /> : null}
      {historyAt && p.history ? <EditHistory at={historyAt} rows={p.history.rows()} undoKey={p.history.undoKey} words={t}
        onPick={p.history.rollTo} onClose={() => setHistoryAt(null)} /> : null}
      {menu ? <ContextMenu at={menu.at} items={menu.items} onClose={() => setMenu(null)} label={t('timeline.blockMenu')} /> : null}
    </section>
  );
}

// The timeline view's hooks: the block look it adds to the host's, the rows it shows (a drop's pending
// blocks standing in them), its own state (mode, gap, target, marquee, split line, speed mode), and
// the presses around it that hold the focus or end speed mode, the commands that wait for the rows
// to be laid out again, and what shows over the rows (menus, cards, dialogs).

import type React from 'react';
import { useEffect, useMemo, useRef, useState, type MutableRefObject, type RefObject } from 'react';
import { useWords } from '../../../lib/prefs';
import type { MenuAt, MenuItem } from '../../../lib/ui/ContextMenu';
import { gapStands, type PickedGap } from '../actions';
import type { AttrGroup } from '../clipactions';
import { linksOf, toEditTracks, type TimelineBlock, type TimelineLane } from '../lanes';
import { placeMarkers } from '../markers';
import type { EditTrack } from '../model';
import { withPending, type PendingDrop } from '../pending';
import { PictureQueue } from '../pictures';
import { WaveColours, WaveDraws, WaveStore } from '../waves';
import type { Look } from './Blocks';
import type { CommandContext } from './commands';
import type { CardAt } from './markerCommands';
import { movedOntoNewTracks, withLandingRows, type DragPreview } from './drag';
import { useTheme } from './draw';
import { prepare } from './layout';
import type { TimelineViewProps } from './props';
import type { Marquee, SplitLine } from './Rows';
import type { ScrollState } from './sheetDraw';
import { speedModeEnds } from './viewSteps';

/** The block look the view adds to the host's: the scale, the picture and wave stores, the theme and
 *  words, and the volume line's setter (in select mode). */
export function useLook(p: TimelineViewProps, sheetPx: number, mode: 'select' | 'split', onVolume: MutableRefObject<(b: TimelineBlock, v: number) => void>,
  fadeRef: MutableRefObject<{ select: (b: TimelineBlock) => void; set: (b: TimelineBlock, edge: 'in' | 'out', ms: number, alone: boolean) => void }>) {
  const t = useWords();
  const pictures = useMemo(() => new PictureQueue(), []);
  // A closed view's pictures are not waited for: their requests would hold the editor's connections.
  useEffect(() => () => pictures.close(), [pictures]);
  useEffect(() => pictures.holdPages(Boolean(p.look.pagesHeld)), [pictures, p.look.pagesHeld]);
  const waves = useMemo(() => new WaveStore(), []);
  const waveDraws = useMemo(() => new WaveDraws(), []);
  const waveColours = useMemo(() => new WaveColours(), []);
  const theme = useTheme();
  const noLength = t('timeline.noLength');
  const notFound = t('timeline.mediaNotFound');
  const volumeWord = t('player.volume');
  const volumeSetter = useMemo(() => (b: TimelineBlock, v: number) => onVolume.current(b, v), []);
  const fadeSelect = useMemo(() => (b: TimelineBlock) => fadeRef.current.select(b), []);
  const fadeSetter = useMemo(() => (b: TimelineBlock, edge: 'in' | 'out', ms: number, alone: boolean) => fadeRef.current.set(b, edge, ms, alone), []);
  const trouble = { noLength: t('timeline.trouble.noLength'), missing: t('timeline.trouble.missing'), decode: t('timeline.trouble.decode'), other: t('timeline.trouble.other') };
  const troubleKey = JSON.stringify(trouble);
  return useMemo<Look>(() => ({ ...p.look, pxPerMs: sheetPx, fps: p.fps, pictures, waves, waveDraws, waveColours, theme,
    words: { noLength, mediaNotFound: notFound, volume: volumeWord, trouble }, onVolume: mode === 'select' ? volumeSetter : undefined,
    onFadeSelect: fadeSelect, onFade: fadeSetter }),
  [p.look, sheetPx, p.fps, pictures, waves, waveDraws, waveColours, theme, noLength, notFound, volumeWord, mode, volumeSetter, troubleKey]);
}

/** The timeline holds the focus while the last press was inside it; a press outside the rows ends
 *  speed mode unless it is in the block menu (the rows' own press handler decides for presses on them). */
export function usePressesAround(root: RefObject<HTMLElement | null>, rowsEl: RefObject<HTMLElement | null>, scroll: MutableRefObject<ScrollState>,
  endSpeedMode: () => void) {
  useEffect(() => {
    const down = (e: PointerEvent) => {
      const at = e.target as HTMLElement;
      scroll.current.focused = Boolean(root.current?.contains(at));
      if (!rowsEl.current?.contains(at) && !at.closest?.('.context-menu')) endSpeedMode();
    };
    window.addEventListener('pointerdown', down, true);
    return () => window.removeEventListener('pointerdown', down, true);
  }, []);
}

/** The rows the view shows: the film's lanes with a drop's pending blocks standing in them (a new row
 *  of their own for a new track) until the studio has answered, laid out for the panel; the edit
 *  tracks and links, and the markers placed. The edit model and the snap points know nothing of the
 *  pending blocks. */
export function useFilmRows(p: TimelineViewProps, panelH: number, sized: (lanes: TimelineLane[]) => TimelineLane[], preview: DragPreview | null) {
  const [pending, setPending] = useState<PendingDrop[]>([]);
  const filmLanes = useMemo(() => withPending(p.lanes, pending), [p.lanes, pending]);
  const opened = movedOntoNewTracks(filmLanes, preview);
  const shownLanes = useMemo(() => withLandingRows(filmLanes, opened), [filmLanes, opened]);
  const sizedLanes = sized(shownLanes);
  const sizeKey = sizedLanes.map((l) => l.height ?? '').join(',');
  const { rows, height: contentH } = useMemo(() => prepare(sizedLanes, panelH), [shownLanes, panelH, sizeKey]);
  // Where the rows stood before a move's landing rows moved them: the blocks the pointer carries stay
  // under it.
  const heldTops = useMemo(() => (opened === '' ? null
    : new Map(prepare(sized(filmLanes), panelH).rows.map((r) => [r.lane.lane, r.top]))), [filmLanes, opened, panelH, sizeKey]);
  const tracks = useMemo<EditTrack[]>(() => toEditTracks(p.lanes, linksOf(p.film)), [p.lanes, p.film]);
  const links = useMemo(() => linksOf(p.film), [p.film]);
  const placedMarkers = useMemo(() => placeMarkers(p.markers ?? [], p.lanes), [p.markers, p.lanes]);
  /** Shows pending blocks in the rows until the returned function is called. */
  const pend = (blocks: PendingDrop[]) => {
    if (blocks.length === 0) return () => {};
    setPending((ps) => [...ps, ...blocks]);
    return () => setPending((ps) => ps.filter((x) => !blocks.includes(x)));
  };
  return { shownLanes, rows, heldTops, contentH, tracks, links, placedMarkers, pend };
}

/** The view's own state: the mode, the picked gap, the row last clicked, the marquee, the split line,
 *  speed mode (the selection it was turned on for) and the block menu. A selection ends the gap (as
 *  does an edit that fills it) and a changed selection ends speed mode. */
export function useViewState(selected: string[], tracks: EditTrack[]) {
  const [mode, setMode] = useState<'select' | 'split'>('select');
  const [gap, setGap] = useState<PickedGap | null>(null);
  const [target, setTarget] = useState<number | null>(null);
  const [marquee, setMarquee] = useState<Marquee | null>(null);
  const [marking, setMarking] = useState<{ fromMs: number; toMs: number } | null>(null);
  const [splitAt, setSplitAt] = useState<SplitLine | null>(null);
  const [speedMode, setSpeedMode] = useState<string[] | null>(null);
  useEffect(() => { if (gap && (selected.length > 0 || !gapStands(tracks, gap))) setGap(null); }, [selected, tracks]);
  useEffect(() => { if (speedModeEnds(speedMode, selected)) setSpeedMode(null); }, [selected]);
  return { mode, setMode, gap, setGap, target, setTarget, marquee, setMarquee, marking, setMarking, splitAt, setSplitAt, speedMode, setSpeedMode };
}

/** A delete that waits for rows still missing some of their clips runs once the rows are laid out
 *  again, on the commands of that render (`latest`, which the view sets each render), at the latest
 *  1000 ms later. */
export function useAfterRelayout(lanes: TimelineLane[]) {
  const latest = useRef<CommandContext | null>(null);
  const waiting = useRef<{ run: (c: CommandContext) => void; timer: ReturnType<typeof setTimeout> } | null>(null);
  const runWaiting = () => {
    const w = waiting.current;
    if (!w) return;
    waiting.current = null;
    clearTimeout(w.timer);
    if (latest.current) w.run({ ...latest.current, later: undefined });
  };
  const afterRelayout = (run: (c: CommandContext) => void) => {
    if (waiting.current) clearTimeout(waiting.current.timer);
    waiting.current = { run, timer: setTimeout(runWaiting, 1000) };
  };
  useEffect(() => { runWaiting(); }, [lanes]);
  useEffect(() => () => { if (waiting.current) clearTimeout(waiting.current.timer); }, []);
  return { latest, afterRelayout };
}

/** What the view shows over its rows: the track being renamed, the open menu, a marker's card, the
 *  edit history, a flag being dragged, and the choice of attribute groups to paste. */
export function useOverlays() {
  const [renaming, setRenaming] = useState<number | null>(null);
  const [menu, setMenu] = useState<{ at: MenuAt; items: MenuItem[] } | null>(null);
  const [card, setCard] = useState<CardAt | null>(null);
  const [historyAt, setHistoryAt] = useState<DOMRect | null>(null);
  const [flagDrag, setFlagDrag] = useState<{ id: string; ms: number } | null>(null);
  const [askGroups, setAskGroups] = useState<{ groups: AttrGroup[]; paste: (chosen: AttrGroup[]) => void } | null>(null);
  return { renaming, setRenaming, menu, setMenu, card, setCard, historyAt, setHistoryAt, flagDrag, setFlagDrag, askGroups, setAskGroups };
}

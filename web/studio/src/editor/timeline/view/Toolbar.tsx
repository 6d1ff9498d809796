// The timeline's toolbar (mode, switches, status, zoom) and the blocks laid out near the panel.
//
//   <Toolbar mode="select" prefs={prefs} status={null} tip="" zoom={0.8} slider={0.3} ... />
//   const els = nearBlocks(rows, { preview, dragging, selected, pxPerMs, look, x: [from, to], y: [top, bottom] });

import type { ReactElement } from 'react';
import { Captions, ChevronDown, Loader2, Crosshair, Flag, History, Link2, Magnet, Maximize2, Minus, MousePointer2, Palette, Plus, Redo2, Scissors, SquareSplitHorizontal, Undo2 } from 'lucide-react';
import { useWords } from '../../../lib/prefs';
import { format } from '../../../lib/words';
import type { TimelineLane } from '../lanes';
import type { TimelinePrefs } from '../prefs';
import { Block, type Look } from './Blocks';
import { landingLane, type DragPreview } from './drag';
import { canChangeSpeed } from '../speed';
import { showsHandles } from '../transitions';
import type { Status } from './status';
import type { Words } from '../../../lib/words';

/** The undo list as the toolbar's buttons use it. */
export type ToolbarHistory = { canUndo: boolean; canRedo: boolean; undo: () => void; redo: () => void };
/** The subtitle button's state: whether the film has subtitles, whether their row shows, and the
 *  opening of their style. */
export type ToolbarSubtitles = {
  has: boolean; shown: boolean; toggle: () => void; style?: () => void;
  /** Without subtitles: how many clips with speech have no transcript yet, the start of making them,
   *  whether they are being made, and why the last making failed (`signIn` when signing in would help,
   *  with the way there; `noService` when there is no account service at all). */
  make?: { n: number; start: () => void; making?: boolean;
    problem?: { signIn?: () => void; noService?: boolean; text: string } | null };
};

/** What the subtitle button says and does, by the film's subtitles and their making. */
function subtitleButton(s: ToolbarSubtitles, t: Words): { words: string; click?: () => void; state: string } {
  if (s.has) return { words: t('timeline.subtitlesButton'), click: s.toggle, state: 'toggle' };
  const m = s.make;
  if (m?.making) return { words: t('captions.making'), state: 'making' };
  if (m?.problem?.noService) return { words: t('captions.noService'), state: 'no-service' };
  if (m?.problem?.signIn) return { words: t('timeline.subtitlesSignIn'), click: m.problem.signIn, state: 'sign-in' };
  // A failure is told with a click that tries again.
  if (m?.problem && m.n > 0) return { words: format(t('captions.failed'), { error: m.problem.text }), click: m.start, state: 'failed' };
  if (!m || m.n === 0) return { words: t('timeline.noSubtitles'), state: 'none' };
  return { words: m.n === 1 ? t('timeline.makeSubtitlesOne') : format(t('timeline.makeSubtitlesMany'), { n: m.n }), click: m.start, state: 'make' };
}

export function Toolbar({ mode, prefs, status, tip, zoom, slider, onMode, onModeList, onToggle, onDismiss, onZoom, onHistory, onAddMarker, onSplit, undo, keyHint, subtitles }: {
  mode: 'select' | 'split'; prefs: TimelinePrefs; status: Status; tip: string; zoom: number; slider: number | null;
  onMode: () => void; onToggle: (name: keyof TimelinePrefs) => void; onDismiss: () => void; onZoom: (how: 'in' | 'out' | 'fit' | number) => void;
  /** Opens the small list of the two tools under its button. */
  onModeList?: (button: DOMRect) => void;
  /** Opens the edit-history list under its button; shown when given. */
  onHistory?: (button: DOMRect) => void;
  onAddMarker?: () => void;
  /** Splits the selected clips at the playhead. */
  onSplit?: () => void;
  undo?: ToolbarHistory;
  /** An action's first key as shown ("" when it has none). */
  keyHint?: (action: string) => string;
  subtitles?: ToolbarSubtitles;
}) {
  const t = useWords();
  const split = mode === 'split';
  const sub = subtitles ? subtitleButton(subtitles, t) : null;
  const withKey = (label: string, action: string) => { const k = keyHint?.(action); return k ? `${label} (${k})` : label; };
  const toggle = (name: keyof TimelinePrefs, Icon: typeof Magnet) => (
    <button type="button" aria-pressed={prefs[name]} className={prefs[name] ? 'on' : ''}
      title={t(`timeline.explain.${name}${prefs[name] ? 'On' : 'Off'}`)}
      aria-label={t(`timeline.${name}`)} onClick={() => onToggle(name)}><Icon size={14} aria-hidden="true" /></button>
  );
  return (
    <div className="timeline-toolbar">
      <span className="timeline-mode-pick">
        <button type="button" className={`timeline-mode${split ? ' on' : ''}`} aria-pressed={split}
          title={withKey(t(split ? 'timeline.modeSplit' : 'timeline.modeSelect'), split ? 'split-mode' : 'select-mode')} onClick={onMode}>
          {split ? <Scissors size={14} aria-hidden="true" /> : <MousePointer2 size={14} aria-hidden="true" />}
          <span>{t(split ? 'timeline.modeSplit' : 'timeline.modeSelect')}</span>
        </button>
        {onModeList ? (
          <button type="button" className="timeline-mode-list" title={t('timeline.modes')} aria-label={t('timeline.modes')} aria-haspopup="menu"
            onClick={(e) => onModeList(e.currentTarget.getBoundingClientRect())}><ChevronDown size={12} aria-hidden="true" /></button>
        ) : null}
      </span>
      {undo ? (
        <>
          <button type="button" title={withKey(t('history.undo'), 'undo')} aria-label={t('history.undo')} disabled={!undo.canUndo} onClick={undo.undo}><Undo2 size={14} aria-hidden="true" /></button>
          <button type="button" title={withKey(t('history.redo'), 'redo')} aria-label={t('history.redo')} disabled={!undo.canRedo} onClick={undo.redo}><Redo2 size={14} aria-hidden="true" /></button>
        </>
      ) : null}
      {onHistory ? (
        <button type="button" className="timeline-history" title={t('timeline.tools.editHistory')} aria-label={t('timeline.tools.editHistory')}
          onClick={(e) => onHistory(e.currentTarget.getBoundingClientRect())}><History size={14} aria-hidden="true" /></button>
      ) : null}
      {onAddMarker ? (
        <button type="button" title={withKey(t('timeline.tools.addMarker'), 'add-marker')} aria-label={t('timeline.tools.addMarker')} onClick={onAddMarker}><Flag size={14} aria-hidden="true" /></button>
      ) : null}
      {onSplit ? (
        <button type="button" title={withKey(t('timeline.splitButtonTitle'), 'split')} aria-label={t('timeline.splitButton')} onClick={onSplit}><SquareSplitHorizontal size={14} aria-hidden="true" /></button>
      ) : null}
      <span className="grow timeline-status">
        {status ? (
          <span className={`timeline-${status.kind}`} role={status.kind === 'error' ? 'alert' : 'status'}
            onClick={() => status.kind !== 'saving' && onDismiss()}>{status.text}</span>
        ) : null}
        {tip ? <span className="timeline-tip">{tip}</span> : null}
      </span>
      {toggle('magnet', Magnet)}
      {toggle('snap', Crosshair)}
      {toggle('linkage', Link2)}
      <button type="button" title={t('timeline.zoomOut')} aria-label={t('timeline.zoomOut')} onClick={() => onZoom('out')}><Minus size={14} aria-hidden="true" /></button>
      {slider !== null ? (
        <input type="range" className="timeline-zoom" aria-label={t('timeline.zoom')} min={0} max={1000} title={`${Math.round(zoom * 100)}%`}
          value={Math.round(slider * 1000)} onChange={(e) => onZoom(Number(e.target.value) / 1000)} />
      ) : null}
      <button type="button" title={t('timeline.zoomIn')} aria-label={t('timeline.zoomIn')} onClick={() => onZoom('in')}><Plus size={14} aria-hidden="true" /></button>
      <button type="button" title={t('timeline.fit')} aria-label={t('timeline.fit')} onClick={() => onZoom('fit')}><Maximize2 size={14} aria-hidden="true" /></button>
      {subtitles && sub ? (
        <>
          <button type="button" name="subtitles" className={subtitles.has && subtitles.shown ? 'on' : sub.state === 'failed' || sub.state === 'sign-in' ? 'warn' : ''}
            disabled={!sub.click} data-subtitles={sub.state}
            aria-pressed={subtitles.has ? subtitles.shown : undefined} title={sub.words} aria-label={sub.words}
            onClick={sub.click}>{sub.state === 'making' ? <Loader2 size={14} className="spin" aria-hidden="true" /> : <Captions size={14} aria-hidden="true" />}</button>
          {subtitles.style ? (
            <button type="button" name="subtitle-style" title={t('timeline.subtitleStyle')} aria-label={t('timeline.subtitleStyle')} disabled={!subtitles.has}
              onClick={subtitles.style}><Palette size={14} aria-hidden="true" /></button>
          ) : null}
        </>
      ) : null}
    </div>
  );
}

type Row = { lane: TimelineLane; top: number; height: number };

/** Where a new track at film index `insert` is drawn: just above the first row whose track is at
 *  that index or later, else below the last row. */
function newTrackTop(rows: Row[], insert: number): number {
  const before = rows.find((r) => r.lane.docIndex !== undefined && r.lane.docIndex >= insert);
  const last = rows[rows.length - 1];
  return before ? before.top - 2 : last ? last.top + last.height + 1 : 10;
}

/** The blocks of the rows near the view (dragged and selected ones always), at the places a live
 *  preview gives them. While a move runs the moved blocks follow the pointer, lifted, their landing
 *  stands as a slot in the row they land in, and the other clips the move shifts show as ghosts at
 *  their new places; once released (landed) every block stands at its new place. */
export function nearBlocks(rows: Row[], o: { preview: DragPreview | null; dragging: boolean; selected: Set<string>; pxPerMs: number;
  look: Look; x: [number, number]; y: [number, number]; speedMode?: Set<string> | null;
  /** The clips' fades (ms) while fade handles may show (select mode), by clip id. */
  fades?: Map<string, [number, number]> | null;
  /** Where the rows stood before a move's landing rows moved them, by row id. */
  heldTops?: Map<string, number> | null }): ReactElement[] {
  const out: ReactElement[] = [];
  const pv = o.preview;
  const follow = o.dragging && pv?.follow ? pv.follow : null;
  const [nearFrom, nearTo] = o.x;
  const span = (startMs: number, endMs: number) => {
    const left = Math.round(startMs * o.pxPerMs);
    return { left, width: Math.max(2, Math.round(endMs * o.pxPerMs) - left - 1) };
  };
  // The row a clip lands in: its film track's, or the landing row of the new track it opens.
  const rowOf = (track: number | { insert: number }) => (typeof track === 'number'
    ? rows.find((r) => r.lane.docIndex === track) : rows.find((r) => r.lane.lane === landingLane(track.insert)));
  for (const r of rows) {
    const rowNear = r.top + r.height >= o.y[0] && r.top <= o.y[1];
    for (const b of r.lane.blocks) {
      const dragged = pv?.ids.has(b.clipId ?? '') ?? false;
      const selected = b.clipId !== undefined && o.selected.has(b.clipId);
      const placed = b.clipId !== undefined ? pv?.placed[b.clipId] : undefined;
      let at = span(placed && !follow ? placed.startMs : b.startMs, placed && !follow ? placed.endMs : b.endMs);
      // Landed, a block stands in the row it lands in (a new track's landing row) until the film arrives.
      let top = (placed && !follow ? rowOf(placed.track) ?? r : r).top + 1;
      if (follow && dragged) {
        at = span(b.startMs + follow.deltaMs, b.endMs + follow.deltaMs);
        top = (o.heldTops?.get(r.lane.lane) ?? r.top) + 1 + follow.dy;
      }
      if (follow && placed) {
        const to = span(placed.startMs, placed.endMs);
        const cls = dragged ? 'timeline-move-slot' : 'timeline-move-ghost';
        const role = dragged ? 'slot' : 'ghost';
        const row = rowOf(placed.track) ?? (typeof placed.track === 'number' ? r : undefined);
        if (row) {
          out.push(<div key={`${cls}:${b.id}`} className={cls} data-move={role} data-clip={b.clipId}
            data-track={typeof placed.track === 'number' ? undefined : 'new'}
            style={{ left: to.left, width: to.width, top: row.top + 1, height: row.height - 2 }} />);
        } else if (typeof placed.track !== 'number') {
          // A new track the move opens, without its landing row: drawn as a drop's new track is.
          out.push(<div key={`${cls}:${b.id}`} className="timeline-drop-newtrack" data-move={role} data-track="new" data-clip={b.clipId}
            style={{ left: to.left, width: to.width, top: newTrackTop(rows, placed.track.insert) }} />);
        }
      }
      const { left, width } = at;
      if (!dragged && !selected && (!rowNear || left + width < nearFrom || left > nearTo)) continue;
      const lifted = dragged && o.dragging && !follow && pv?.dy ? Math.round(pv.dy / 4) : 0;
      // A speed being set: the block draws its pictures at that speed over its new span.
      const speed = b.clipId !== undefined ? pv?.speeds?.[b.clipId] : undefined;
      const shown = speed !== undefined && placed ? { ...b, startMs: placed.startMs, endMs: placed.endMs, speed } : b;
      const inSpeedMode = b.clipId !== undefined && o.speedMode?.has(b.clipId) && !r.lane.locked && canChangeSpeed(b);
      const fade = b.clipId !== undefined && o.fades && showsHandles({ hasClip: true, rowLocked: r.lane.locked, widthPx: width, selectMode: true,
        speedMode: Boolean(o.speedMode?.size), moving: dragged && o.dragging }) ? o.fades.get(b.clipId) ?? [0, 0] : undefined;
      out.push(
        <Block key={b.id} b={shown} selected={selected} look={o.look} speedShown={inSpeedMode ? speed ?? b.speed ?? 1 : undefined}
          state={placed === null ? 'gone' : dragged && o.dragging ? 'dragging' : pv?.landed && dragged ? 'landed' : ''}
          left={left} width={width} top={top + lifted} height={r.height - 2}
          nearFrom={Math.floor((nearFrom - left) / 256) * 256} nearTo={Math.ceil((nearTo - left) / 256) * 256} locked={r.lane.locked}
          fadeIn={fade?.[0]} fadeOut={fade?.[1]} />,
      );
    }
  }
  return out;
}

// The timeline's marker commands: adding a marker at the playhead or a clicked time (on a selected
// clip under it, else on the film), stepping the playhead to the next or previous marker, moving,
// changing and removing one, and the press on a flag that drags it. The card that names, colours and
// deletes a marker is markerTools.tsx's.
//
//   const m = markerCommands({ markers, placed, selectedBlocks, playheadMs, fps, write, say, words, seek, openCard });
//   m.add(); m.step(1);

import { format } from '../../../lib/words';
import type { TimelineBlock } from '../lanes';
import { addMarkerAt, changeMarker, markerStep, type Marker, type MarkerColour, type PlacedMarker } from '../markers';
import { snapToFrame } from '../model';
import type { Words } from '../../../lib/words';

/** Where the card shows (under its marker, in window pixels) and whether its name field takes the focus. */
export type CardAt = { id: string; x: number; y: number; focusName: boolean };

export type MarkerContext = {
  markers: Marker[];
  placed: PlacedMarker[];
  /** The blocks of the selected clips: a marker added over one belongs to it. */
  selectedBlocks: TimelineBlock[];
  playheadMs: number;
  fps: number;
  write?: (next: Marker[]) => void;
  say: (text: string) => void;
  words: Words;
  seek: (ms: number) => void;
  openCard: (id: string, focusName: boolean) => void;
};

export function markerCommands(c: MarkerContext) {
  return {
    /** Adds a marker at a time (the frame-snapped playhead by default) on the given or a selected
     *  block under it (none with `filmOnly`), or opens the name field of the one already there. */
    add: (atMs?: number, block?: TimelineBlock, filmOnly = false) => {
      if (!c.write) return;
      const at = atMs ?? snapToFrame(c.playheadMs, c.fps);
      const r = addMarkerAt(c.markers, at, filmOnly ? [] : block ? [block] : c.selectedBlocks);
      if (!r.added) { c.openCard(r.open, true); return; }
      c.write(r.list);
      if (r.clip) c.say(format(c.words('timeline.tools.markerAdded'), { clip: r.clip }));
    },
    step: (direction: -1 | 1) => {
      const to = markerStep(c.placed, c.playheadMs, direction);
      if (to !== null) c.seek(to);
    },
    /** Moves a film marker to a timeline time, on the frame grid; a clip marker keeps its clip's source time. */
    move: (id: string, ms: number) => {
      const m = c.markers.find((x) => x.id === id);
      const p = c.placed.find((x) => x.marker.id === id);
      if (!m || !p || !c.write) return;
      const at = snapToFrame(Math.max(0, ms), c.fps);
      const t = p.block ? (p.block.inMs + (at - p.block.startMs) * (p.block.speed ?? 1)) / 1000 : at / 1000;
      c.write(changeMarker(c.markers, id, { t }));
    },
    change: (id: string, change: { name?: string; color?: MarkerColour }) => {
      const before = c.markers.find((x) => x.id === id);
      const next = changeMarker(c.markers, id, change);
      const after = next.find((x) => x.id === id);
      if (c.write && JSON.stringify(before) !== JSON.stringify(after)) c.write(next);
    },
    remove: (id: string) => { if (c.write) c.write(c.markers.filter((m) => m.id !== id)); },
  };
}

export type MarkerTools = ReturnType<typeof markerCommands>;

/** The pointer on a flag: after 4 px it drags the marker (`onDrag` with the time under the pointer);
 *  let go, it saves the new time; a click without a drag is `onClick`. */
export function flagPress(e: React.PointerEvent, o: { msAt: (clientX: number) => number; onDrag: (ms: number | null) => void; onDrop: (ms: number) => void; onClick: () => void }) {
  const x0 = e.clientX;
  let dragging = false;
  const move = (ev: PointerEvent) => {
    if (!dragging && Math.abs(ev.clientX - x0) < 4) return;
    dragging = true;
    o.onDrag(o.msAt(ev.clientX));
  };
  const up = (ev: PointerEvent) => {
    window.removeEventListener('pointermove', move);
    window.removeEventListener('pointerup', up);
    o.onDrag(null);
    if (dragging) o.onDrop(o.msAt(ev.clientX)); else o.onClick();
  };
  window.addEventListener('pointermove', move);
  window.addEventListener('pointerup', up);
}

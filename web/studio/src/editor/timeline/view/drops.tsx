// Media dragged over the timeline's rows: a resource from the media pool or files from the computer.
// While the drag runs the landing shows (a slot in the row, a line and bar for a new track, an insert
// marker, a refused slot in red, or the block whose media Shift replaces) and the drop effect is
// "copy" or "none"; the drop commits the insert, importing dropped files through the host first and
// taking an item of the Saved library into the project first. Until the studio has answered, the
// drop's pending blocks stand at the landing (the view lays them into its rows through `pend`).
//
//   const drops = useDrops({ rows, lanes, tracks, ... });
//   <div onDragOver={drops.onDragOver} onDragLeave={drops.onDragLeave} onDrop={drops.onDrop}>
//     ... {drops.overlay} ...

import { useState, type ReactElement } from 'react';
import { replaceClipMedia } from './clipTools';
import { DRAG_TYPES } from '../../../lib/storage';
import type { TimelineLane } from '../lanes';
import { snapToFrame, type EditPlan, type EditTrack, type GestureOpts } from '../model';
import { snapTo, type SnapTarget } from '../snap';
import {
  defaultLengthMs, dropLanding, dropMode, dropOps, hitAt, insertPoint, layOutFiles, placeholderResource, readResource,
  replaceEdits, resolveDrop, heldResource, type EditMode, type Hit, type Landing, type Resource,
} from '../landing';
import { stepLabel } from '../actions';
import { pendingRun, type PendingDrop } from '../pending';
import { landSaved, takeForReplace } from '../saved';
import type { LooseFilm } from '../../filmops';
import type { Words } from '../../../lib/words';

type Row = { lane: TimelineLane; top: number; height: number };
type Place = { hit: Hit; mode: EditMode; startMs: number; landing: Landing | null };

type DropState = { landing: Landing | null; startMs: number; lengthMs: number; mode: EditMode; replace: { left: number; width: number; top: number; height: number } | null; refused: boolean };

export type DropDeps = {
  rows: Row[];
  /** The lanes the rows stand for, pending ones included (row i is lane i). */
  lanes: TimelineLane[];
  tracks: EditTrack[];
  film: LooseFilm | null | undefined;
  stage: { w: number; h: number };
  pxPerMs: number;
  /** The scale the sheet's contents are laid out at (it can lag behind the view's during a zoom). */
  sheetPx: number;
  opts: GestureOpts & { fps: number };
  snap: boolean;
  /** The time and the row height under a pointer, in the sheet's coordinates. */
  msAt: (clientX: number) => number;
  yAt: (clientY: number) => number;
  targets: () => SnapTarget[];
  commit: (plan: EditPlan, label: string) => Promise<boolean>;
  saying: (text: string | null, kind?: 'error' | 'note' | 'saving') => void;
  /** Imports files into the project's assets and tells what each became; throws with a message. */
  importFiles?: (files: File[]) => Promise<Resource[]>;
  /** Takes the Saved item at a path into the project: the studio's answer; throws with a message. */
  takeSaved?: (path: string) => Promise<unknown>;
  /** Shows pending blocks in the rows until the returned function is called. */
  pend: (blocks: PendingDrop[]) => () => void;
  words: Words;
};

const planOf = (ops: EditPlan['ops']): EditPlan => ({ ops, placed: {}, shortMs: 0 });

function draggedResource(dt: DataTransfer | null): { resource: Resource; files: boolean } | null {
  const types = Array.from(dt?.types ?? []);
  if (types.includes(DRAG_TYPES.resource)) {
    let r: Resource | null = null;
    try { r = readResource(JSON.parse(dt!.getData(DRAG_TYPES.resource) || 'null')); } catch { r = null; }
    r ??= heldResource.current;
    return r ? { resource: r, files: false } : null;
  }
  if (types.includes('Files')) return { resource: placeholderResource(dt!.items?.[0]?.type ?? ''), files: true };
  return null;
}

/** The drag-over, leave and drop handlers of the rows and what they draw over the sheet. */
export function useDrops(d: DropDeps) {
  const [drop, setDrop] = useState<DropState | null>(null);

  const work = (e: React.DragEvent, resource: Resource): Place => {
    const y = d.yAt(e.clientY);
    const hit = hitAt(d.rows, y);
    const mode = dropMode(e.altKey, hit, d.lanes, d.tracks, d.opts);
    const pointerMs = Math.max(0, d.msAt(e.clientX));
    let startMs = pointerMs;
    const near = d.snap ? snapTo(startMs, d.targets(), d.pxPerMs) : { target: null, ms: startMs };
    startMs = near.target ? near.ms : snapToFrame(startMs, d.opts.fps);
    if (!d.lanes.some((l) => l.blocks.some((b) => b.clipId))) startMs = 0;
    const lane = d.lanes[hit.lane];
    const track = mode === 'insert' && lane?.docIndex !== undefined ? d.tracks.find((t) => t.index === lane.docIndex) : undefined;
    if (track) startMs = insertPoint(track, pointerMs, startMs);
    const landing = dropLanding(resource, d.lanes, hit, startMs, mode);
    return { hit, mode, startMs, landing };
  };

  const replaceTarget = (e: React.DragEvent) => {
    const el = (e.target as HTMLElement).closest?.<HTMLElement>('.timeline-block');
    const id = el?.dataset.block;
    for (const r of d.rows) {
      const b = r.lane.blocks.find((x) => x.id === id);
      if (b?.clipId && !r.lane.locked) return { b, r };
    }
    return null;
  };

  const onDragOver = (e: React.DragEvent) => {
    const dragged = draggedResource(e.dataTransfer);
    if (!dragged) return;
    e.preventDefault();
    const swap = !dragged.files && e.shiftKey ? replaceTarget(e) : null;
    if (swap) {
      const left = Math.round(swap.b.startMs * d.sheetPx);
      setDrop({ landing: null, startMs: swap.b.startMs, lengthMs: 0, mode: null, refused: false,
        replace: { left, width: Math.max(2, Math.round(swap.b.endMs * d.sheetPx) - left - 1), top: swap.r.top, height: swap.r.height } });
      e.dataTransfer.dropEffect = 'copy';
      return;
    }
    const { mode, startMs, landing } = work(e, dragged.resource);
    const refused = landing === null || (landing.action === 'into' && landing.locked);
    e.dataTransfer.dropEffect = refused ? 'none' : 'copy';
    setDrop({ landing, startMs, lengthMs: defaultLengthMs(dragged.resource), mode, refused, replace: null });
  };

  const onDragLeave = (e: React.DragEvent) => {
    if (!(e.currentTarget as HTMLElement).contains(e.relatedTarget as Node | null)) setDrop(null);
  };

  const onDrop = async (e: React.DragEvent) => {
    const dragged = draggedResource(e.dataTransfer);
    setDrop(null);
    if (!dragged) return;
    // The page's own drop (files into the assets) sees the drop taken.
    e.preventDefault();
    heldResource.current = null;
    if (dragged.files) { await dropFiles(Array.from(e.dataTransfer.files), work(e, dragged.resource)); return; }
    const swap = e.shiftKey ? replaceTarget(e) : null;
    if (swap) {
      // A Saved item is taken into the project first: the clip's media becomes the project's copy.
      const r = dragged.resource.saved === undefined ? dragged.resource : await takeForReplace(dragged.resource, { take: takeFn(), words: d.words });
      if ('error' in r) d.saying(r.error, 'error');
      else await replaceMedia(swap.b.clipId!, swap.b.endMs - swap.b.startMs, r);
      return;
    }
    const place = work(e, dragged.resource);
    if (dragged.resource.saved !== undefined) { await dropSaved(dragged.resource, place); return; }
    const r = resolveDrop(dragged.resource, place.landing, place.startMs, d.stage);
    if ('error' in r) { refuse(r.error); return; }
    await pendingWhile([dragged.resource], place, () => d.commit(planOf(dropOps(r, defaultLengthMs(dragged.resource), place.mode, d.tracks, d.opts)), 'history.stepAddAsset'));
  };

  const refuse = (error: 'locked' | 'not-clip') => d.saying(d.words(error === 'locked' ? 'timeline.trackLocked' : 'timeline.notClip'), 'error');

  // The pending blocks stand until the work is done, whichever way it ends.
  const pendingWhile = async (rs: Resource[], place: Place, work: () => Promise<unknown>) => {
    const release = d.pend(pendingRun(rs, place.landing, place.startMs, d.opts.fps));
    try { await work(); } finally { release(); }
  };

  const dropFiles = async (files: File[], place: Place) => {
    if (files.length === 0 || !d.importFiles) return;
    const stand = files.map((f) => ({ ...placeholderResource(f.type), path: `assets/${f.name}`, name: f.name }));
    await pendingWhile(stand, place, async () => {
      d.saying(d.words('editor.saving'), 'saving');
      let resources: Resource[];
      try {
        resources = await d.importFiles!(files);
      } catch (err) {
        d.saying(err instanceof Error && err.message ? err.message : d.words('editor.importFailed'), 'error');
        return;
      }
      const laid = layOutFiles(resources, d.lanes, d.tracks, place.hit, place.startMs, place.mode, d.stage, d.opts);
      if ('error' in laid) { refuse(laid.error); return; }
      await d.commit(planOf(laid.ops), 'history.stepAddAsset');
    });
  };

  const takeFn = () => d.takeSaved ?? (() => Promise.reject(new Error(d.words('timeline.notClip'))));
  const dropSaved = (r: Resource, place: Place) => pendingWhile([r], place, async () => {
    const got = await landSaved(r, place, { take: takeFn(), tracks: d.tracks, film: d.film, stage: d.stage, opts: d.opts, words: d.words });
    if ('error' in got) { d.saying(got.error, 'error'); return; }
    await d.commit(planOf(got.ops), 'history.stepAddAsset');
  });

  const replaceMedia = (clipId: string, blockMs: number, r: Resource) =>
    replaceClipMedia({ film: d.film, commit: d.commit, say: d.saying, words: d.words }, clipId, blockMs, r);

  return { onDragOver, onDragLeave, onDrop, overlay: drop ? dropOverlay(drop, d.rows, d.sheetPx) : null };
}

function dropOverlay(s: DropState, rows: Row[], pxPerMs: number): ReactElement | null {
  if (s.replace) return <div className="timeline-drop-replace" data-drop="replace" style={s.replace} />;
  const l = s.landing;
  if (!l) return null;
  const left = s.startMs * pxPerMs;
  const width = Math.max(2, s.lengthMs * pxPerMs);
  if (l.action === 'new-track') {
    const before = rows[l.laneIndex];
    const last = rows[rows.length - 1];
    const top = before ? before.top - 2 : last ? last.top + last.height + 1 : 10;
    return <div className="timeline-drop-newtrack" data-drop="new-track" style={{ left, width, top }} />;
  }
  const r = rows[l.laneIndex];
  if (!r) return null;
  if (s.mode === 'insert' && !l.locked) return <div className="timeline-drop-insert" data-drop="insert" style={{ left, top: r.top, height: r.height }} />;
  return <div className={`timeline-drop-slot${l.locked ? ' refused' : ''}`} data-drop={l.locked ? 'refused' : 'slot'}
    style={{ left, width, top: r.top, height: r.height }} />;
}

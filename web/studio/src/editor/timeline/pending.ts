// The dimmed blocks a drop shows while its insert is on its way (files being imported, a Saved item
// being taken, the edit being written): each at its landing, in the row it lands in or in a new row
// of its kind where the new track will be, until the studio answers.
//
//   const p = pendingRun([resource], landing, startMs, 30);     // [{ id: "pending:assets/a.png@4500", ... }]
//   const shown = withPending(lanes, p);                        // the lanes with those blocks in them

import { soundRole } from '@film-doc';
import type { BlockKind, TimelineBlock, TimelineLane } from './lanes';
import { defaultLengthMs, rowOfTrack, timelineKind, type Landing, type Resource } from './landing';
import { EDGE_MS, frameRate } from './model';

export type PendingDrop = { id: string; src: string; title: string; kind: BlockKind; startMs: number; endMs: number; landing: Landing };

/** The pending blocks of resources dropped together at a landing: the first at the start, each next
 *  one on the first whole frame at or after the end of the one before; none for what cannot go on
 *  the timeline or a refused landing. */
export function pendingRun(rs: Resource[], landing: Landing | null, startMs: number, fps?: number): PendingDrop[] {
  if (!landing || (landing.action === 'into' && landing.locked)) return [];
  const frame = 1000 / frameRate(fps);
  const out: PendingDrop[] = [];
  let at = Math.max(0, Math.round(startMs));
  for (const r of rs) {
    const kind = timelineKind(r);
    if (kind === null) continue;
    const endMs = at + defaultLengthMs(r);
    out.push({
      id: `pending:${r.path}@${at}`, src: r.path, title: r.name, startMs: at, endMs, landing,
      kind: kind === 'audio' ? (soundRole(r.path) as BlockKind) : kind,
    });
    at = Math.round(Math.ceil(endMs / frame - 1e-6) * frame);
  }
  return out;
}

const isSound = (k: BlockKind) => k === 'voice' || k === 'sfx' || k === 'music';

function blockOf(p: PendingDrop): TimelineBlock {
  return {
    id: p.id, title: p.title, startMs: p.startMs, endMs: p.endMs, kind: p.kind, src: p.src, loc: '', inMs: 0, pending: true,
    anchor: { move: 'at', resize: 'end', trimFrom: 0, still: false, parentStartMs: 0 },
  };
}

/** The lanes with the pending blocks in them: a block landing in a row joins that row (found by its
 *  name, else the first row of its film track); one landing on a new track gets a row of its kind
 *  where that track will show, shared by the blocks going to the same new track. A pending block is
 *  left out while a block of the same src already overlaps its span. The lanes are returned as they
 *  are when nothing is pending. */
export function withPending(lanes: TimelineLane[], pending: PendingDrop[]): TimelineLane[] {
  const shown = pending.filter((p) => !lanes.some((l) => l.blocks.some((b) =>
    b.src === p.src && Math.min(b.endMs, p.endMs) - Math.max(b.startMs, p.startMs) > EDGE_MS)));
  if (shown.length === 0) return lanes;
  const out = [...lanes];
  const joined = new Map<number, TimelineBlock[]>();
  const fresh = new Map<number, PendingDrop[]>();
  for (const p of shown) {
    const l = p.landing;
    if (l.action === 'new-track') { fresh.set(l.docAt, [...(fresh.get(l.docAt) ?? []), p]); continue; }
    let i = lanes.findIndex((x) => x.lane === l.lane.lane);
    if (i < 0 && l.docIndex !== undefined) i = lanes.findIndex((x) => x.docIndex === l.docIndex);
    if (i >= 0) joined.set(i, [...(joined.get(i) ?? []), blockOf(p)]);
  }
  for (const [i, blocks] of joined) out[i] = { ...lanes[i], blocks: [...lanes[i].blocks, ...blocks] };
  // New rows from the highest place down, so the places of the ones above stay right.
  for (const docAt of [...fresh.keys()].sort((a, b) => b - a)) {
    const ps = fresh.get(docAt)!;
    const sound = isSound(ps[0].kind);
    out.splice(rowOfTrack(lanes, docAt), 0, {
      lane: `pending-track@${docAt}`, role: sound ? 'audio' : ps[0].kind === 'mg' ? 'mg' : 'video', kind: sound ? 'audio' : 'visual',
      index: 1, name: null, muted: false, hidden: false, locked: false, incomplete: false, badge: '', main: false,
      blocks: ps.map(blockOf),
    });
  }
  return out;
}

// The chat references of the project page: the selected clips as the assistant reads them, and the
// selection report sent 80 ms after its last change.
//
//   const refs = blocks.filter((b) => selected.includes(b.clipId)).map((b) => clipRef(b, id));
//   const report = new SelectionReport(chat.onSelection);  report.changed({ ... });

import type { ChatRef, Selection } from '../../lib/host';
import type { TimelineBlock, TimelineLane } from '../timeline/lanes';

const sec = (ms: number) => Math.round(ms) / 1000;

/** A clip's reference: its place, title, kind, source and times in seconds. */
export function clipRef(b: TimelineBlock, projectId: string, track?: number): ChatRef {
  const ref: ChatRef = {
    kind: 'clip', id: b.clipId ?? null, loc: b.loc, label: b.title, clipKind: b.kind, src: b.src || null,
    start: sec(b.startMs), end: sec(b.endMs),
  };
  if (track !== undefined) ref.track = track;
  if (b.src) {
    ref.in = sec(b.inMs);
    ref.speed = b.speed ?? 1;
  }
  if (b.src && (b.kind === 'video' || b.kind === 'mg') && b.clipId) {
    ref.image = {
      src: `/api/projects/${encodeURIComponent(projectId)}/media?what=frame&path=${encodeURIComponent(b.src)}&ms=${Math.round(b.inMs)}&w=160&clip=${encodeURIComponent(b.clipId)}`,
    };
  }
  return ref;
}

/** Sends the latest selection 80 ms after the last change; a newer change cancels the pending one. */
export class SelectionReport {
  private timer: ReturnType<typeof setTimeout> | null = null;
  constructor(private send: (s: Selection) => void, private delayMs = 80) {}
  changed(s: Selection) {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = setTimeout(() => { this.timer = null; this.send(s); }, this.delayMs);
  }
  stop() {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }
}

/** What the refer key hands the chat: the selected element; else the selected clips and the range;
 *  else the playhead's time. */
export function referRefs(o: {
  projectId: string; lanes: TimelineLane[]; selected: string[]; range: { startMs: number; endMs: number } | null; playheadMs: number;
  layer: { clip: string; at: string; label?: string; tag?: string; text?: unknown } | null; stage: { w: number; h: number };
}): ChatRef[] {
  if (o.layer) {
    return [{ kind: 'layer', label: o.layer.label ?? o.layer.tag ?? '', loc: o.layer.at, clipId: o.layer.clip,
      text: typeof o.layer.text === 'string' ? o.layer.text : null, tag: o.layer.tag ?? null, time: sec(o.playheadMs), source: null,
      image: { viewer: true, stage: o.stage } }];
  }
  const refs: ChatRef[] = o.lanes.flatMap((l) => l.blocks.filter((b) => b.clipId && o.selected.includes(b.clipId)).map((b) => clipRef(b, o.projectId, l.docIndex)));
  if (o.range) {
    const r = o.range;
    const clipIds = [...new Set(o.lanes.flatMap((l) => l.blocks).filter((b) => b.clipId && b.startMs < r.endMs && b.endMs > r.startMs).map((b) => b.clipId!))];
    refs.push({ kind: 'range', start: sec(r.startMs), end: sec(r.endMs), clipIds });
  }
  return refs.length > 0 ? refs : [{ kind: 'time', time: sec(o.playheadMs), image: { viewer: true } }];
}

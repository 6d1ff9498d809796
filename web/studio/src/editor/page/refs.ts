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
  private pending: Selection | null = null;
  constructor(private send: (s: Selection) => void, private delayMs = 80) {}
  changed(s: Selection) {
    this.stop();
    this.pending = s;
    this.timer = setTimeout(() => this.flush(), this.delayMs);
  }
  /** Sends the pending report now: what reads the selection at once (the refer key) must not get
   *  the one before a change made within the last 80 ms. */
  flush() {
    const s = this.pending;
    this.stop();
    if (s) this.send(s);
  }
  stop() {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
    this.pending = null;
  }
}

type Rect = { x: number; y: number; w: number; h: number };
const isRect = (r: unknown): r is Rect => Boolean(r && typeof r === 'object'
  && ['x', 'y', 'w', 'h'].every((k) => Number.isFinite((r as Record<string, unknown>)[k])));

/** The selected element's reference: its place in its page, its words and, when the stage knows
 *  it, its box in stage pixels (also the crop of its picture). */
export function layerRef(layer: { clip: string; at: string; loc?: unknown; label?: string; tag?: string; text?: unknown; rect?: unknown },
  playheadMs: number, stage: { w: number; h: number }): ChatRef {
  const text = typeof layer.text === 'string' ? layer.text
    : layer.text && typeof (layer.text as { value?: unknown }).value === 'string' ? (layer.text as { value: string }).value : null;
  const box = isRect(layer.rect) ? { x: Math.round(layer.rect.x), y: Math.round(layer.rect.y), w: Math.round(layer.rect.w), h: Math.round(layer.rect.h) } : null;
  const ref: ChatRef = { kind: 'layer', label: layer.label ?? layer.tag ?? '', loc: typeof layer.loc === 'string' ? layer.loc : layer.at,
    clipId: layer.clip, text, tag: layer.tag ?? null, time: sec(playheadMs), source: null, image: { viewer: true, stage, ...(box ? { crop: box } : {}) } };
  if (box) ref.box = box;
  return ref;
}

/** The subtitle line under the playhead as a reference (its number counted from 1), or null. */
export function subtitleRef(lines: readonly { startMs: number; endMs: number; text: string }[], playheadMs: number): ChatRef | null {
  const i = lines.findIndex((l) => l.startMs <= playheadMs && playheadMs < l.endMs);
  if (i < 0) return null;
  return { kind: 'subtitle', start: sec(lines[i].startMs), end: sec(lines[i].endMs), text: lines[i].text, index: i + 1 };
}

/** What the refer key hands the chat: the selected element; else the selected clips and the range
 *  with the clips in it; else the subtitle under the playhead; else the playhead's time. */
export function referRefs(o: {
  projectId: string; lanes: TimelineLane[]; selected: string[]; range: { startMs: number; endMs: number } | null; playheadMs: number;
  layer: Parameters<typeof layerRef>[0] | null; stage: { w: number; h: number };
  subtitles?: readonly { startMs: number; endMs: number; text: string }[];
}): ChatRef[] {
  if (o.layer) return [layerRef(o.layer, o.playheadMs, o.stage)];
  const refs: ChatRef[] = o.lanes.flatMap((l) => l.blocks.filter((b) => b.clipId && o.selected.includes(b.clipId)).map((b) => clipRef(b, o.projectId, l.docIndex)));
  if (o.range) {
    const r = o.range;
    const clipIds = [...new Set(o.lanes.flatMap((l) => l.blocks).filter((b) => b.clipId && b.startMs < r.endMs && b.endMs > r.startMs).map((b) => b.clipId!))];
    refs.push({ kind: 'range', start: sec(r.startMs), end: sec(r.endMs), clipIds });
  }
  if (refs.length > 0) return refs;
  return [subtitleRef(o.subtitles ?? [], o.playheadMs) ?? { kind: 'time', time: sec(o.playheadMs), image: { viewer: true } }];
}

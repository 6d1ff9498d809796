// Copied clips landing again: pasting the clipboard at a time (in place, or in insert mode as a
// duplicate does), duplicating the selection after itself, and duplicating by an Alt-drag. Copies
// of a link group copied together get a link of their own ("<first id>-copy"), the others none.
//
//   const clip = copyEntries(lanes, film, ['v', 's']);
//   const r = pasteOps(clip, tracks, { atMs: 4000, targetDoc: 1, mode: 'place' });
//   if (!('error' in r)) store.edit(r.ops, 'history.stepPaste');

import type { LooseClip, LooseFilm, Op } from '../filmops';
import { makeRoom } from './gestures';
import type { TimelineLane } from './lanes';
import { EDGE_MS, magnetOn, mainTrackOf, trackOf, type EditTrack, type GestureOpts } from './model';
import { insertPoint } from './landing';

/** One copied clip: where it was, how long, the film track it was on, and a deep copy of it so a clip
 *  deleted after the copy can still be pasted. */
export type ClipboardEntry = { clipId: string; startMs: number; durMs: number; lane: number; copy: LooseClip; link: string | null };

/** The clips last copied on any project page, kept while the editor runs so that a paste on another
 *  project's page can bring them there with their files. */
export const lastCopied: { current: { project: string; entries: ClipboardEntry[] } | null } = { current: null };

/** Another project's copied clips made clips of this one: each brought with its files (the copy
 *  then names the brought file), without a clip id of this film, so the paste inserts the copy. */
export async function broughtEntries(entries: ClipboardEntry[], bring: (clip: LooseClip) => Promise<unknown>): Promise<ClipboardEntry[]> {
  const out: ClipboardEntry[] = [];
  // The studio answers the clip as this project names it.
  for (const e of entries) out.push({ ...e, clipId: '', copy: (await bring(e.copy)) as LooseClip });
  return out;
}

/** The clipboard entries of the chosen clips, in timeline order. */
export function copyEntries(lanes: TimelineLane[], film: LooseFilm | null | undefined, ids: string[]): ClipboardEntry[] {
  const clips = new Map<string, LooseClip>();
  for (const t of Array.isArray(film?.tracks) ? film.tracks : []) for (const c of t?.clips ?? []) if (typeof c?.id === 'string') clips.set(c.id, c);
  const out: ClipboardEntry[] = [];
  for (const l of lanes) {
    if (l.docIndex === undefined) continue;
    for (const b of l.blocks) {
      if (!b.clipId || !ids.includes(b.clipId) || !clips.has(b.clipId) || out.some((e) => e.clipId === b.clipId)) continue;
      const copy = structuredClone(clips.get(b.clipId)!);
      const link = copy?.attrs?.['data-link'];
      out.push({ clipId: b.clipId, startMs: b.startMs, durMs: Math.max(1, b.endMs - b.startMs), lane: l.docIndex, copy,
        link: typeof link === 'string' && link !== '' ? link : null });
    }
  }
  return out.sort((a, b) => a.startMs - b.startMs || a.lane - b.lane);
}

type Item = { entry: ClipboardEntry; gone: boolean; startMs: number; track: number; role: EditTrack['role'] };
export type PasteResult = { ops: Op[]; dropped: number } | { error: 'locked' | 'empty' };

// Links of the copies: a group copied with two or more members gets one new link, made from its
// first clip's id; the other copies are unlinked.
function copyLinks(items: Item[], tracks: EditTrack[], film: LooseFilm | null | undefined): Map<ClipboardEntry, string | null> {
  const used = new Set<string>();
  for (const t of tracks) for (const c of t.clips) if (c.link) used.add(c.link);
  for (const t of Array.isArray(film?.tracks) ? film.tracks : []) for (const c of t?.clips ?? []) {
    const l = c?.attrs?.['data-link'];
    if (typeof l === 'string') used.add(l);
  }
  const groups = new Map<string, Item[]>();
  for (const it of items) if (it.entry.link) groups.set(it.entry.link, [...(groups.get(it.entry.link) ?? []), it]);
  const out = new Map<ClipboardEntry, string | null>();
  for (const it of items) out.set(it.entry, null);
  for (const members of groups.values()) {
    if (members.length < 2) continue;
    const base = `${members[0].entry.clipId}-copy`;
    let link = base;
    for (let n = 2; used.has(link); n++) link = `${base}-${n}`;
    used.add(link);
    for (const m of members) out.set(m.entry, link);
  }
  return out;
}

const overlaps = (a: { s: number; e: number }, b: { s: number; e: number }) => Math.min(a.e, b.e) - Math.max(a.s, b.s) > EDGE_MS;

function insertOp(it: Item, track: number | { insert: number }, link: string | null): Op {
  const at = Math.round(it.startMs) / 1000;
  if (it.gone) {
    const clip = structuredClone(it.entry.copy);
    delete clip.id;
    return { op: 'insert', clip, at, track, link };
  }
  return { op: 'insert', from: it.entry.clipId, at, track, link };
}

// Place mode: copies that fit where they go (or go to the magnet main track) go in there; the others
// of a track are packed into groups that do not overlap, each group on a new track beside it, the new
// tracks opened from the highest position down so that every index stays right as they open.
function placeInserts(items: Item[], tracks: EditTrack[], links: Map<ClipboardEntry, string | null>, opts: GestureOpts): Op[] {
  const direct: Op[] = [];
  const groups: { position: number; items: Item[] }[] = [];
  const byTrack = new Map<number, Item[]>();
  for (const it of items) byTrack.set(it.track, [...(byTrack.get(it.track) ?? []), it]);
  for (const [index, its] of byTrack) {
    const t = trackOf(tracks, index);
    if (!t) {
      // A track past the last one: one new track at the end for all of them.
      groups.push({ position: index, items: its });
      continue;
    }
    const span = (x: Item) => ({ s: x.startMs, e: x.startMs + x.entry.durMs });
    const clear = magnetOn(tracks, index, opts)
      || (!its.some((x) => t.clips.some((c) => overlaps(span(x), { s: c.startMs, e: c.endMs })))
        && !its.some((x, i) => its.some((y, j) => j < i && overlaps(span(x), span(y)))));
    if (clear) {
      for (const it of its) direct.push(insertOp(it, index, links.get(it.entry)!));
      continue;
    }
    const packed: Item[][] = [];
    for (const it of [...its].sort((a, b) => a.startMs - b.startMs)) {
      const g = packed.find((p) => !p.some((y) => overlaps(span(it), span(y))));
      if (g) g.push(it); else packed.push([it]);
    }
    for (const g of packed) groups.push({ position: t.role === 'audio' ? index + 1 : index, items: g });
  }
  const opened: Op[] = [];
  for (const g of [...groups].sort((a, b) => b.position - a.position)) {
    g.items.forEach((it, i) => opened.push(insertOp(it, i === 0 ? { insert: g.position } : g.position, links.get(it.entry)!)));
  }
  return [...direct, ...opened];
}

/** Pastes the entries at a time: all to the target row when they come from one track, shifted by
 *  the pointed row's offset from the upper source track when they come from several, else each to
 *  its own track (a track past the last opens a new one). A locked or missing target refuses. In
 *  insert mode (a duplicate) every target is an existing track and what follows moves right. */
export function pasteOps(entries: ClipboardEntry[], tracks: EditTrack[], o: GestureOpts & {
  atMs: number; targetDoc?: number | null; pointed?: boolean; mode?: 'place' | 'insert'; film?: LooseFilm | null;
}): PasteResult {
  const where = new Map(tracks.flatMap((t) => t.clips.map((c) => [c.id, t] as const)));
  const kept = entries.filter((e) => where.has(e.clipId) || e.copy);
  if (kept.length === 0) return { error: 'empty' };
  const sourceOf = (e: ClipboardEntry) => where.get(e.clipId)?.index ?? e.lane;
  const sources = [...new Set(kept.map(sourceOf))];
  const first = Math.min(...kept.map((e) => e.startMs));
  const count = Math.max(-1, ...tracks.map((t) => t.index)) + 1;
  const target = (e: ClipboardEntry) => {
    const given = o.targetDoc !== undefined && o.targetDoc !== null;
    if (sources.length === 1 && given) return o.targetDoc!;
    if (sources.length > 1 && given && o.pointed) return sourceOf(e) + (o.targetDoc! - Math.min(...sources));
    return sourceOf(e);
  };
  const items: Item[] = [];
  for (const e of kept) {
    let index = target(e);
    const t = trackOf(tracks, index);
    if (!t && index < count) return { error: 'locked' };
    if (t?.locked) return { error: 'locked' };
    if (!t) index = count;
    const role = t?.role ?? where.get(e.clipId)?.role ?? 'video';
    items.push({ entry: e, gone: !where.has(e.clipId), startMs: Math.max(0, Math.round(o.atMs + (e.startMs - first))), track: index, role });
  }
  const links = copyLinks(items, tracks, o.film);
  if (o.mode === 'insert') {
    if (items.some((it) => !trackOf(tracks, it.track))) return { error: 'locked' };
    const ops = items.map((it) => insertOp(it, it.track, links.get(it.entry)!));
    const ranges = items.map((it) => ({ track: it.track, startMs: it.startMs, endMs: it.startMs + it.entry.durMs }));
    return { ops: [...ops, ...makeRoom(tracks, ranges, { mode: 'insert', linkage: o.linkage, fps: o.fps }).ops], dropped: entries.length - kept.length };
  }
  return { ops: placeInserts(items, tracks, links, o), dropped: entries.length - kept.length };
}

/** Duplicating the selection: its clips pasted in insert mode at its latest end, each on its own
 *  track. */
export function duplicateOps(entries: ClipboardEntry[], tracks: EditTrack[], o: GestureOpts & { film?: LooseFilm | null }): PasteResult {
  if (entries.length === 0) return { error: 'empty' };
  const end = Math.max(...entries.map((e) => e.startMs + e.durMs));
  return pasteOps(entries, tracks, { ...o, atMs: end, targetDoc: null, mode: 'insert' });
}

/** Duplicating by an Alt-drag: the dragged clips keep their offsets at the new place (never before
 *  0) on their target tracks; a locked target refuses. When the lead lands on the magnet main track
 *  the copies going there are laid end to end from the landing point under the pointer and what
 *  follows moves right by their span; the others land as a paste in place does. */
export function duplicateByDrag(entries: ClipboardEntry[], tracks: EditTrack[], o: GestureOpts & {
  deltaMs: number; to?: Record<string, number>; pointerMs?: number; film?: LooseFilm | null;
}): PasteResult {
  if (entries.length === 0) return { error: 'empty' };
  const lead = entries[0];
  const shift = Math.max(o.deltaMs, -Math.min(...entries.map((e) => e.startMs)));
  const where = new Map(tracks.flatMap((t) => t.clips.map((c) => [c.id, t.index] as const)));
  const trackFor = (e: ClipboardEntry) => o.to?.[e.clipId] ?? where.get(e.clipId) ?? e.lane;
  const items: Item[] = [];
  for (const e of entries) {
    const t = trackOf(tracks, trackFor(e));
    if (!t || t.locked) return { error: 'locked' };
    items.push({ entry: e, gone: !where.has(e.clipId), startMs: Math.max(0, Math.round(e.startMs + shift)), track: t.index, role: t.role });
  }
  const links = copyLinks(items, tracks, o.film);
  const main = mainTrackOf(tracks);
  const leadItem = items.find((it) => it.entry === lead)!;
  if (leadItem.track === main && magnetOn(tracks, main, o)) {
    const onMain = items.filter((it) => it.track === main).sort((a, b) => a.startMs - b.startMs);
    const mainTrack = trackOf(tracks, main)!;
    let at = insertPoint(mainTrack, o.pointerMs ?? leadItem.startMs, leadItem.startMs);
    const from = at;
    for (const it of onMain) { it.startMs = Math.round(at); at += it.entry.durMs; }
    const rest = items.filter((it) => it.track !== main);
    const ops = onMain.map((it) => insertOp(it, main, links.get(it.entry)!));
    const room = makeRoom(tracks, [{ track: main, startMs: from, endMs: at }], { mode: 'insert', linkage: o.linkage, fps: o.fps }).ops;
    return { ops: [...ops, ...room, ...placeInserts(rest, tracks, links, o)], dropped: 0 };
  }
  return { ops: placeInserts(items, tracks, links, o), dropped: 0 };
}

// The clip actions that act on chosen clips rather than by a drag: linking and unlinking, detaching
// a video's sound onto a sound track, freezing a frame, copying and pasting a clip's attributes,
// and the volumes that normalising loudness writes. Pure: each gives edit operations (or a record)
// for the caller to commit with its history label.
//
//   const ops = linkClips(tracks, ['v', 's']);                 // [{ op: 'props', edits: [...link] }]
//   const ops = detachAudioOps(clip, block, tracks);           // volume 0 + link, then the sound's insert
//   const ops = freezeFrameOps(tracks, { clip, track: 1, atMs: 1500, still: 'assets/v-frame-1_5s.png' });

import { clipFade, declarations, kindOf } from '@film-doc';
import type { LooseClip, Op } from '../filmops';
import { makeRoom } from './gestures';
import type { TimelineBlock } from './lanes';
import { EDGE_MS, FREEZE_MS, snapToFrame, trackOf, type EditTrack } from './model';

type Edit = { clip: string; prop: string; value: unknown };

const linksIn = (tracks: EditTrack[]) => new Set(tracks.flatMap((t) => t.clips.map((c) => c.link).filter((l): l is string => Boolean(l))));

/** A link made from an id that no clip uses as its link yet: the id, else the id, "-" and a
 *  counter from 2. */
export function freshLink(id: string, used: Set<string>): string {
  if (!used.has(id)) return id;
  for (let n = 2; ; n++) if (!used.has(`${id}-${n}`)) return `${id}-${n}`;
}

const clipsById = (tracks: EditTrack[]) => new Map(tracks.flatMap((t) => t.clips.map((c) => [c.id, c] as const)));

/** Gives two or more clips one link: the first link among them, else a fresh one from the first
 *  clip's id; edits only the clips whose link differs. */
export function linkClips(tracks: EditTrack[], ids: string[]): Op[] {
  const byId = clipsById(tracks);
  const chosen = ids.map((id) => byId.get(id)).filter((c): c is NonNullable<typeof c> => Boolean(c));
  if (chosen.length < 2) return [];
  const link = chosen.find((c) => c.link)?.link ?? freshLink(chosen[0].id, linksIn(tracks));
  const edits: Edit[] = chosen.filter((c) => c.link !== link).map((c) => ({ clip: c.id, prop: 'link', value: link }));
  return edits.length > 0 ? [{ op: 'props', edits }] : [];
}

/** Clears the chosen clips' links, and that of a clip its group would leave alone. */
export function unlinkClips(tracks: EditTrack[], ids: string[]): Op[] {
  const chosen = new Set(ids);
  const all = tracks.flatMap((t) => t.clips);
  const cleared = new Set(all.filter((c) => chosen.has(c.id) && c.link).map((c) => c.id));
  const links = new Set(all.filter((c) => cleared.has(c.id)).map((c) => c.link!));
  for (const link of links) {
    const left = all.filter((c) => c.link === link && !cleared.has(c.id));
    if (left.length === 1) cleared.add(left[0].id);
  }
  const edits: Edit[] = [...cleared].map((id) => ({ clip: id, prop: 'link', value: null }));
  return edits.length > 0 ? [{ op: 'props', edits }] : [];
}

/** Whether an unlink of the clips changes anything. */
export const canUnlink = (tracks: EditTrack[], ids: string[]) => unlinkClips(tracks, ids).length > 0;

const freeOver = (t: EditTrack, s: number, e: number) => !t.clips.some((c) => Math.min(c.endMs, e) - Math.max(c.startMs, s) > EDGE_MS);

/** The track a detached sound goes to: the first unlocked sound track after the video's that is free
 *  over its span, else the first such anywhere, else a new track after the last sound track (after
 *  the last track when there is none). */
function soundTrackFor(tracks: EditTrack[], videoTrack: number, s: number, e: number): number | { insert: number } {
  const sounds = tracks.filter((t) => t.index >= 0 && t.role === 'audio');
  const fits = (t: EditTrack) => !t.locked && freeOver(t, s, e);
  const after = sounds.find((t) => t.index > videoTrack && fits(t));
  if (after) return after.index;
  const any = sounds.find(fits);
  if (any) return any.index;
  const last = sounds.length > 0 ? Math.max(...sounds.map((t) => t.index)) : Math.max(-1, ...tracks.map((t) => t.index));
  return { insert: last + 1 };
}

/** Whether a block is a video (not a still) whose own sound can be detached. */
export const detachable = (b: TimelineBlock) => b.kind === 'video' && !b.anchor.still && Boolean(b.ownAudio) && !b.silent;

/** Detaching a video's sound: the video is muted and linked, and a sound clip of the same source,
 *  place, range, speed and level goes onto a sound track, linked to it. Empty for a missing clip. */
export function detachAudioOps(clip: LooseClip | null | undefined, block: TimelineBlock, tracks: EditTrack[]): Op[] {
  if (!clip || typeof clip.id !== 'string' || kindOf(clip) !== 'video') return [];
  const where = tracks.find((t) => t.clips.some((c) => c.id === clip.id));
  if (!where) return [];
  const own = clip.attrs?.['data-link'];
  const link = typeof own === 'string' && own !== '' ? own : freshLink(clip.id, linksIn(tracks));
  const sound: LooseClip = { src: clip.src, sound: true };
  if (clip.at !== undefined) sound.at = clip.at;
  if (clip.time !== undefined) sound.time = structuredClone(clip.time);
  if (clip.speed !== undefined) sound.speed = clip.speed;
  if (typeof clip.volume === 'number' && clip.volume !== 0) sound.volume = clip.volume;
  sound.attrs = { 'data-link': link };
  return [
    { op: 'props', edits: [{ clip: clip.id, prop: 'volume', value: 0 }, { clip: clip.id, prop: 'link', value: link }] },
    { op: 'insert', clip: sound, track: soundTrackFor(tracks, where.index, block.startMs, block.endMs) },
  ];
}

/** The moment of the source a freeze frame takes: the in-point plus the playhead's offset into the
 *  block at its speed, to the millisecond. */
export const freezeSourceMs = (b: TimelineBlock, playheadMs: number) =>
  Math.round(b.inMs + (playheadMs - b.startMs) * (b.speed ?? 1));

/** Freezing a frame: the still (3 s, with the video's box, class and style) goes in at the frame-
 *  snapped playhead on the video's track and what follows there moves right to make its room.
 *  Nothing on a locked or missing track. */
export function freezeFrameOps(tracks: EditTrack[], o: { clip: LooseClip | null | undefined; track: number; atMs: number; still: string; fps?: number; linkage?: boolean }): Op[] | null {
  const t = trackOf(tracks, o.track);
  if (!t || t.locked) return null;
  const at = Math.max(0, Math.round(snapToFrame(o.atMs, o.fps)));
  const still: LooseClip = { src: o.still, time: [0, FREEZE_MS / 1000] };
  if (o.clip?.box !== undefined) still.box = structuredClone(o.clip.box);
  if (o.clip?.class !== undefined) still.class = structuredClone(o.clip.class);
  if (o.clip?.style !== undefined) still.style = structuredClone(o.clip.style);
  const room = makeRoom(tracks, [{ track: o.track, startMs: at, endMs: at + FREEZE_MS }], { mode: 'insert', linkage: o.linkage, fps: o.fps });
  return [{ op: 'insert', clip: still, at: at / 1000, track: o.track }, ...room.ops];
}

// ---- Attributes ------------------------------------------------------------------------------------

export type AttrGroup = 'place' | 'blend' | 'volume' | 'fade';
export type Attributes = {
  from: string;
  place: unknown | null;
  blend: { opacity?: string; 'mix-blend-mode'?: string };
  volume: number;
  fade: [number, number];
  picture: boolean;
  sound: boolean;
};

const BLEND = ['opacity', 'mix-blend-mode'] as const;

/** A clip's attributes as "copy attributes" keeps them. */
export function copyAttributes(clip: LooseClip | null | undefined): Attributes {
  const kind = kindOf(clip);
  const blend: Attributes['blend'] = {};
  for (const [k, v] of declarations(typeof clip?.style === 'string' ? clip.style : '')) {
    if ((BLEND as readonly string[]).includes(k)) blend[k as (typeof BLEND)[number]] = v;
  }
  return {
    from: String(clip?.id ?? ''),
    place: clip?.box ? structuredClone(clip.box) : null,
    blend,
    volume: typeof clip?.volume === 'number' ? clip.volume : 1,
    fade: clipFade(clip) ?? [0, 0],
    picture: kind !== 'sound' && kind !== null,
    sound: kind === 'sound' || kind === 'video',
  };
}

/** The groups the paste offers for what was copied. */
export const attributeGroups = (a: Attributes): AttrGroup[] => [
  ...(a.picture ? (['place', 'blend'] as const) : []), ...(a.sound ? (['volume'] as const) : []), 'fade'];

// The style with the blend properties replaced by the copied ones; null when nothing is left.
function blendedStyle(style: unknown, blend: Attributes['blend']): string | null {
  const kept = declarations(typeof style === 'string' ? style : '').filter(([k]) => !(BLEND as readonly string[]).includes(k));
  for (const k of BLEND) if (blend[k] !== undefined) kept.push([k, blend[k]!]);
  const text = kept.map(([k, v]) => (v === '' ? k : `${k}: ${v}`)).join('; ');
  return text === '' ? null : text;
}

/** The edits of pasting the chosen groups onto each target clip other than the one copied from:
 *  its box, its blend, its level (clips with sound only) and its fades, scaled down to fit the
 *  clip's length (rounded down to the millisecond; null when both are 0). */
export function pasteAttributes(a: Attributes, groups: AttrGroup[], targets: { clip: LooseClip | null | undefined; lengthMs: number }[]): Op[] {
  const edits: Edit[] = [];
  const on = new Set(groups);
  for (const { clip, lengthMs } of targets) {
    if (!clip || typeof clip.id !== 'string' || clip.id === a.from) continue;
    const id = clip.id;
    const set = (prop: string, value: unknown) => edits.push({ clip: id, prop, value });
    const kind = kindOf(clip);
    if (on.has('place') && kind !== 'sound') set('box', a.place === null ? null : structuredClone(a.place));
    if (on.has('blend') && kind !== 'sound') {
      const style = blendedStyle(clip.style, a.blend);
      if (style !== (typeof clip.style === 'string' && clip.style !== '' ? clip.style : null)) set('style', style);
    }
    if (on.has('volume') && (kind === 'sound' || kind === 'video')) set('volume', a.volume === 1 ? null : a.volume);
    if (on.has('fade')) set('fade', fittedPair(a.fade, lengthMs));
  }
  return edits.length > 0 ? [{ op: 'props', edits }] : [];
}

// A fade pair (seconds) scaled down together to fit a length, rounded down to the millisecond.
function fittedPair(fade: [number, number], lengthMs: number): [number, number] | null {
  const [fin, fout] = fade;
  if (!(fin > 0 || fout > 0)) return null;
  const len = lengthMs / 1000;
  const k = fin + fout > len ? len / (fin + fout) : 1;
  const down = (s: number) => Math.floor(s * k * 1000 + 1e-6) / 1000;
  return [down(fin), down(fout)];
}

// ---- Loudness --------------------------------------------------------------------------------------

export const LOUDNESS_TARGETS = { web: -14, podcast: -16, broadcast: -23 } as const;
export const SILENT_LUFS = -70;
export const MAX_GAIN = 5;

export type Normalized =
  | { kind: 'silent' }
  | { kind: 'set'; volume: number | null }
  | { kind: 'capped'; volume: 5; reachable: number };

/** The level that brings a clip measured at `lufs` to the target: the gain to three decimals, at most
 *  5 (then with the loudness it reaches), null for 1; silent at or below −70 LUFS. */
export function normalizedVolume(lufs: number, target: number): Normalized {
  if (!(lufs > SILENT_LUFS)) return { kind: 'silent' };
  const gain = 10 ** ((target - lufs) / 20);
  if (gain > MAX_GAIN + 0.0005) return { kind: 'capped', volume: MAX_GAIN, reachable: Math.round((lufs + 20 * Math.log10(MAX_GAIN)) * 10) / 10 };
  const v = Math.round(gain * 1000) / 1000;
  return { kind: 'set', volume: v === 1 ? null : v };
}

/** The line a normalised clip reports. */
export function normalizedLine(clip: string, lufs: number, target: number, n: Normalized, one: boolean): string | null {
  if (n.kind === 'silent') return `${clip} has no sound to measure`;
  if (n.kind === 'capped') return `${clip} can't reach ${target} LUFS: at 500% it is ${n.reachable} LUFS`;
  if (!one) return null;
  return `${clip}: ${Math.round(lufs * 10) / 10} LUFS → ${target} LUFS (volume ${Math.round((n.volume ?? 1) * 100)}%)`;
}

/** The text shown after a replacement that fell short, from the word with its {s} (seconds, two
 *  decimals). */
export const shorterText = (shortMs: number, word = 'The new file is shorter: the clip is {s} s shorter') =>
  word.replace('{s}', (shortMs / 1000).toFixed(2));

// The studio's edit operations, applied in the page so the film follows the person's hand before
// the studio answers. They give the same film and the same messages as the studio's edit route for
// the same list: the shared case file holds both to that.
//
//   const next = applyOpsLocally(film, [{ op: 'move', clip: 'a', at: 2 }]);   // a new film value
//   try { ... } catch (e) { if (e instanceof EditOpError) show(e.message); }

import { FILM_FILE, clipFade, clipIdFor, clipKind, clipSpeed, kindOf } from '@film-doc';

export type EditKind = 'invalid' | 'conflict' | 'type';
import type { Clip, Film, FilmOverride, Track } from '@film-doc';

export type { Clip, Film, FilmOverride, FilmStage, Track } from '@film-doc';

/** A value as a reader meets it where any part of it may be missing: a film read with problems, a
 *  reply of the studio's, a clip being built. Readers check each part before they use it. */
export type Loose<T> = T extends readonly (infer E)[] ? Loose<E>[] : T extends object ? { [K in keyof T]?: Loose<T[K]> } : T;
export type LooseFilm = Loose<Film>;
export type LooseTrack = Loose<Track>;
export type LooseClip = Loose<Clip>;
/** A clip's flags that are its track's: a set one is `true`, a clear one absent. */
export type TrackFlag = 'locked' | 'hidden' | 'muted';

/** One change of a `props` edit: `prop` names a field of the clip (`start`/`end` its trimmed time,
 *  `gainDb`, `fade`, `link`, `props`), a flag of its track, `track` (an index, or `{ insert }` for a
 *  new track there) or `trackOrder` (`{ from, to }`); a null value clears the field. */
export type PropEdit = { clip: string; prop: string; value?: unknown };

/** The edit operations as sent: `op` names one, and its fields are the ones it reads. */
export type SetOp = { op: 'set'; clip: string; field: string; value?: unknown };
export type FieldsOp = { op: 'fields'; clip: string; fields?: Record<string, unknown> | null };
export type TrackOp = { op: 'track'; track: number; field: TrackFlag; value?: boolean };
export type ReorderOp = { op: 'reorder'; from: number; to: number };
export type StageOp = { op: 'stage'; w: number; h: number };
/** A new clip (`clip`) or a copy of one (`from`), placed after a clip, on a track, on a new track
 *  (`newTrack`, or `track: { insert }`), or by kind when none is named. */
export type InsertOp = {
  op: 'insert'; clip?: LooseClip; from?: string; at?: number; after?: string;
  track?: number | { insert: number }; newTrack?: number; link?: string | null;
};
export type MoveOp = { op: 'move'; clip: string; at: number; track?: number; newTrack?: number };
export type RemoveOp = { op: 'remove'; clip: string };
/** A cut at `at` with each half's time, or a clip made two halves with the fields each changes. */
export type SplitOp =
  | { op: 'split'; clip: string; at: number; time?: number[]; restTime: number[]; restId?: string }
  | { op: 'split'; clip: string; left: Record<string, unknown>; right: Record<string, unknown>; rightId?: string };
export type PropsOp = { op: 'props'; edits: PropEdit[] };
export type Op = SetOp | FieldsOp | TrackOp | ReorderOp | StageOp | InsertOp | MoveOp | RemoveOp | SplitOp | PropsOp;

/** An operation as it arrives from a caller or the studio's route: its fields are named but not yet
 *  checked, and each operation checks its own where it reads them, as the route does. */
type Unchecked<T> = { [K in keyof T]?: unknown };

/** A refused edit: `invalid` (the request is wrong), `conflict` (it names what the film no longer
 *  has), or `type` (the film or the list is malformed; the studio answers 500 with this text). */
export class EditOpError extends Error {
  constructor(public kind: EditKind, message: string) {
    super(message);
    this.name = 'EditOpError';
  }
}

function fail(kind: 'invalid' | 'conflict', message: string): never { throw new EditOpError(kind, message); }
// The engine keeps its values in its own model; where it refuses a malformed film it says so in
// these words, and the page says the same.
function typeError(text: string): never { throw new TypeError(text); }

const nullish = (v: unknown) => v === undefined || v === null;
// The types say what a film holds. The checks stay: a film read with problems reaches the edit as it
// is, and the edit then fails on it with the engine's words rather than writing through it.
const isObj = (v: unknown): v is Record<string, unknown> => v !== null && typeof v === 'object';
const roundMs = (x: number) => Math.round(x * 1000) / 1000;
const str = (v: unknown) => String(v);

function elementAt<T>(list: T[], key: unknown): { value: T | undefined; index: number } {
  if (!Array.isArray(list) && typeof list !== 'string') return { value: undefined, index: -1 };
  const k = str(key);
  const own = Object.keys(list).includes(k);
  return own ? { value: (list as unknown as Record<string, T>)[k], index: Number(k) } : { value: undefined, index: -1 };
}

function tracksOf(film: Film): Track[] {
  return film.tracks;
}

function clipsOf(track: Track | undefined): Clip[] {
  const clips = track?.clips;
  if (!Array.isArray(clips)) typeError("a track's clips are not a list");
  return clips;
}

function setOn(v: unknown, key: string, value: unknown) {
  if (!isObj(v) || Array.isArray(v)) typeError('jsval: Set on non-object');
  v[key] = value;
}

function spliceOn(list: unknown, at: number, del: number, ...items: unknown[]) {
  if (!Array.isArray(list)) typeError('jsval: Splice on non-array');
  list.splice(at, del, ...items);
}

function appendOn(list: unknown, item: unknown) {
  if (!Array.isArray(list)) typeError('jsval: Append on non-array');
  list.push(item);
}

type ClipPos = { track: number; index: number; clip: Clip };

/** The film an edit changes: a copy of the film whose tracks and clips are copied only when an
 *  operation writes to them, so what the edit leaves alone is shared with the film it came from.
 *  Operations write through `writableTrack` and `writableClip` and never into values they share. */
type Edit = { film: Film; owned: WeakSet<object> | null };

const plainObject = (v: unknown): v is Record<string, unknown> => isObj(v) && !Array.isArray(v);

function startEdit(film: Film): Edit {
  // A film that is no object of tracks is copied whole: the operations then fail on it with the
  // engine's words, as they would on any copy, and nothing in it is shared.
  if (!plainObject(film) || !Array.isArray(film.tracks)) return { film: structuredClone(film), owned: null };
  return { film: { ...film, tracks: [...film.tracks] }, owned: new WeakSet() };
}

/** The track at index t, made the edit's own first (a track that is no object stays as it is). */
function writableTrack(ed: Edit, t: number): Track {
  const tracks = tracksOf(ed.film);
  const track = tracks[t];
  if (ed.owned === null || !plainObject(track) || ed.owned.has(track)) return track;
  const copy: Track = { ...track };
  if (Array.isArray(track.clips)) copy.clips = [...track.clips];
  tracks[t] = copy;
  ed.owned.add(copy);
  return copy;
}

/** The clip at index c of track t, made the edit's own first with its track. */
function writableClip(ed: Edit, t: number, c: number): Clip {
  const clips = clipsOf(writableTrack(ed, t));
  const clip = clips[c];
  if (ed.owned === null || !plainObject(clip) || ed.owned.has(clip)) return clip;
  const copy = { ...clip };
  clips[c] = copy;
  ed.owned.add(copy);
  return copy;
}

function find(film: Film, id: unknown): ClipPos {
  const tracks = tracksOf(film);
  if (Array.isArray(tracks)) {
    for (let t = 0; t < tracks.length; t++) {
      const clips = clipsOf(tracks[t]);
      for (let c = 0; c < clips.length; c++) {
        if (clips[c]?.id === id) return { track: t, index: c, clip: clips[c] };
      }
    }
  }
  return fail('conflict', `clip "${str(id)}" is not in ${FILM_FILE} any more`);
}

/** Whether a refusal says the edit met a clip that is no longer in the film (the words above, which
 *  the studio's own edits use too). */
export const clipGoneRefusal = (message: string): boolean =>
  new RegExp(`^clip "(?:[^"\\\\]|\\\\.)*" is not in ${FILM_FILE.replace('.', '\\.')} any more$`).test(message);

/** A look-up that gives what `find` gives, for as long as no clip of the film changes place: the
 *  positions of the text ids, read once, up to the first track whose clips are no list (past it,
 *  and for any other id, `find` itself runs and fails as it would). */
function finder(film: Film): (id: unknown) => ClipPos {
  const at = new Map<string, [number, number]>();
  const tracks = tracksOf(film);
  if (Array.isArray(tracks)) {
    for (let t = 0; t < tracks.length && Array.isArray(tracks[t]?.clips); t++) {
      const clips = tracks[t].clips;
      for (let c = 0; c < clips.length; c++) {
        const id = clips[c]?.id;
        if (typeof id === 'string' && !at.has(id)) at.set(id, [t, c]);
      }
    }
  }
  return (id) => {
    const pos = typeof id === 'string' ? at.get(id) : undefined;
    if (!pos) return find(film, id);
    return { track: pos[0], index: pos[1], clip: tracksOf(film)[pos[0]].clips[pos[1]] };
  };
}

function usedIds(film: Film): unknown[] {
  const out: unknown[] = [];
  const tracks = tracksOf(film);
  if (!Array.isArray(tracks)) return out;
  for (const track of tracks) for (const clip of clipsOf(track)) out.push(clip?.id);
  return out;
}

const stringIds = (list: unknown[]) => new Set(list.filter((x): x is string => typeof x === 'string'));

function idFor(src: unknown, used: unknown[]): string {
  if (!nullish(src) && typeof src !== 'string') typeError('src.split is not a function');
  return clipIdFor(typeof src === 'string' ? src : '', stringIds(used));
}

const ID_PATTERN = /^[A-Za-z][A-Za-z0-9_-]*$/;

function mintClipId(used: unknown[], id: unknown): string {
  let base = 'clip';
  if (id) {
    const text = str(id);
    if (ID_PATTERN.test(text)) base = `${text}-b`;
  }
  const ids = stringIds(used);
  if (!ids.has(base)) return base;
  for (let n = 2; ; n++) if (!ids.has(`${base}-${n}`)) return `${base}-${n}`;
}

const emptyTrack = (): Track => ({ clips: [] });
const newTrack = (clip: Clip): Track => ({ clips: [clip] });

function targetTrack(film: Film, track: unknown, newTrackAt: unknown): number {
  const tracks = tracksOf(film);
  const count = Array.isArray(tracks) ? tracks.length : 0;
  if (!nullish(newTrackAt)) {
    if (!Number.isInteger(newTrackAt) || (newTrackAt as number) < 0 || (newTrackAt as number) > count) {
      fail('invalid', `no place ${str(newTrackAt)} for a new track`);
    }
    spliceOn(tracks, newTrackAt as number, 0, emptyTrack());
    return newTrackAt as number;
  }
  if (Number.isInteger(track) && (track as number) >= 0 && (track as number) < count && tracks[track as number]) {
    return track as number;
  }
  return fail('conflict', `no track ${str(track)}`);
}

function studioKind(clip: unknown): string {
  const kind = kindOf(clip);
  if (kind === 'page') return 'mg';
  if (kind === 'sound') return 'audio';
  return 'video';
}

function trackKind(track: Track): string {
  const clips = clipsOf(track);
  if (clips.length === 0) return 'video';
  const kind = studioKind(clips[0]);
  return clips.every((c) => studioKind(c) === kind) ? kind : 'video';
}

function sortTrack(track: Track) {
  const clips = clipsOf(track);
  const keyed = clips.map((c) => ({ key: nullish(c?.at) ? 0 : Number(c.at), clip: c }));
  keyed.sort((a, b) => a.key - b.key);
  track.clips.splice(0, clips.length, ...keyed.map((k) => k.clip));
}

function cloneClip(clip: Clip): Partial<Clip> {
  const copy: Partial<Clip> = structuredClone(clip);
  if (isObj(copy) && !Array.isArray(copy)) delete copy.id;
  return copy;
}

function setFadePair(clip: Clip, fin: number, fout: number) {
  setField(clip, 'fade', [fin, fout]);
}

function splitFades(first: Clip, second: Clip) {
  const f = clipFade(first);
  if (!f) return;
  setFadePair(first, f[0], 0);
  setFadePair(second, 0, f[1]);
}

// ---- The field setter ------------------------------------------------------------------------------

const SET_FIELDS = ['at', 'time', 'box', 'size', 'volume', 'speed', 'overrides', 'src'];
const TIME_NAMES = ['at', 'start', 'end'];
const NOT_WRITTEN = ['track', 'trackOrder', 'locked', 'hidden', 'muted', 'id'];

const validFade = (v: unknown) =>
  Array.isArray(v) && v.length === 2 && v.every((x) => typeof x === 'number' && Number.isFinite(x) && x >= 0);

function snapTime(name: unknown, value: unknown): unknown {
  if (typeof value !== 'number' || !TIME_NAMES.includes(name as string)) return value;
  if (!Number.isFinite(value)) fail('invalid', `${str(name)} is not a finite number`);
  return roundMs(value);
}

function setTimeSide(clip: Clip, isStart: boolean, value: unknown) {
  const items = Array.isArray(clip.time) ? clip.time : [];
  let start: number = items.length > 0 && !nullish(items[0]) ? items[0] : 0;
  let end: number | undefined = items.length === 2 ? items[1] : undefined;
  if (isStart) start = value === null ? 0 : Number(value);
  else end = value === null ? undefined : Number(value);
  if (!(start > 0) && nullish(end)) {
    delete clip.time;
    return;
  }
  clip.time = nullish(end) ? [start] : [start, end];
}

function setFade(clip: Clip, value: unknown) {
  const kept: unknown[] = [];
  if (Array.isArray(clip.overrides)) {
    for (const e of clip.overrides) {
      const pageEntry = (isObj(e) && !Array.isArray(e) && e.at !== undefined) || typeof e === 'string' || Array.isArray(e);
      if (pageEntry) kept.push(e);
    }
  }
  if (value !== null) {
    if (!validFade(value)) fail('invalid', 'fade has to be [in, out]: seconds, 0 or more');
    const fin = roundMs((value as number[])[0]);
    const fout = roundMs((value as number[])[1]);
    if (fin > 0 || fout > 0) kept.unshift({ fade: [fin, fout] });
  }
  if (kept.length === 0) delete clip.overrides;
  // The page's own entries are kept as they were, whatever they hold.
  else clip.overrides = kept as FilmOverride[];
}

function setAttr(clip: Clip, attr: string, value: unknown) {
  const attrs: Record<string, string> = { ...clip.attrs };
  if (typeof value === 'string' && value !== '') attrs[attr] = value;
  else delete attrs[attr];
  if (Object.keys(attrs).length > 0) clip.attrs = attrs;
  else delete clip.attrs;
}

/** A clip as the fields a set writes: the studio writes what it is given, and the film's check
 *  judges the result. */
type Fields = Record<string, unknown>;
const fieldsOf = (clip: Clip) => clip as unknown as Fields;

function setField(clip: Clip, name: unknown, value: unknown) {
  if (NOT_WRITTEN.includes(name as string)) return;
  if (name === 'src' && typeof value !== 'string') return;
  if (name === 'start' || name === 'end') {
    setTimeSide(clip, name === 'start', value);
  } else if (name === 'volume' || name === 'speed') {
    if (value === null || value === 1) delete clip[name];
    else fieldsOf(clip)[name] = value;
  } else if (name === 'gainDb') {
    if (value === null) delete clip.volume;
    else if (typeof value === 'number') {
      const v = Math.round(10 ** (value / 20) * 1000) / 1000;
      if (v === 1) delete clip.volume;
      else clip.volume = v;
    }
  } else if (name === 'at') {
    if (value === null || value === 0) delete clip.at;
    else fieldsOf(clip).at = value;
  } else if (name === 'fade') {
    setFade(clip, value);
  } else if (name === 'link') {
    setAttr(clip, 'data-link', value);
  } else if (name === 'props') {
    setAttr(clip, 'data-props', value);
  } else if (value === null) {
    delete fieldsOf(clip)[str(name)];
  } else {
    fieldsOf(clip)[str(name)] = value;
  }
}

// ---- The operations ---------------------------------------------------------------------------------

function writableFound(ed: Edit, id: unknown): Clip {
  const pos = find(ed.film, id);
  return writableClip(ed, pos.track, pos.index);
}

function opSet(ed: Edit, op: Unchecked<SetOp>) {
  const name = op.field;
  if (typeof name !== 'string' || !SET_FIELDS.includes(name)) fail('invalid', `Studio does not set "${str(name)}" on a clip`);
  const clip = fieldsOf(writableFound(ed, op.clip));
  if (nullish(op.value)) delete clip[name as string];
  else clip[name as string] = op.value;
}

function opFields(ed: Edit, op: Unchecked<FieldsOp>) {
  const clip = writableFound(ed, op.clip);
  const fields = op.fields;
  if (nullish(fields)) return;
  for (const [k, v] of Object.entries(fields)) {
    if (k === 'id') continue;
    if (nullish(v)) delete fieldsOf(clip)[k];
    else fieldsOf(clip)[k] = v;
  }
}

const TRACK_FLAGS = ['locked', 'hidden', 'muted'];

function opTrack(ed: Edit, op: Unchecked<TrackOp>) {
  const name = op.field;
  if (typeof name !== 'string' || !TRACK_FLAGS.includes(name)) fail('invalid', `a track has no "${str(name)}"`);
  const at = elementAt(tracksOf(ed.film), op.track);
  if (!at.value) fail('conflict', `no track ${str(op.track)}`);
  const track = writableTrack(ed, at.index);
  if (op.value) setOn(track, name as string, true);
  else delete (track as unknown as Fields)[name as string];
}

function opReorder(ed: Edit, op: Unchecked<ReorderOp>) {
  const tracks = tracksOf(ed.film);
  const from = elementAt(tracks, op.from);
  const to = op.to;
  if (!from.value || !Number.isInteger(to) || (to as number) < 0 || (to as number) >= tracks.length) fail('conflict', 'no such tracks to reorder');
  tracks.splice(from.index, 1);
  tracks.splice(to as number, 0, from.value!);
}

const stageSide = (v: unknown) => Number.isInteger(v) && (v as number) > 0 && (v as number) <= 8192;

function opStage(ed: Edit, op: Unchecked<StageOp>) {
  const film = ed.film;
  if (!stageSide(op.w) || !stageSide(op.h)) fail('invalid', 'a stage is whole pixels, up to 8192');
  // A new stage object: whoever still holds the old one keeps seeing the old size.
  const stage = { ...film.stage };
  stage.w = op.w as number;
  stage.h = op.h as number;
  setOn(film, 'stage', stage);
}

function setStart(clip: Partial<Clip>, at: number) {
  if (at === 0) delete clip.at;
  else clip.at = at;
}

function insertPlace(tracks: Track[], track: Record<string, unknown>): number {
  let at = Math.trunc(Number(track.insert));
  at = Math.max(0, Math.min(Array.isArray(tracks) ? tracks.length : 0, at));
  return Number.isNaN(at) ? 0 : at;
}

function placeByKind(ed: Edit, clip: Clip) {
  const tracks = tracksOf(ed.film);
  const kind = studioKind(clip);
  const list = Array.isArray(tracks) ? [...tracks] : [];
  for (let i = list.length - 1; i >= 0; i--) {
    const clips = clipsOf(list[i]);
    if (clips.length > 0 && trackKind(list[i]) === kind) {
      clipsOf(writableTrack(ed, i)).push(clip);
      return;
    }
  }
  appendOn(tracks, newTrack(clip));
}

const playable = (clip: unknown): clip is Partial<Clip> & { src: string } =>
  isObj(clip) && typeof clip.src === 'string' && clipKind(clip.src) !== null;

function opInsert(ed: Edit, op: Unchecked<InsertOp>) {
  const film = ed.film;
  const tracks = tracksOf(film);
  const from = op.from;
  const clip = nullish(from) ? op.clip : cloneClip(find(film, from).clip);
  if (!playable(clip)) fail('invalid', 'an insert needs a clip with a src Studio can play');
  const src = clip.src;
  const ids = usedIds(film);
  const id = clip.id;
  const known = typeof id === 'string' && ids.includes(id);
  // The same insert sent again (a retry, or a repeated paste) must not add the clip twice.
  if (nullish(from) && known && find(film, id).clip.src === src) return;
  const added: Clip = { ...clip, id: typeof id === 'string' && id !== '' && !known ? id : clipIdFor(src, stringIds(ids)) };
  if (Object.hasOwn(op, 'link')) setField(added, 'link', op.link);
  const at = op.at;
  if (!nullish(at)) {
    if (typeof at !== 'number' || !Number.isFinite(at)) fail('invalid', 'at has to be seconds');
    setStart(added, roundMs(at));
  }
  const { after, track, newTrack: newTrackAt } = op;
  if (!nullish(after)) {
    const pos = find(film, after);
    clipsOf(writableTrack(ed, pos.track)).splice(pos.index + 1, 0, added);
  } else if (isObj(track)) {
    spliceOn(tracks, insertPlace(tracks, track), 0, newTrack(added));
  } else if (nullish(track) && nullish(newTrackAt)) {
    placeByKind(ed, added);
  } else {
    const target = writableTrack(ed, targetTrack(film, track, newTrackAt));
    clipsOf(target).push(added);
    sortTrack(target);
  }
}

function opMove(ed: Edit, op: Unchecked<MoveOp>) {
  const film = ed.film;
  const pos = find(film, op.clip);
  const at = op.at;
  if (typeof at !== 'number' || !(at >= 0)) fail('invalid', 'a move needs at: seconds from 0');
  // Taken out first: a track left empty stays in place until the edit ends, so the indexes that the
  // move names still count it.
  clipsOf(writableTrack(ed, pos.track)).splice(pos.index, 1);
  const target = nullish(op.track) && nullish(op.newTrack) ? pos.track : targetTrack(film, op.track, op.newTrack);
  const moved = { ...pos.clip };
  setStart(moved, roundMs(at));
  const dest = writableTrack(ed, target);
  clipsOf(dest).push(moved);
  sortTrack(dest);
}

function opRemove(ed: Edit, op: Unchecked<RemoveOp>) {
  const pos = find(ed.film, op.clip);
  clipsOf(writableTrack(ed, pos.track)).splice(pos.index, 1);
}

function iterate(v: unknown): unknown[] {
  if (isObj(v)) {
    const items = v as Partial<Iterable<unknown>>;
    if (typeof items[Symbol.iterator] !== 'function') typeError(`${Array.isArray(v) ? 'object' : 'object'} is not iterable`);
    return [...(items as Iterable<unknown>)];
  }
  if (typeof v === 'string') return [...v];
  const text = typeof v === 'number' && Object.is(v, -0) ? '-0' : str(v);
  return typeError(`${text} is not iterable`);
}

function splitByTime(ed: Edit, op: Unchecked<Extract<SplitOp, { restTime: unknown }>>) {
  const film = ed.film;
  const pos = find(film, op.clip);
  const restTime = op.restTime;
  const marks = nullish(restTime) ? [] : iterate(restTime);
  const low = marks.length > 0 ? marks[0] : undefined;
  const high = marks.length > 1 ? marks[1] : undefined;
  const at = op.at;
  // Compared as the engine compares them, whatever they are.
  if (typeof at !== 'number' || !(at > 0) || !((high as number) > (low as number))) {
    fail('invalid', "a split needs at and both halves' time");
  }
  const clip = writableClip(ed, pos.track, pos.index);
  const rest = structuredClone(clip);
  const ids = usedIds(film);
  const restId = op.restId;
  fieldsOf(rest).id = restId && !ids.includes(restId) ? restId : idFor(clip.src, ids);
  // The rest always names its start, 0 included: it begins where the cut was made.
  rest.at = roundMs(at);
  fieldsOf(rest).time = restTime;
  fieldsOf(clip).time = op.time;
  if (op.time === undefined) delete clip.time;
  if (rest.time === undefined) delete rest.time;
  splitFades(clip, rest);
  clipsOf(writableTrack(ed, pos.track)).splice(pos.index + 1, 0, rest);
}

function setHalf(half: Clip, members: unknown) {
  if (nullish(members)) return;
  for (const [k, v] of Object.entries(members as object)) setField(half, k, snapTime(k, v));
}

function splitInHalves(ed: Edit, op: Unchecked<Extract<SplitOp, { left: unknown }>>) {
  const pos = find(ed.film, op.clip);
  const left = structuredClone(pos.clip);
  const right = structuredClone(pos.clip);
  const ids = usedIds(ed.film);
  const rightId = op.rightId;
  right.id = typeof rightId === 'string' && ID_PATTERN.test(rightId) && !ids.includes(rightId)
    ? rightId : mintClipId(ids, pos.clip.id);
  splitFades(left, right);
  setHalf(left, op.left);
  setHalf(right, op.right);
  clipsOf(writableTrack(ed, pos.track)).splice(pos.index, 1, left, right);
}

function opSplit(ed: Edit, op: Unchecked<SplitOp>) {
  if (Object.hasOwn(op, 'left')) splitInHalves(ed, op);
  else splitByTime(ed, op);
}

// ---- props ----------------------------------------------------------------------------------------

type Phase = 'plain' | 'flag' | 'track' | 'order';
const phaseOf = (prop: unknown): Phase =>
  TRACK_FLAGS.includes(prop as string) ? 'flag' : prop === 'track' ? 'track' : prop === 'trackOrder' ? 'order' : 'plain';

function opProps(ed: Edit, op: Unchecked<PropsOp>) {
  const film = ed.film;
  const tracks = tracksOf(film);
  const list = op.edits;
  if (!Array.isArray(list) || list.length === 0) fail('invalid', 'props needs edits');
  const edits = [...list].map((edit) => {
    if (nullish(edit)) typeError(`Cannot read properties of ${str(edit)} (reading 'prop')`);
    const prop = isObj(edit) ? edit.prop : undefined;
    return { edit: edit as Record<string, unknown>, prop, phase: phaseOf(prop) };
  });
  const touched: Track[] = [];
  const touch = (t: Track) => { if (!touched.includes(t)) touched.push(t); };
  // No clip changes place until the moves are collected: one look-up serves the three passes.
  const findClip = finder(film);

  for (const e of edits) {
    if (e.phase !== 'plain') continue;
    const pos = findClip(e.edit.clip);
    const value = snapTime(e.prop, e.edit.value);
    setField(writableClip(ed, pos.track, pos.index), e.prop, value);
    if (e.prop === 'at') touch(tracks[pos.track]);
  }
  // Flags go to the track that holds the clip before any move of the batch.
  for (const e of edits) {
    if (e.phase !== 'flag') continue;
    const pos = findClip(e.edit.clip);
    const track = writableTrack(ed, pos.track);
    if (e.edit.value === true) setOn(track, e.prop as string, true);
    else delete (track as unknown as Fields)[e.prop as string];
  }
  // Moves are collected first and name their tracks as objects: every index of the batch counts the
  // tracks as they stood before the first move.
  type Move = { clip: Clip; from: Track; to?: Track; before?: Track; insert: boolean };
  const moves: Move[] = [];
  for (const e of edits) {
    if (e.phase !== 'track') continue;
    const pos = findClip(e.edit.clip);
    const value = e.edit.value;
    const insertAt = isObj(value) && !Array.isArray(value) && typeof value.insert === 'number' ? value.insert : undefined;
    const byIndex = typeof value === 'number';
    if (insertAt === undefined && !byIndex) {
      fail('invalid', 'track has to be the index of a track, or { insert: index } for a new one');
    }
    // Every track a move names is the edit's own from here on, so the objects held here stay the
    // ones in the film.
    const from = writableTrack(ed, pos.track);
    if (insertAt !== undefined) {
      const place = elementAt(tracks, insertAt);
      const before = place.value ? writableTrack(ed, place.index) : undefined;
      moves.push({ clip: pos.clip, from, before, insert: true });
      continue;
    }
    if (value === pos.track) continue;
    const to = elementAt(tracks, value);
    if (!to.value) fail('conflict', `no track ${str(value)}`);
    moves.push({ clip: pos.clip, from, to: writableTrack(ed, to.index), insert: false });
  }
  for (const m of moves) {
    const clips = clipsOf(m.from);
    const at = clips.indexOf(m.clip);
    if (at >= 0) clips.splice(at, 1);
  }
  for (const m of moves) {
    if (m.to === undefined) continue;
    clipsOf(m.to).push(m.clip);
    touch(m.to);
  }
  for (const m of moves) {
    if (!m.insert) continue;
    let place = m.before === undefined ? -1 : tracks.indexOf(m.before);
    if (place < 0) place = tracks.length;
    tracks.splice(place, 0, newTrack(m.clip));
  }
  for (const t of touched) sortTrack(t);

  for (const e of edits) {
    if (e.phase !== 'order') continue;
    const value = e.edit.value;
    const v = isObj(value) && !Array.isArray(value) ? value : undefined;
    const from = v?.from;
    const to = v?.to;
    if (!Number.isInteger(from) || !Number.isInteger(to)) fail('invalid', 'trackOrder has to be { from, to }');
    const track = elementAt(tracks, from);
    if (track.index < 0) fail('conflict', `no track ${str(from)}`);
    if (from === to) continue;
    tracks.splice(track.index, 1);
    const place = Math.max(0, Math.min(tracks.length, to as number));
    tracks.splice(place, 0, track.value!);
  }
}

// ---- The whole edit -------------------------------------------------------------------------------

const OPS: Record<string, (ed: Edit, op: Op) => void> = {
  set: opSet, move: opMove, insert: opInsert, remove: opRemove, split: opSplit, track: opTrack,
  reorder: opReorder, props: opProps, fields: opFields, stage: opStage,
};

function applyOp(ed: Edit, op: unknown) {
  if (nullish(op)) typeError(`Cannot read properties of ${str(op)} (reading 'op')`);
  const name = (op as Op).op;
  const fn = typeof name === 'string' && Object.hasOwn(OPS, name) ? OPS[name] : undefined;
  if (!fn) fail('invalid', `unknown operation ${str(name)}`);
  fn!(ed, op as Op);
}

function dropEmptyTracks(film: Film) {
  const tracks = tracksOf(film);
  const kept = (Array.isArray(tracks) ? tracks : []).filter((t) => clipsOf(t).length > 0);
  setOn(film, 'tracks', kept);
}

function fitFades(ed: Edit) {
  const tracks = tracksOf(ed.film);
  for (let t = 0; t < tracks.length; t++) {
    const clips = clipsOf(tracks[t]);
    for (let c = 0; c < clips.length; c++) {
      const clip = clips[c];
      const f = clipFade(clip);
      const time = clip?.time;
      if (!f || !Array.isArray(time) || time.length !== 2) continue;
      const length = (Number(time[1]) - Number(time[0])) / clipSpeed(clip);
      if (!(f[0] + f[1] > length + 1e-9)) continue;
      const k = Math.max(0, length) / (f[0] + f[1]);
      // Down to whole milliseconds, never up, so that the two sides together never pass the length.
      setFadePair(writableClip(ed, t, c), Math.floor(f[0] * k * 1000) / 1000, Math.floor(k * f[1] * 1000) / 1000);
    }
  }
}

/** The film after the operations, as a new value (the given film is not changed, and the tracks and
 *  clips the edit did not touch are the given film's own objects, so neither may be changed in
 *  place afterwards); throws EditOpError for a refused edit, its message the studio's for the same
 *  list. */
export function applyOpsLocally(film: Film, ops: unknown): Film {
  const ed = startEdit(film);
  const next = ed.film;
  try {
    if (!Array.isArray(ops) || ops.length === 0) fail('invalid', 'an edit needs at least one operation');
    for (const op of [...(ops as unknown[])]) applyOp(ed, op);
    dropEmptyTracks(next);
    fitFades(ed);
  } catch (e) {
    if (e instanceof EditOpError) throw e;
    if (e instanceof TypeError) throw new EditOpError('type', `filmops: ${e.message}`);
    throw e;
  }
  return next;
}

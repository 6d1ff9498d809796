// What the export center asks of the studio and shows of its jobs, worked out without drawing: the
// project's jobs merged as events bring them, each row's choices with their defaults and the ask
// they make, the choices remembered between openings, and a job's title and progress as a row says
// them. The center (ExportCenter.tsx) and the tray (ExportTray.tsx) draw with these.
//
//   const ask = videoAsk(30, defaultVideoOptions, 12000, false);   // { kind: 'video', fps: 30, ... }
//   const jobs = mergeJobs(known, incoming);                        // newest first, one copy a job

import { kindOf } from '@film-doc';
import { format, type WordKey } from '../../lib/words';
import type { LooseTrack } from '../filmops';
import type { Words } from '../../lib/words';

export type ExportJob = {
  id: string; project: string; name: string; kind: string; status: string; progress: number;
  phase: string | null; framesDone: number; framesTotal: number; outputs: string[]; out?: string; error?: string; at: number;
  /** The request as the studio received it. */
  ask?: Record<string, unknown> | null;
  /** The drafts folder an editing-software draft could not be written to (it went to the export folder). */
  draftsRefused?: string;
};

/** How far a job has gone: waiting, then running, then ended. */
const stage = (j: ExportJob) => (j.status === 'waiting' ? 0 : j.status === 'running' ? 1 : 2);

/** The jobs by id, newest first; a newer copy of a job replaces the older one. A copy that is
 *  behind the one known (a start's reply arriving after the events of a job that already ended)
 *  is dropped. */
export function mergeJobs(known: ExportJob[], incoming: ExportJob[]): ExportJob[] {
  const byId = new Map(known.map((j) => [j.id, j]));
  for (const j of incoming) {
    if (!j || typeof j.id !== 'string') continue;
    const was = byId.get(j.id);
    if (was && (stage(was) > stage(j) || (stage(was) === stage(j) && stage(j) === 1 && was.progress > j.progress))) continue;
    byId.set(j.id, j);
  }
  return [...byId.values()].sort((a, b) => b.at - a.at);
}

/** The share shown on the project's tab while exports run: the mean progress of the running jobs,
 *  floored to two decimals; null while none runs (a waiting job has not started and counts for nothing). */
export function exportingShare(jobs: ExportJob[]): number | null {
  const running = jobs.filter((j) => j.status === 'running');
  if (running.length === 0) return null;
  const mean = running.reduce((sum, j) => sum + (Number.isFinite(j.progress) ? Math.min(1, Math.max(0, j.progress)) : 0), 0) / running.length;
  // A hair over, so that a share such as 0.29, which is 28.999… hundredths in binary, floors to itself.
  return Math.floor(mean * 100 + 1e-9) / 100;
}

/** What a running job's row says: the share, and once the render has drawn its first frame the
 *  frames drawn, so a long render shows it moves before its first whole percent. */
export function runningText(j: ExportJob, t: Words): string {
  const pct = String(Math.floor(j.progress * 100));
  if (j.framesTotal > 0 && j.framesDone > 0) return format(t('exports.frames'), { pct, done: j.framesDone, total: j.framesTotal });
  if (j.phase === 'preparing') return t('exports.preparing');
  if (j.phase === 'copying') return format(t('exports.copying'), { pct });
  return `${pct}%`;
}

/** What a job's row is called: its output's file name once it has its own, else the film's name
 *  (a file being written still has its hidden partial name). */
export function jobTitle(j: ExportJob, t?: Words): string {
  const parts = j.out ? j.out.split('/') : [];
  // A draft is its folder: the file the job names inside it is the same for every draft. Its folder
  // (the film's bare name, as the editing software lists it) is told with whose draft it is.
  const format = j.kind === 'nle' && typeof j.ask?.format === 'string' ? j.ask.format : '';
  const software = t && (format === 'jianying' || format === 'capcut') ? t(`exports.nleKinds.${format}`) : '';
  if (j.kind === 'nle' && parts.length > 1 && parts[parts.length - 1] === 'draft_info.json') {
    return software ? `${parts[parts.length - 2]} · ${software}` : parts[parts.length - 2];
  }
  if (software && !j.out) return `${j.name} · ${software}`;
  const file = parts.pop() ?? '';
  return file && !/^\..+\.partial-\d+-[0-9a-f]+/.test(file) ? file : j.name;
}

/** The sizes of a project's parts as the export list gives them; null for a part it does not have. */
export type ProjectSizes = { work: number; history: number | null; chat: number | null; logs: number | null };

/** Bytes as a person reads them: 0 B, 12 KB, 3.4 MB, 1.2 GB. */
export function sizeText(bytes: number): string {
  const units = ['B', 'KB', 'MB', 'GB', 'TB'];
  let n = bytes;
  let u = 0;
  while (n >= 1000 && u < units.length - 1) { n /= 1000; u++; }
  return `${u === 0 || n >= 10 ? Math.round(n) : n.toFixed(1)} ${units[u]}`;
}

/** The choices of the subtitles, sound and project rows. */
export type FileOptions = {
  subtitles: 'srt' | 'vtt' | 'txt'; sound: 'wav' | 'm4a' | 'mp3'; stems: boolean;
  projectAs: 'zip' | 'folder'; parts: ('history' | 'chat' | 'logs')[];
};
export const defaultFileOptions: FileOptions = { subtitles: 'srt', sound: 'wav', stems: false, projectAs: 'zip', parts: [] };

/** The subtitles, sound and project asks of the rows' choices; a part the project lacks is left out. */
export function fileAsksOf(o: FileOptions, sizes: ProjectSizes | null): { subtitles: Record<string, unknown>; audio: Record<string, unknown>; project: Record<string, unknown> } {
  const parts = o.parts.filter((p) => sizes != null && sizes[p] != null);
  return {
    subtitles: { kind: 'subtitles', format: o.subtitles },
    audio: { kind: 'audio', ...(o.sound === 'wav' ? {} : { format: o.sound }), ...(o.stems ? { stems: true } : {}) },
    project: { kind: 'project', ...(o.projectAs === 'folder' ? { as: 'folder' } : {}), ...(parts.length ? { parts } : {}) },
  };
}

/** The choices of the whole-film video row; an empty text or a 0 is the export's own default, left
 *  out of the ask. The quality is always sent for a codec it counts for. */
export type VideoOptions = {
  codec: string; quality: Quality; frame: string; fill: 'contain' | 'cover'; shortEdge: number;
  from: string; to: string; sidecar: '' | 'srt' | 'vtt'; loudness: number;
  /** Several stretches drawn one after another, "from-to" seconds separated by commas; '' for none. */
  parts?: string;
};
export const qualities = ['standard', 'high', 'master'] as const;
export type Quality = typeof qualities[number];
export const defaultVideoOptions: VideoOptions = {
  codec: '', quality: 'high', frame: 'native', fill: 'contain', shortEdge: 0, from: '', to: '', sidecar: '', loudness: 0, parts: '',
};

/** The codecs whose files a quality shapes (ProRes and PNG frames have one quality of their own). */
const QUALITY_CODECS = new Set(['', 'h264', 'hevc', 'vp9', 'hevc_alpha']);
export const qualityCounts = (codec: string) => QUALITY_CODECS.has(codec);

/** The video codecs offered, H.264 ('') first, as the export list says this computer's ffmpeg can
 *  make them: one it has not said it lacks is offered, but HEVC with alpha only where it has the
 *  encoder (only macOS has one). */
export function codecChoices(can: Record<string, boolean>): string[] {
  return [
    '', ...(can.hevc !== false ? ['hevc'] : []), ...(can.vp9 !== false ? ['vp9'] : []),
    ...(can.prores !== false ? ['prores422hq', 'prores4444'] : []), ...(can.hevcAlpha === true ? ['hevc_alpha'] : []), 'png',
  ];
}

/** The choices of the one-clip row: the clip film is drawn at its stage's size times `scale`. */
export type ClipOptions = { scale: number };
export const defaultClipOptions: ClipOptions = { scale: 1 };

/** The seconds of a range field, or null when it is not a number of seconds. */
const seconds = (text: string): number | null => {
  const n = Number(text.trim().replace(',', '.'));
  return text.trim() && Number.isFinite(n) && n >= 0 ? n : null;
};

/** The part of the film a video covers: null for the whole film, 'bad' for a range that is not one. */
export function rangeOf(o: { from: string; to: string }, durationMs: number): [number, number] | null | 'bad' {
  if (!o.from.trim() && !o.to.trim()) return null;
  const from = o.from.trim() ? seconds(o.from) : 0;
  const to = o.to.trim() ? seconds(o.to) : durationMs / 1000;
  return from == null || to == null || !(to > from) ? 'bad' : [from, to];
}

/** The most stretches one export draws. */
const MAX_PARTS = 100;

/** The stretches of the film an export covers, of a range's two fields and a list of parts ("0-1.5,
 *  3-4"): null for the whole film, else the [from, to] seconds in the order given, or the word of
 *  what is wrong (a range that is not one, parts that are not, or both a range and parts). */
export function spansOf(o: { from: string; to: string; parts?: string }, durationMs: number): [number, number][] | null | { bad: WordKey } {
  const items = (o.parts ?? '').split(/[,;]/).map((p) => p.trim()).filter(Boolean);
  if (!items.length) {
    const range = rangeOf(o, durationMs);
    return range === 'bad' ? { bad: 'exports.video2.badRange' } : range && [range];
  }
  if (o.from.trim() || o.to.trim()) return { bad: 'exports.video2.rangeOrParts' };
  const spans: [number, number][] = [];
  for (const item of items) {
    const m = /^(\d+(?:\.\d+)?)\s*[-–]\s*(\d+(?:\.\d+)?)$/.exec(item);
    if (!m || !(Number(m[2]) > Number(m[1]))) return { bad: 'exports.video2.badParts' };
    spans.push([Number(m[1]), Number(m[2])]);
  }
  return spans.length <= MAX_PARTS ? spans : { bad: 'exports.video2.badParts' };
}

/** The part of an ask that says which stretches to draw: one `range`, several `ranges` or nothing. */
function spansAsk(spans: ReturnType<typeof spansOf>): Record<string, unknown> {
  if (!Array.isArray(spans)) return {};
  return spans.length === 1 ? { range: spans[0] } : { ranges: spans };
}

/** The video ask of the row's choices at the film's rate. */
export function videoAsk(fps: number, o: VideoOptions, durationMs: number, burn: boolean): Record<string, unknown> {
  return {
    kind: 'video', fps,
    ...(o.codec ? { codec: o.codec } : {}), ...(qualityCounts(o.codec) ? { quality: o.quality } : {}),
    ...(o.frame !== 'native' ? { frame: o.frame, fill: o.fill } : {}),
    ...(o.shortEdge ? { shortEdge: o.shortEdge } : {}),
    ...spansAsk(spansOf(o, durationMs)), ...(o.sidecar ? { sidecar: o.sidecar } : {}),
    ...(o.loudness ? { loudness: o.loudness } : {}), ...(burn ? { burnSubtitles: true } : {}),
  };
}

/** The choices of an editing-software row. */
export type NleOptions = { fps: number; audio: 'clips' | 'stems'; media: 'copy' | 'link'; subtitles: boolean };
export const defaultNleOptions: NleOptions = { fps: 0, audio: 'clips', media: 'copy', subtitles: true };

/** The editing-software ask of a format with the row's choices (a 0 rate is the film's). */
export function nleAsk(format: string, o: NleOptions): Record<string, unknown> {
  return {
    kind: 'nle', format, ...(o.fps ? { fps: o.fps } : {}), ...(o.audio === 'stems' ? { audio: 'stems' } : {}),
    ...(o.media === 'link' ? { media: 'link' } : {}), ...(o.subtitles ? {} : { subtitles: false }),
  };
}

/** The choices the center remembers from one opening to the next. */
export type RememberedChoices = { picture: PictureOptions; video: VideoOptions; clip: ClipOptions; files: FileOptions; into: string };

/** `stored` over `fallback`, key by key, keeping only values of the fallback's own type. */
function sameShape<T extends Record<string, unknown>>(fallback: T, stored: unknown): T {
  const out: Record<string, unknown> = { ...fallback };
  if (!stored || typeof stored !== 'object') return fallback;
  for (const [k, v] of Object.entries(fallback)) {
    const got = (stored as Record<string, unknown>)[k];
    if (Array.isArray(v) ? Array.isArray(got) && got.every((x) => typeof x === 'string') : typeof got === typeof v) out[k] = got;
  }
  return out as T;
}

/** The choices kept from the last opening, the defaults for any the store lacks or cannot be read. */
export function rememberedChoices(text: string | null): RememberedChoices {
  let v: Record<string, unknown> = {};
  try { v = text ? JSON.parse(text) ?? {} : {}; } catch { v = {}; }
  const video = sameShape(defaultVideoOptions, v.video);
  // A quality of no known name (the empty one kept before, which the export read as high) is high.
  if (!qualities.includes(video.quality)) video.quality = 'high';
  return {
    picture: sameShape(defaultPictureOptions, v.picture), video, clip: sameShape(defaultClipOptions, v.clip),
    files: sameShape(defaultFileOptions, v.files), into: typeof v.into === 'string' ? v.into : '',
  };
}

/** A folder as a person reads it: the home folder as ~, so the machine's own account path stays out of sight. */
export const folderText = (folder: string): string => folder.replace(/^\/(?:home\/[^/]+|root)(?=\/|$)/, '~');

/** The choices the picture exports offer, each as its select or checkbox shows it. */
export type PictureOptions = {
  gifWidth: number; gifFps: number; stillsFormat: 'png' | 'jpg'; stillsAs: 'auto' | 'files' | 'zip';
  posterFormat: 'png' | 'jpg'; slidesFormat: 'pptx' | 'pdf'; burn: boolean;
  /** The GIF's range and parts, as the video row's. */
  gifFrom?: string; gifTo?: string; gifParts?: string;
};
export const defaultPictureOptions: PictureOptions = {
  gifWidth: 640, gifFps: 15, stillsFormat: 'png', stillsAs: 'auto', posterFormat: 'png', slidesFormat: 'pptx', burn: false,
  gifFrom: '', gifTo: '', gifParts: '',
};

/** The picture asks the center offers beside the video, each a row with its word (and the word of
 *  what is wrong with its choices, when something is); subtitles are burnt into the pictures of
 *  every kind that draws them when `o.burn` is set. */
export function exportAsks(playheadMs: number, durationMs: number,
  o: PictureOptions = defaultPictureOptions): { word: WordKey; ask: Record<string, unknown>; bad?: WordKey }[] {
  const at = Math.round(Math.min(Math.max(0, playheadMs), Math.max(0, durationMs - 1))) / 1000;
  const burn = o.burn ? { burnSubtitles: true } : {};
  const gifSpans = spansOf({ from: o.gifFrom ?? '', to: o.gifTo ?? '', parts: o.gifParts ?? '' }, durationMs);
  return [
    {
      word: 'exports.gif', ask: { kind: 'gif', width: o.gifWidth, fps: o.gifFps, ...spansAsk(gifSpans), ...burn },
      ...(gifSpans && !Array.isArray(gifSpans) ? { bad: gifSpans.bad } : {}),
    },
    { word: 'exports.stills', ask: { kind: 'stills', format: o.stillsFormat, ...(o.stillsAs === 'auto' ? {} : { as: o.stillsAs }), ...burn } },
    { word: 'exports.poster', ask: { kind: 'poster', at, format: o.posterFormat, ...burn } },
    { word: 'exports.slides', ask: { kind: 'slides', format: o.slidesFormat, ...burn } },
  ];
}

/** The clips of the film a video of one clip alone can be made of: those with an id that show a
 *  picture (pages, videos, stills), each once, in track order. */
export function clipChoices(film: { tracks?: unknown } | null | undefined): string[] {
  const ids: string[] = [];
  // Read as the film may hold it: anything that is no list of tracks holds none.
  for (const track of (Array.isArray(film?.tracks) ? film.tracks : []) as (LooseTrack | null)[])
    for (const clip of Array.isArray(track?.clips) ? track.clips : []) {
      const kind = kindOf(clip);
      if (typeof clip.id === 'string' && clip.id && (kind === 'page' || kind === 'video' || kind === 'still') && !ids.includes(clip.id)) ids.push(clip.id);
    }
  return ids;
}

/** The ask of a video of one clip alone at the film's rate, at the row's scale. */
export const clipAsk = (clip: string, fps: number, o: ClipOptions = defaultClipOptions): Record<string, unknown> =>
  ({ kind: 'video', clip, fps, ...(o.scale !== 1 ? { scale: o.scale } : {}) });

/** The editing-software formats, each a row. */
export const nleFormats = ['fcpxml', 'xml', 'jianying', 'capcut'] as const;

/** A batch started from the center: its jobs' ids in the order asked, and the titles of the rows they came from. */
export type ExportBatch = { ids: string[]; titles: string[] };

/** One item of a finished batch as its summary tells it: how it ended and its file or its reason. */
export type BatchItemEnd = { id: string; title: string; status: 'done' | 'failed' | 'cancelled'; file?: string; reason?: string };

/** A batch's items once every one of them has ended, in the order they were asked, each called by
 *  its row's title; null while one still waits or runs, or when the jobs are not all known. A
 *  stopped item's reason is left out when it is only the queue's own "cancelled". */
export function batchEnds(jobs: ExportJob[], { ids, titles }: ExportBatch): BatchItemEnd[] | null {
  const byId = new Map(jobs.map((j) => [j.id, j]));
  const items: BatchItemEnd[] = [];
  for (const [k, id] of ids.entries()) {
    const j = byId.get(id);
    if (!j || (j.status !== 'done' && j.status !== 'failed' && j.status !== 'cancelled')) return null;
    const reason = j.error && !(j.status === 'cancelled' && j.error === 'cancelled') ? j.error : undefined;
    items.push({ id, title: titles[k] ?? jobTitle(j), status: j.status, ...(j.status === 'done' && j.out ? { file: j.out } : {}), ...(reason ? { reason } : {}) });
  }
  return items.length ? items : null;
}

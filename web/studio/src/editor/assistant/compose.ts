// What a sent message carries to the model: the composer's text with each studio reference
// written as a numbered mark, the block that describes the references, and the pictures within the
// studio's limits; and the reference marks of a reply read back as chips.
//
//   const m = messageText(composerText, chips, stage);   // { prompt, text, numbered }
//   const { send, pathOnly } = await pickPictures(refPictures, attached, prepare);
//   replyMarks('at [[t:12.5]]');                          // ['at ', { kind: 't', label: '0:12.5', ... }]

import type { Obj } from './wire';
import type { WordKey } from '../../lib/words';

/** The invisible separator around a chip's id in the composer text. */
export const MARK = '\u2063';

export type Chip = { id: string; kind: string; label: string; detail?: string; image?: Obj; target?: Obj; path?: string; name?: string };

/** A time as minutes, ":" and seconds with one decimal ("1:05.5"). */
export function clock(sec: number): string {
  const tenths = Math.round(sec * 10);
  const m = Math.floor(tenths / 600);
  const s = (tenths - m * 600) / 10;
  return `${m}:${s < 10 ? '0' : ''}${s.toFixed(1)}`;
}

const secs = (n: number) => `${n.toFixed(3)} s`;
const quote = (s: string, limit: number) => JSON.stringify(s.slice(0, limit)).replace(/</g, '\\u003c').replace(/>/g, '\\u003e');
const plain = (s: string) => (/[<>]/.test(s) ? quote(s, 100000) : s);
const cut = (s: string, n: number) => (s.length > n ? `${s.slice(0, n - 1)}…` : s);
const num = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
const boxText = (b: Obj) => `x=${Math.round(b.x)} y=${Math.round(b.y)} w=${Math.round(b.w)} h=${Math.round(b.h)}`;
const ids = (l: unknown) => (Array.isArray(l) && l.length ? `clips ${l.join(', ')}` : null);

/** The chip that stands for a studio reference in the composer. */
export function chipOf(ref: Obj): Chip {
  const kind = ref.kind;
  const base = (id: string, k: string, label: string, detail?: string): Chip => ({ id, kind: k, label: cut(label || kind, 200), ...(detail ? { detail } : {}), target: ref, ...(ref.image ? { image: ref.image } : {}) });
  switch (kind) {
    case 'clip': {
      const k = `clip${String(ref.clipKind ?? 'mg').replace(/^./, (c) => c.toUpperCase())}`;
      return base(`studio:clip:${ref.id ?? ref.loc}`, k, ref.id ?? ref.label ?? '');
    }
    case 'layer': return base(`studio:layer:${ref.clipId}:${ref.loc ?? ref.label}`, 'element', cut(ref.text ?? '', 40) || ref.label || 'layer');
    case 'region': {
      const b = ref.box ?? {};
      const label = ref.texts?.[0] ? cut(ref.texts[0], 40) : ref.clipIds?.length ? ref.clipIds.join(', ') : `${Math.round(b.w)}×${Math.round(b.h)}`;
      return base(`studio:region:${ref.time}:${[b.x, b.y, b.w, b.h].map((n: number) => Math.round(n)).join(',')}`, 'region', label);
    }
    case 'time': return base(`studio:time:${ref.time}`, 'time', clock(ref.time));
    case 'range': return base(`studio:range:${ref.start}-${ref.end}`, 'range', `${ref.start.toFixed(1)}–${ref.end.toFixed(1)} s`);
    case 'track': return base(`studio:track:${ref.track}`, 'track', ref.label || String(ref.track + 1));
    case 'file': {
      const detail = num(ref.w) && num(ref.h) ? `${ref.w}×${ref.h}` : num(ref.duration) ? `${ref.duration.toFixed(1)} s` : undefined;
      return base(`studio:file:${ref.path}`, 'file', String(ref.path).split('/').pop() ?? '', detail);
    }
    case 'subtitle': return base(`studio:subtitle:${ref.start}-${ref.end}${ref.lang ? `:${ref.lang}` : ''}`, 'subtitle', cut(ref.text ?? '', 40) || `${ref.start}–${ref.end}`);
    default: return base(`studio:${kind}:${ref.id ?? ''}`, String(kind), ref.title ?? ref.id ?? String(kind));
  }
}

const REF_KINDS = new Set(['clip', 'layer', 'region', 'time', 'range', 'track', 'file', 'subtitle', 'example']);
const NEEDS: Record<string, string[]> = { clip: ['start', 'end'], region: ['time'], time: ['time'], range: ['start', 'end'], track: ['track'], subtitle: ['start', 'end'] };

function cleanValue(v: unknown, depth = 0): unknown {
  if (typeof v === 'string') return v.replace(/[\u0000-\u001f\u007f]/g, ' ').slice(0, 1000);
  if (typeof v === 'number') return Number.isFinite(v) ? v : null;
  if (typeof v === 'boolean' || v === null) return v;
  if (depth > 4) return null;
  if (Array.isArray(v)) return v.slice(0, 200).map((x) => cleanValue(x, depth + 1));
  if (typeof v === 'object') return Object.fromEntries(Object.entries(v as Obj).map(([k, x]) => [k, cleanValue(x, depth + 1)]));
  return null;
}

const isBoxLike = (b: unknown) => Boolean(b) && typeof b === 'object' && ['x', 'y', 'w', 'h'].every((k) => num((b as Obj)[k]));

/** Whether `src` is a frame address of this project's media route. */
export function isFrameAddress(src: unknown, projectId: string): src is string {
  const head = `/api/projects/${encodeURIComponent(projectId)}/media?what=frame&`;
  return typeof src === 'string' && src.length <= 2048 && src.startsWith(head) && !/[#\s]/.test(src);
}

/** A studio reference from outside the panel (a drop, the editor) as the composer may hold it: texts
 *  without control characters and at most 1,000 long, lists at most 200, a picture only from this
 *  project's frame route; null for an unknown kind, missing times, or an id or tag with `<` or `>`. */
export function cleanRef(raw: unknown, projectId: string): Obj | null {
  if (!raw || typeof raw !== 'object' || Array.isArray(raw)) return null;
  const r = raw as Obj;
  if (!REF_KINDS.has(r.kind)) return null;
  const { image, ...rest } = r;
  const out = cleanValue(rest) as Obj;
  if ((NEEDS[r.kind] ?? []).some((k) => !num(out[k]))) return null;
  if (r.kind === 'file' && (typeof out.path !== 'string' || !out.path)) return null;
  if ([out.id, out.clipId, out.tag].some((v) => typeof v === 'string' && /[<>]/.test(v))) return null;
  if (image && typeof image === 'object') {
    const img: Obj = {};
    if (isFrameAddress(image.src, projectId)) img.src = image.src;
    if (image.viewer === true) img.viewer = true;
    if (isBoxLike(image.crop)) img.crop = { x: image.crop.x, y: image.crop.y, w: image.crop.w, h: image.crop.h };
    if (image.stage && num(image.stage.w) && num(image.stage.h)) img.stage = { w: image.stage.w, h: image.stage.h };
    if (Object.keys(img).length) out.image = img;
  }
  return out;
}

/** The line that describes a reference to the model. */
export function describe(ref: Obj): string {
  const parts: (string | null | false)[] = [];
  switch (ref.kind) {
    case 'clip':
      parts.push(`clip ${ref.id ? `\`${ref.id}\`` : quote(ref.label ?? '', 80)}${ref.src ? ` (${plain(ref.src)})` : ''}`,
        num(ref.track) && `track ${ref.track}`, `${ref.start.toFixed(3)}–${ref.end.toFixed(3)} s of the film`,
        num(ref.in) && `in ${secs(ref.in)}`, num(ref.speed) && `speed ${ref.speed}`, ref.loc && plain(ref.loc));
      break;
    case 'layer':
      parts.push(`layer${ref.tag ? ` <${ref.tag}>` : ''} ${quote(ref.text ?? ref.label ?? '', 200)}${ref.clipId ? ` in clip \`${ref.clipId}\`` : ''}${num(ref.time) ? ` at ${secs(ref.time)}` : ''}`,
        ref.box && boxText(ref.box), ref.source && `source ${plain(ref.source)}`, ref.loc && plain(ref.loc));
      break;
    case 'region':
      parts.push(`region of the picture at ${secs(ref.time)}`, ref.box && boxText(ref.box), ids(ref.clipIds),
        Array.isArray(ref.texts) && ref.texts.length > 0 && `words: ${ref.texts.map((t: string) => quote(t, 200)).join(', ')}`);
      break;
    case 'time': parts.push(`moment ${secs(ref.time)}`); break;
    case 'range': parts.push(`range ${ref.start.toFixed(3)}–${ref.end.toFixed(3)} s`, ids(ref.clipIds)); break;
    case 'track': parts.push(`track ${ref.track + 1}${ref.label ? ` ${quote(ref.label, 80)}` : ''}`, ids(ref.clipIds)); break;
    case 'file': {
      const inner = [ref.fileKind, num(ref.w) && num(ref.h) ? `${ref.w}×${ref.h}` : null, num(ref.duration) ? secs(ref.duration) : null].filter(Boolean);
      parts.push(`file ${plain(ref.path)}${inner.length ? ` (${inner.join(', ')})` : ''}`);
      break;
    }
    case 'subtitle':
      parts.push(`subtitle ${ref.start.toFixed(3)}–${ref.end.toFixed(3)} s ${quote(ref.text ?? '', 300)}${ref.lang ? ` (${ref.lang})` : ''}`, num(ref.index) && `line ${ref.index}`);
      break;
    case 'example':
      parts.push(`example film ${quote(ref.title ?? '', 80)} (another Frindlewick film, not this one: read its film.html and pages for how it is made)`,
        ref.folder ? `folder ${plain(ref.folder)}` : 'its folder could not be fetched: read it at its source',
        num(ref.start) && num(ref.end) ? `its ${ref.start.toFixed(3)}–${ref.end.toFixed(3)} s${ref.segment ? ` ${quote(ref.segment, 60)}` : ''}` : 'the whole film',
        ref.url && `source ${plain(ref.url)}`);
      break;
    default: parts.push(String(ref.kind));
  }
  return parts.filter((p): p is string => typeof p === 'string' && p !== '').join(' · ');
}

const unsafeName = /["<>\u0000-\u001f\u007f\u2028\u2029]/;

/** The message for the model from the composer text and its chips: the turn's `prompt` (the text with
 *  numbered marks), the whole `text` (with the references block) and the references as numbered. */
export function messageText(composer: string, chips: Map<string, Chip>, stage?: { w: number; h: number } | null,
  pictures: Map<number, string> = new Map()) {
  const numbered: Chip[] = [];
  const re = new RegExp(`${MARK}([^${MARK}]+)${MARK}`, 'g');
  const replaced = composer.replace(re, (whole, id: string) => {
    const chip = chips.get(id);
    if (!chip) return '';
    if (chip.id.startsWith('file:')) return chip.path ?? chip.id.slice(5);
    if (chip.id.startsWith('attachment:')) return chip.path ? (/\s/.test(chip.path) ? `\`${chip.path}\`` : chip.path) : '';
    if (chip.id.startsWith('skill:')) {
      const name = chip.name ?? chip.id.slice(6);
      return unsafeName.test(name) ? '' : `skill “${name}”`;
    }
    let n = numbered.indexOf(chip) + 1;
    if (n === 0) { numbered.push(chip); n = numbered.length; }
    return `[${n}: ${chip.label}]`;
  }).split(MARK).join('');
  const prompt = replaced.trim();
  if (!numbered.length) return { prompt, text: prompt, numbered };
  const st = stage ?? numbered.map((c) => c.target?.image?.stage).find((s) => s && num(s.w) && num(s.h));
  const head = `<studio_references film="film.html"${st ? ` stage="${Math.round(st.w)}x${Math.round(st.h)}"` : ''}>`;
  const lines = numbered.map((c, i) => `[${i + 1}] ${describe(c.target ?? {})}${pictures.has(i + 1) ? ` · picture: ${pictures.get(i + 1)}` : ''}`);
  return { prompt, text: `${prompt}\n${head}\n${lines.join('\n')}\n</studio_references>`, numbered };
}

export type Picture = { mimeType: string; data: string };
export type AttachedPicture = { name: string; mediaType: string; size: number; width?: number; height?: number; data: () => Promise<string> };

export const MAX_PICTURES = 20;
export const MAX_REF_PICTURES = 8;
const MAX_TOTAL_B64 = 56 * 1024 * 1024;
const SEND_AS_IS = ['image/jpeg', 'image/png', 'image/webp'];

/** Whether an attached picture goes as it is (else it is re-encoded). */
export function sendsAsIs(p: AttachedPicture): boolean {
  return SEND_AS_IS.includes(p.mediaType) && p.size <= 4 * 1024 * 1024 && (p.width ?? 0) <= 2000 && (p.height ?? 0) <= 2000;
}

/** The pictures of a message: up to 8 reference pictures, then attached pictures to 20 in all, within
 *  56 MiB of Base64; `reencode` gives a JPEG for a picture that cannot go as it is (null: not sent).
 *  The names of attached pictures left out are given back. */
export async function pickPictures(refs: Picture[], attached: AttachedPicture[], reencode: (p: AttachedPicture) => Promise<Picture | null>,
  blind = false): Promise<{ send: Picture[]; pathOnly: string[] }> {
  if (blind || (!refs.length && !attached.length)) return { send: [], pathOnly: [] };
  const send: Picture[] = [];
  let total = 0;
  const add = (p: Picture) => {
    if (total + p.data.length > MAX_TOTAL_B64) return false;
    total += p.data.length;
    send.push(p);
    return true;
  };
  for (const r of refs.slice(0, MAX_REF_PICTURES)) add(r);
  const pathOnly: string[] = [];
  for (const a of attached) {
    if (send.length >= MAX_PICTURES) { pathOnly.push(a.name); continue; }
    let p: Picture | null = null;
    try { p = sendsAsIs(a) ? { mimeType: a.mediaType, data: await a.data() } : await reencode(a); } catch { p = null; }
    if (!p || !add(p)) pathOnly.push(a.name);
  }
  return { send, pathOnly };
}

export type ReplyChip = { kind: 'clip' | 't' | 'range' | 'track' | 'file'; label: string; command: Obj & { type: string }; tip: WordKey; n?: number };

const decimal = /^\d+(?:\.\d+)?$/;

/** One `[[kind:value]]` mark read as a chip, or null when it is malformed. */
export function replyChip(kind: string, value: string): ReplyChip | null {
  switch (kind) {
    case 'clip':
      if (value.length > 120 || /[\s"'`<>\u0000-\u001f\u007f]/.test(value)) return null;
      return { kind, label: value, command: { type: 'select-clip', id: value, seek: true }, tip: 'chat.ref.openClip' };
    case 't':
      if (!decimal.test(value)) return null;
      return { kind, label: clockShort(Number(value)), command: { type: 'seek', time: Number(value) }, tip: 'chat.ref.openTime' };
    case 'range': {
      const m = /^(\d+(?:\.\d+)?)[-–](\d+(?:\.\d+)?)$/.exec(value);
      if (!m || Number(m[2]) <= Number(m[1])) return null;
      return { kind, label: `${clockShort(Number(m[1]))}–${clockShort(Number(m[2]))}`, command: { type: 'show-range', start: Number(m[1]), end: Number(m[2]) }, tip: 'chat.ref.openRange' };
    }
    case 'track':
      if (!/^\d{1,3}$/.test(value) || Number(value) < 1) return null;
      return { kind, label: 'chat.ref.track', n: Number(value), command: { type: 'show-track', track: Number(value) - 1 }, tip: 'chat.ref.openTrack' };
    case 'file': {
      const elems = value.split('/');
      if (value.length > 300 || value.startsWith('/') || /[\\\u0000-\u001f\u007f]/.test(value) || /^[a-z][a-z0-9+.-]*:/i.test(value)
        || elems.some((e) => e === '.' || e === '..')) return null;
      return { kind, label: elems[elems.length - 1] || value, command: { type: 'show-file', path: value }, tip: 'chat.ref.openFile' };
    }
    default: return null;
  }
}

/** Minutes ":" seconds, with one decimal only when not whole ("0:12.5", "1:05"). */
export function clockShort(sec: number): string {
  const tenths = Math.round(sec * 10);
  const m = Math.floor(tenths / 600);
  const s = (tenths - m * 600) / 10;
  const whole = Number.isInteger(s);
  return `${m}:${s < 10 ? '0' : ''}${whole ? s : s.toFixed(1)}`;
}

/** A reply's text split into plain runs and reference chips; malformed marks stay text. */
export function replyMarks(text: string): (string | ReplyChip)[] {
  const out: (string | ReplyChip)[] = [];
  const re = /\[\[([a-z]+):([^\[\]\r\n]{1,300})\]\]/g;
  let last = 0;
  for (let m = re.exec(text); m; m = re.exec(text)) {
    const chip = replyChip(m[1], m[2]);
    if (!chip) continue;
    if (m.index > last) out.push(text.slice(last, m.index));
    out.push(chip);
    last = m.index + m[0].length;
  }
  if (last < text.length) out.push(text.slice(last));
  return out;
}

/** A command shown with its hidden content marked: long blank runs, blank lines, invisible and
 *  control characters, and piles of combining marks. */
export function markHidden(cmd: string, words: { spaces: (n: number) => string; blank: (n: number) => string; combining: (n: number) => string }): { text: string; marked: boolean } {
  let marked = false;
  let s = cmd.replace(/(?:\r?\n[ \t]*){4,}/g, (run) => {
    marked = true;
    const lines = run.split('\n').length - 2;
    return `\n⟨${words.blank(lines)}⟩\n`;
  });
  s = s.replace(/[ \t\u00a0\u2000-\u200a\u3000]{9,}/g, (run) => { marked = true; return `⟨${words.spaces(run.length)}⟩`; });
  s = s.replace(/(\p{M}{4})(\p{M}+)/gu, (_all, first: string, rest: string) => { marked = true; return `${first}⟨${words.combining([...rest].length)}⟩`; });
  s = s.replace(/[\u0000-\u0008\u000b-\u001f\u007f-\u009f\u00ad\u061c\u180e\u200b-\u200f\u202a-\u202e\u2060-\u2064\u2066-\u206f\ufeff]/g, (c) => {
    marked = true;
    return `⟨U+${c.codePointAt(0)!.toString(16).toUpperCase().padStart(4, '0')}⟩`;
  });
  return { text: s, marked };
}

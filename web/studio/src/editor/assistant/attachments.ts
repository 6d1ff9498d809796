// Files attached to a message: each becomes a chip and an upload into the chat's attachments (at most
// 4 uploads and 4 thumbnails at a time), pictures get a small WebP thumbnail, and on sending the
// pictures are made to fit what the model takes.
//
//   const tray = new AttachmentTray((bytes, name, signal) => client.uploadAttachment(bytes, name, signal));
//   const a = tray.add(file);          // state "pending", later "ready" with its path, or "failed"
//   tray.remove(a.id);                 // aborts its upload

import { randomPart } from './client';
import type { AttachedPicture, Picture } from './compose';

export type ChatAttachment = {
  id: string; name: string; kind: 'image' | 'document'; mediaType: string; size: number;
  state: 'pending' | 'ready' | 'failed'; path?: string; thumb?: string;
};

const IMAGE_EXTS = new Set(['png', 'jpg', 'jpeg', 'webp', 'gif', 'bmp', 'avif']);

/** "image" for a picture the page can draw (not SVG; by extension when the type is unknown). */
export function attachmentKind(type: string, name: string): 'image' | 'document' {
  if (type) return type.startsWith('image/') && !type.startsWith('image/svg') ? 'image' : 'document';
  const ext = /\.([^./]+)$/.exec(name)?.[1]?.toLowerCase() ?? '';
  return IMAGE_EXTS.has(ext) ? 'image' : 'document';
}

/** A size in B, KB, MB or GB by 1,024, with one decimal below 10. */
export function sizeText(bytes: number): string {
  const units = ['B', 'KB', 'MB', 'GB'];
  let v = Math.max(0, bytes);
  let u = 0;
  while (v >= 1024 && u < units.length - 1) { v /= 1024; u++; }
  if (u === 0) return `${Math.round(v)} B`;
  return `${v < 10 ? (Math.round(v * 10) / 10).toFixed(1) : Math.round(v)} ${units[u]}`;
}

/** An attachment's id: "attachment:", the time in base 36 and 6 random base-36 characters. */
export const attachmentId = (now = Date.now()) => `attachment:${now.toString(36)}${randomPart(6)}`;

/** Runs at most `n` jobs at a time, in the order they were asked for. */
export class Limiter {
  private running = 0;
  private waiting: (() => void)[] = [];
  constructor(private n: number) {}
  async run<T>(job: () => Promise<T>, signal?: AbortSignal): Promise<T> {
    if (this.running >= this.n) await new Promise<void>((r) => this.waiting.push(r));
    this.running++;
    try {
      if (signal?.aborted) throw new DOMException('aborted', 'AbortError');
      return await job();
    } finally {
      this.running--;
      this.waiting.shift()?.();
    }
  }
}

const THUMB_SIDES = [320, 224, 160];
const THUMB_MAX_CHARS = 65536;

/** A picture drawn on a canvas of at most `side` pixels on its longer side, on white when `white`. */
function drawn(bitmap: ImageBitmap, side: number, white: boolean): HTMLCanvasElement {
  const scale = Math.min(1, side / Math.max(bitmap.width, bitmap.height));
  const canvas = document.createElement('canvas');
  canvas.width = Math.max(1, Math.round(bitmap.width * scale));
  canvas.height = Math.max(1, Math.round(bitmap.height * scale));
  const g = canvas.getContext('2d')!;
  if (white) { g.fillStyle = '#fff'; g.fillRect(0, 0, canvas.width, canvas.height); }
  g.drawImage(bitmap, 0, 0, canvas.width, canvas.height);
  return canvas;
}

/** A WebP thumbnail at quality 0.75, 320, 224 or 160 pixels long, the first of at most 65,536
 *  characters as a data URL; null when the picture cannot be decoded or none fits. */
export async function thumbnail(file: Blob): Promise<string | null> {
  let bitmap: ImageBitmap;
  try { bitmap = await createImageBitmap(file); } catch { return null; }
  try {
    for (const side of THUMB_SIDES) {
      const url = drawn(bitmap, side, false).toDataURL('image/webp', 0.75);
      if (url.length <= THUMB_MAX_CHARS) return url;
    }
    return null;
  } finally {
    bitmap.close();
  }
}

const REENCODE_STEPS: [number, number][] = [[0.85, 2000], [0.75, 2000], [0.6, 2000], [0.6, 1600], [0.6, 1200]];
const MAX_REENCODED = 5.5 * 1024 * 1024;

const blobOf = (c: HTMLCanvasElement, type: string, q: number) => new Promise<Blob | null>((r) => c.toBlob(r, type, q));

/** The Base64 text of a blob. */
export async function base64Of(b: Blob): Promise<string> {
  const bytes = new Uint8Array(await b.arrayBuffer());
  let s = '';
  for (let i = 0; i < bytes.length; i += 0x8000) s += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(s);
}

/** A picture re-encoded as JPEG on white by the steps from quality 0.85 at 2,000 px down to 0.6 at
 *  1,200 px, the first of at most 5.5 MiB; null when it cannot be decoded or none fits. */
export async function reencode(file: Blob): Promise<Picture | null> {
  let bitmap: ImageBitmap;
  try { bitmap = await createImageBitmap(file); } catch { return null; }
  try {
    for (const [q, side] of REENCODE_STEPS) {
      const b = await blobOf(drawn(bitmap, side, true), 'image/jpeg', q);
      if (b && b.size <= MAX_REENCODED) return { mimeType: 'image/jpeg', data: await base64Of(b) };
    }
    return null;
  } finally {
    bitmap.close();
  }
}

/** A picture attachment as the sending step reads it: its size in pixels measured first. */
export async function attachedPicture(a: ChatAttachment, file: Blob): Promise<AttachedPicture & { file: Blob }> {
  let width: number | undefined;
  let height: number | undefined;
  try {
    const bm = await createImageBitmap(file);
    width = bm.width;
    height = bm.height;
    bm.close();
  } catch { /* left unknown: re-encoding finds it undecodable */ }
  return { name: a.name, mediaType: a.mediaType, size: a.size, width, height, file, data: () => base64Of(file) };
}

type Upload = (bytes: Blob, name: string, signal: AbortSignal) => Promise<string>;

/** The composer's attachments: their uploads and thumbnails, each at most 4 at a time. */
export class AttachmentTray {
  private items = new Map<string, { a: ChatAttachment; file: Blob | null; abort: AbortController }>();
  private listeners = new Set<() => void>();
  private uploads = new Limiter(4);
  private thumbs = new Limiter(4);
  constructor(private upload: Upload, private thumb: (f: Blob) => Promise<string | null> = thumbnail) {}

  subscribe(l: () => void): () => void {
    this.listeners.add(l);
    return () => { this.listeners.delete(l); };
  }
  private list: ChatAttachment[] = [];
  private tell() {
    this.list = [...this.items.values()].map((x) => x.a);
    for (const l of [...this.listeners]) l();
  }

  get(id: string): ChatAttachment | undefined { return this.items.get(id)?.a; }
  fileOf(id: string): Blob | null { return this.items.get(id)?.file ?? null; }
  /** The attachments (the same list until one changes). */
  all(): ChatAttachment[] { return this.list; }

  /** Adds a file: its attachment starts "pending" and is uploaded (and thumbnailed when a picture). */
  add(file: File | Blob, name = (file as File).name ?? ''): ChatAttachment {
    const type = file.type ?? '';
    const kind = attachmentKind(type, name);
    const a: ChatAttachment = { id: attachmentId(), name: name || (kind === 'image' ? 'image.png' : 'file'), kind, mediaType: type, size: file.size, state: 'pending' };
    const abort = new AbortController();
    this.items.set(a.id, { a, file, abort });
    this.tell();
    void this.uploads.run(() => this.upload(file, a.name, abort.signal), abort.signal)
      .then((path) => this.patch(a.id, { state: 'ready', path }), () => this.patch(a.id, { state: 'failed' }));
    if (kind === 'image') void this.thumbs.run(() => this.thumb(file), abort.signal).then((t) => { if (t) this.patch(a.id, { thumb: t }); }, () => {});
    return a;
  }

  private patch(id: string, p: Partial<ChatAttachment>) {
    const it = this.items.get(id);
    if (!it || it.abort.signal.aborted) return;
    it.a = { ...it.a, ...p };
    this.tell();
  }

  /** Removes an attachment and aborts its upload. */
  remove(id: string) {
    const it = this.items.get(id);
    if (!it) return;
    it.abort.abort();
    this.items.delete(id);
    this.tell();
  }

  /** Takes the attachments out of the tray (sent with a message); their files go with them. */
  take(ids: readonly string[]): { a: ChatAttachment; file: Blob | null }[] {
    const out: { a: ChatAttachment; file: Blob | null }[] = [];
    for (const id of ids) {
      const it = this.items.get(id);
      if (!it) continue;
      this.items.delete(id);
      out.push({ a: it.a, file: it.file });
    }
    if (out.length) this.tell();
    return out;
  }

  /** Puts attachments of a message given back into the tray again. */
  restore(list: readonly { a: ChatAttachment; file: Blob | null }[]) {
    for (const x of list) if (!this.items.has(x.a.id)) this.items.set(x.a.id, { a: x.a, file: x.file, abort: new AbortController() });
    if (list.length) this.tell();
  }
}

// Videos a render draws frame after frame, decoded in order by the browser's own decoder and handed
// to the film's <video> element as a stream, instead of sought one frame at a time. A seek decodes
// from the key frame before its frame each time, and costs a render's browser several times what one
// decode does; the decoder fed here decodes each frame once. The picture is the element's own: the
// same element, styles and compositing, fed the same decoded frame a seek would show.
//
// Only MP4 files of H.264 whose frames are stored in the order they show (the seekable copies a
// render makes, and most camera and editor output without B-frames) are fed; for any other file
// `openFeed` gives null and the film seeks as before.

// Samples fetched from the file in one request, at most.
const SPAN_SAMPLES = 32;
const SPAN_BYTES = 8 << 20;
// The top of a file read first for its boxes; a file whose index lies further is read again there.
const HEAD_BYTES = 64 << 10;
// A decoder that hands nothing back this long after its frame was fed is made to, by a flush.
const OUTPUT_MS = 2000;
const FLUSH_MS = 30000;

// What `within` resolves with once its time is up.
export const TIMEOUT = Symbol('timeout');

// The promise's outcome, or TIMEOUT once ms have passed.
export function within(promise, ms) {
  let timer;
  const late = new Promise((r) => { timer = setTimeout(() => r(TIMEOUT), ms); });
  return Promise.race([Promise.resolve(promise), late]).finally(() => clearTimeout(timer));
}

// ---- reading the index of an MP4 file ----

const text4 = (v, at) => String.fromCharCode(v.getUint8(at), v.getUint8(at + 1), v.getUint8(at + 2), v.getUint8(at + 3));

// The boxes inside bytes [from, to) of a view: { type, at (of the contents), end }.
function boxes(v, from, to) {
  const out = [];
  let at = from;
  while (at + 8 <= to) {
    let size = v.getUint32(at);
    const type = text4(v, at + 4);
    let head = 8;
    if (size === 1) {
      if (at + 16 > to) break;
      size = Number(v.getBigUint64(at + 8));
      head = 16;
    } else if (size === 0) {
      size = to - at;
    }
    if (size < head || at + size > to) break;
    out.push({ type, at: at + head, end: at + size });
    at += size;
  }
  return out;
}

const child = (v, box, type) => (box ? boxes(v, box.at, box.end).find((b) => b.type === type) : undefined);
const path = (v, box, ...types) => types.reduce((b, t) => child(v, b, t), box);

// The entries of a full box's table, each `width` 4-byte numbers after its count.
function table(v, box, width) {
  if (!box) return null;
  const count = v.getUint32(box.at + 4);
  const from = box.at + 8;
  if (from + count * width * 4 > box.end) return null;
  const out = new Array(count);
  for (let i = 0; i < count; i++) {
    const e = new Array(width);
    for (let k = 0; k < width; k++) e[k] = v.getUint32(from + (i * width + k) * 4);
    out[i] = e;
  }
  return out;
}

// Each sample's decode time, in the track's units, from its stts table.
function decodeTimes(v, stts, n) {
  const rows = table(v, stts, 2);
  if (!rows) return null;
  const out = new Float64Array(n);
  let i = 0;
  let t = 0;
  for (const [count, delta] of rows) {
    for (let k = 0; k < count && i < n; k++, i++) {
      out[i] = t;
      t += delta;
    }
  }
  return i === n ? out : null;
}

// The one offset every sample's presentation time lies from its decode time, or null where the
// frames are reordered (their offsets differ) and so do not show in the order they are stored.
function sameOffset(v, ctts) {
  if (!ctts) return 0;
  const signed = v.getUint8(ctts.at) === 1;
  const rows = table(v, ctts, 2);
  if (!rows || !rows.length) return rows ? 0 : null;
  const value = (u) => (signed ? u | 0 : u);
  const first = value(rows[0][1]);
  return rows.every(([, off]) => value(off) === first) ? first : null;
}

// The media time a track's edit list starts it at, or null for lists that do more than start it.
function editStart(v, trak) {
  const elst = path(v, trak, 'edts', 'elst');
  if (!elst) return 0;
  const version = v.getUint8(elst.at);
  const count = v.getUint32(elst.at + 4);
  if (count !== 1) return null;
  const at = elst.at + 8;
  const media = version === 1 ? Number(v.getBigInt64(at + 8)) : v.getInt32(at + 4);
  const rate = v.getInt16(at + (version === 1 ? 16 : 8));
  return media >= 0 && rate === 1 ? media : null;
}

// Where each sample lies in the file, from the chunk tables.
function positions(v, stbl, sizes) {
  const stsc = table(v, child(v, stbl, 'stsc'), 3);
  const co64 = child(v, stbl, 'co64');
  const stco = child(v, stbl, 'stco');
  if (!stsc || !(co64 || stco)) return null;
  const chunks = [];
  if (co64) {
    const count = v.getUint32(co64.at + 4);
    if (co64.at + 8 + 8 * count > co64.end) return null;
    for (let i = 0; i < count; i++) chunks.push(Number(v.getBigUint64(co64.at + 8 + 8 * i)));
  } else {
    for (const [off] of table(v, stco, 1) || []) chunks.push(off);
  }
  const n = sizes.length;
  const out = new Float64Array(n);
  let s = 0;
  for (let r = 0; r < stsc.length; r++) {
    const [first, perChunk] = stsc[r];
    const next = r + 1 < stsc.length ? stsc[r + 1][0] : chunks.length + 1;
    for (let c = first; c < next && c <= chunks.length; c++) {
      let at = chunks[c - 1];
      for (let k = 0; k < perChunk && s < n; k++, s++) {
        out[s] = at;
        at += sizes[s];
      }
    }
  }
  return s === n ? out : null;
}

// Each sample's size, or null for a table that does not fit its box or samples that would not
// fit a file of `fileBytes`.
function sampleSizes(v, stbl, fileBytes) {
  const stsz = child(v, stbl, 'stsz');
  if (!stsz) return null;
  const fixed = v.getUint32(stsz.at + 4);
  const n = v.getUint32(stsz.at + 8);
  if (fixed ? fixed * n > fileBytes : stsz.at + 12 + 4 * n > stsz.end) return null;
  const out = new Uint32Array(n);
  if (fixed) return out.fill(fixed);
  for (let i = 0; i < n; i++) out[i] = v.getUint32(stsz.at + 12 + 4 * i);
  return out;
}

function keyFlags(v, stbl, n) {
  const stss = table(v, child(v, stbl, 'stss'), 1);
  const out = new Uint8Array(n);
  if (!stss) return out.fill(1);
  for (const [i] of stss) if (i >= 1 && i <= n) out[i - 1] = 1;
  return out;
}

// ---- the colours of an H.264 stream ----

// Reads an H.264 parameter set bit by bit, its emulation-prevention bytes taken out.
class Bits {
  constructor(nal) {
    const out = [];
    let zeros = 0;
    for (const byte of nal) {
      if (zeros >= 2 && byte === 3) {
        zeros = 0;
        continue;
      }
      zeros = byte === 0 ? zeros + 1 : 0;
      out.push(byte);
    }
    this.b = out;
    this.at = 0;
  }
  bit() {
    if (this.at >= this.b.length * 8) throw new Error('the parameter set ends early');
    const v = (this.b[this.at >> 3] >> (7 - (this.at & 7))) & 1;
    this.at++;
    return v;
  }
  bits(n) {
    let v = 0;
    for (let i = 0; i < n; i++) v = v * 2 + this.bit();
    return v;
  }
  ue() {
    let zeros = 0;
    while (this.bit() === 0) if (++zeros > 31) throw new Error('a number in the parameter set is too long');
    return (2 ** zeros - 1) + this.bits(zeros);
  }
  se() {
    const k = this.ue();
    return k & 1 ? (k + 1) / 2 : -k / 2;
  }
}

function skipScalingList(r, size) {
  let last = 8;
  let next = 8;
  for (let j = 0; j < size; j++) {
    if (next !== 0) next = (last + r.se() + 256) % 256;
    last = next === 0 ? last : next;
  }
}

// What a sequence parameter set says of its colours: { signal: whether it says anything, and if it
// gives them, primaries, transfer, matrix (the H.273 numbers) and full range }.
export function colourOfSps(nal) {
  const r = new Bits(nal);
  r.bits(8); // the NAL header
  const profile = r.bits(8);
  r.bits(16); // constraints and level
  r.ue();
  if ([100, 110, 122, 244, 44, 83, 86, 118, 128, 138, 139, 134, 135].includes(profile)) {
    const chroma = r.ue();
    if (chroma === 3) r.bit();
    r.ue();
    r.ue();
    r.bit();
    if (r.bit()) {
      for (let i = 0; i < (chroma !== 3 ? 8 : 12); i++) if (r.bit()) skipScalingList(r, i < 6 ? 16 : 64);
    }
  }
  r.ue(); // log2 of the largest frame number
  const order = r.ue();
  if (order === 0) r.ue();
  else if (order === 1) {
    r.bit();
    r.se();
    r.se();
    const n = r.ue();
    for (let i = 0; i < n; i++) r.se();
  }
  r.ue();
  r.bit();
  r.ue();
  r.ue();
  if (!r.bit()) r.bit(); // frame_mbs_only, else mb_adaptive
  r.bit();
  if (r.bit()) for (let i = 0; i < 4; i++) r.ue();
  if (!r.bit()) return { signal: false };
  if (r.bit() && r.bits(8) === 255) r.bits(32); // aspect ratio
  if (r.bit()) r.bit(); // overscan
  if (!r.bit()) return { signal: false };
  r.bits(3);
  const fullRange = r.bit() === 1;
  if (!r.bit()) return { signal: true, fullRange };
  return { signal: true, fullRange, primaries: r.bits(8), transfer: r.bits(8), matrix: r.bits(8) };
}

// The first sequence parameter set of an avcC record.
function firstSps(avcC) {
  if (avcC.length < 8 || (avcC[5] & 31) < 1) return null;
  const n = (avcC[6] << 8) | avcC[7];
  return avcC.length >= 8 + n ? avcC.subarray(8, 8 + n) : null;
}

// A sample entry's colour box as H.273 numbers; undefined for a kind the feed does not read (an ICC
// profile).
function colrOf(v, box) {
  const kind = text4(v, box.at);
  if ((kind !== 'nclx' && kind !== 'nclc') || box.at + 10 > box.end) return undefined;
  const at = box.at + 4;
  const c = { primaries: v.getUint16(at), transfer: v.getUint16(at + 2), matrix: v.getUint16(at + 4) };
  if (kind === 'nclx' && box.at + 11 <= box.end) c.fullRange = (v.getUint8(at + 6) & 0x80) !== 0;
  return c;
}

// The colour space a decoder is to be told for a stream, so that its frames look as the browser's
// own player shows them: {} where the stream names its colours (the decoder reads them too), the
// player's guess where it names none (BT.601 below 720 lines, the decoder's own BT.709 from there
// up), and null where the decoder could read them otherwise than the player does (a range without
// colours, colours left unnamed, a container's colour box the stream does not agree with).
function colourConfig(sps, height, colr) {
  let c;
  try {
    c = colourOfSps(sps);
  } catch {
    return null;
  }
  if (colr !== null) {
    const same = colr && c.matrix !== undefined && colr.primaries === c.primaries && colr.transfer === c.transfer &&
      colr.matrix === c.matrix && (colr.fullRange === undefined || colr.fullRange === c.fullRange);
    if (!same) return null;
  }
  if (!c.signal) {
    if (height >= 720) return {};
    return { colorSpace: { primaries: 'smpte170m', transfer: 'smpte170m', matrix: 'smpte170m', fullRange: false } };
  }
  if (c.matrix === undefined || [c.primaries, c.transfer, c.matrix].includes(2)) return null;
  return {};
}

// The H.264 sample description of a video track: codec string, avcC record and size, or null.
function avcEntry(v, stbl) {
  const stsd = child(v, stbl, 'stsd');
  if (!stsd || v.getUint32(stsd.at + 4) !== 1) return null;
  const [entry] = boxes(v, stsd.at + 8, stsd.end);
  // A visual sample entry holds 78 bytes of its own before its boxes.
  if (!entry || entry.type !== 'avc1' || entry.at + 78 > entry.end) return null;
  const inside = boxes(v, entry.at + 78, entry.end);
  const avcC = inside.find((b) => b.type === 'avcC');
  if (!avcC || avcC.end - avcC.at < 7) return null;
  const description = new Uint8Array(v.buffer, v.byteOffset + avcC.at, avcC.end - avcC.at).slice();
  const width = v.getUint16(entry.at + 24);
  const height = v.getUint16(entry.at + 26);
  const sps = firstSps(description);
  const colrBox = inside.find((b) => b.type === 'colr');
  const colour = sps && colourConfig(sps, height, colrBox ? colrOf(v, colrBox) : null);
  if (!colour) return null;
  const hex = (b) => b.toString(16).padStart(2, '0');
  return { codec: `avc1.${hex(description[1])}${hex(description[2])}${hex(description[3])}`, description, width, height, colour };
}

// The first video track of a moov box's bytes as the feed plays it: its codec, and per sample, in
// the order stored, where it lies, its size, whether it is a key frame and when it shows (seconds).
// Null for a file the feed does not play (another codec, reordered frames, fragments, edits that
// do more than start the track, samples more than a file of `fileBytes` holds): the film seeks those.
export function indexOfMoov(bytes, fileBytes = Infinity) {
  const v = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const moov = { at: 0, end: bytes.byteLength };
  if (child(v, moov, 'mvex')) return null;
  const trak = boxes(v, 0, bytes.byteLength).filter((b) => b.type === 'trak').find((t) => {
    const hdlr = path(v, t, 'mdia', 'hdlr');
    return hdlr && text4(v, hdlr.at + 8) === 'vide';
  });
  if (!trak) return null;
  const mdhd = path(v, trak, 'mdia', 'mdhd');
  const stbl = path(v, trak, 'mdia', 'minf', 'stbl');
  if (!mdhd || !stbl) return null;
  const scale = v.getUint32(mdhd.at + (v.getUint8(mdhd.at) === 1 ? 20 : 12));
  const entry = avcEntry(v, stbl);
  const sizes = sampleSizes(v, stbl, fileBytes);
  if (!scale || !entry || !sizes || !sizes.length) return null;
  const n = sizes.length;
  const dts = decodeTimes(v, child(v, stbl, 'stts'), n);
  const offset = sameOffset(v, child(v, stbl, 'ctts'));
  const start = editStart(v, trak);
  const pos = positions(v, stbl, sizes);
  if (!dts || offset === null || start === null || !pos) return null;
  const pts = new Float64Array(n);
  for (let i = 0; i < n; i++) pts[i] = (dts[i] + offset - start) / scale;
  if (pts[0] < 0) return null;
  return { ...entry, pos, size: sizes, key: keyFlags(v, stbl, n), pts };
}

// Bytes [from, to) of the file at href, with the file's whole size (NaN where the server does not
// tell it). A range is asked for only inside the file: a render counts every failed request.
async function fetchRange(href, from, to) {
  const res = await fetch(href, { headers: { Range: `bytes=${from}-${to - 1}` } });
  if (!res.ok) throw new Error(`${res.status} reading ${href}`);
  const bytes = new Uint8Array(await res.arrayBuffer());
  if (res.status !== 206) return { bytes: bytes.subarray(from, to), total: bytes.byteLength };
  const range = /\/(\d+)$/.exec(res.headers.get('content-range') || '');
  return { bytes, total: range ? Number(range[1]) : NaN };
}

// The index of the MP4 file at href, read from its moov box, or null (see indexOfMoov).
export async function readIndex(href) {
  let { bytes: head, total } = await fetchRange(href, 0, HEAD_BYTES);
  let base = 0;
  for (let guard = 0; guard < 64; guard++) {
    const v = new DataView(head.buffer, head.byteOffset, head.byteLength);
    if (head.byteLength < 16) return null;
    let size = v.getUint32(0);
    const type = text4(v, 4);
    let headSize = 8;
    if (size === 1) {
      size = Number(v.getBigUint64(8));
      headSize = 16;
    }
    // A box past the file's end: not an MP4 file, or a cut one.
    if (size < headSize || !(base + size <= total)) return null;
    if (type === 'moov') {
      const whole = size <= head.byteLength ? head.subarray(0, size) : (await fetchRange(href, base, base + size)).bytes;
      if (whole.byteLength !== size) return null;
      const index = indexOfMoov(whole.subarray(headSize), total);
      const last = index ? index.pos.length - 1 : -1;
      return index && index.pos[last] + index.size[last] <= total ? index : null;
    }
    base += size;
    if (base + 16 > total) return null;
    head = (await fetchRange(href, base, Math.min(total, base + HEAD_BYTES))).bytes;
  }
  return null;
}

// ---- the feed ----

// A decoder and a stream feeding one <video> element.
class Feed {
  constructor(el, href, index, config) {
    this.el = el;
    this.href = href;
    this.index = index;
    this.config = config;
    this.failure = null;
    this.span = null;
    this.fed = -1; // the last sample handed to the decoder
    this.keyNeeded = true;
    this.picture = null; // the decoded frame last asked for, kept to be shown again
    this.pictureAt = -1;
    this.waiting = null; // { i, resolve } for the frame being decoded
    this.written = 0;
    this.shownAt = -1;
    this.generator = new MediaStreamTrackGenerator({ kind: 'video' });
    this.writer = this.generator.writable.getWriter();
    this.decoder = this.makeDecoder();
    el.srcObject = new MediaStream([this.generator]);
  }

  makeDecoder() {
    const d = new VideoDecoder({
      output: (f) => this.took(f),
      error: (e) => this.fail(e),
    });
    d.configure(this.config);
    return d;
  }

  took(f) {
    const w = this.waiting;
    if (!w || f.timestamp !== w.i) return f.close();
    this.waiting = null;
    if (this.picture) this.picture.close();
    this.picture = f;
    this.pictureAt = w.i;
    w.resolve();
  }

  fail(e) {
    this.failure = e instanceof Error ? e : new Error(String(e));
    const w = this.waiting;
    this.waiting = null;
    if (w) w.resolve();
  }

  // The sample showing at a moment of the file, as a seek there shows it: the last to start by then.
  at(t) {
    const pts = this.index.pts;
    let lo = 0;
    let hi = pts.length - 1;
    while (lo < hi) {
      const mid = (lo + hi + 1) >> 1;
      if (pts[mid] <= t + 1e-7) lo = mid;
      else hi = mid - 1;
    }
    return lo;
  }

  keyBefore(i) {
    while (i > 0 && !this.index.key[i]) i--;
    return i;
  }

  // The bytes of sample i, read with the samples after it that lie next to it in the file.
  async sample(i) {
    const { pos, size } = this.index;
    const s = this.span;
    if (s && i >= s.from && i < s.to) return s.bytes.subarray(pos[i] - s.at, pos[i] - s.at + size[i]);
    let to = i + 1;
    while (to < pos.length && to - i < SPAN_SAMPLES && pos[to] === pos[to - 1] + size[to - 1] &&
           pos[to] + size[to] - pos[i] <= SPAN_BYTES) to++;
    const { bytes } = await fetchRange(this.href, pos[i], pos[to - 1] + size[to - 1]);
    this.span = { from: i, to, at: pos[i], bytes };
    return bytes.subarray(0, size[i]);
  }

  // The decoded frame of sample i: decoding on from the last one fed where that is nearer than
  // the key frame before it, else from that key frame.
  async frame(i) {
    if (this.pictureAt === i && this.picture) return this.picture;
    const key = this.keyBefore(i);
    if (i <= this.fed) {
      this.decoder.reset();
      this.decoder.configure(this.config);
      this.keyNeeded = true;
    }
    if (this.keyNeeded || key > this.fed) this.fed = key - 1;
    const got = new Promise((resolve) => { this.waiting = { i, resolve }; });
    while (this.fed < i && !this.failure) {
      const k = this.fed + 1;
      const data = await this.sample(k);
      if (this.failure) break;
      this.decoder.decode(new EncodedVideoChunk({ type: this.index.key[k] ? 'key' : 'delta', timestamp: k, data }));
      this.fed = k;
      this.keyNeeded = false;
    }
    if (!this.failure && (await within(got, OUTPUT_MS)) === TIMEOUT) {
      // Frames held back for reordering come out on a flush; the decoder then wants a key frame.
      this.keyNeeded = true;
      await within(this.decoder.flush().catch((e) => this.fail(e)), FLUSH_MS);
    }
    if (this.failure) throw this.failure;
    if (this.pictureAt !== i) throw new Error(`frame ${i} was not decoded`);
    return this.picture;
  }

  // Hands the element frame i and resolves true once it presents it, false when it has not within ms.
  async show(i, ms) {
    const picture = await this.frame(i);
    const el = this.el;
    // A stream shows the frames it is handed only while its element plays.
    if (el.paused) el.play().catch(() => {});
    // Each frame handed on is later than the last, as a stream's frames are, whichever it shows.
    this.written++;
    const stamp = this.written * 1000;
    // The element can present the frame before again (as it starts playing): only this one counts.
    // It reports the decoded frame's time (the sample's number), or the one handed on.
    let handle = 0;
    const presented = new Promise((r) => {
      const look = (_now, meta) => {
        const m = Math.round(meta.mediaTime * 1e6);
        if (m === i || m === stamp) return r(true);
        handle = el.requestVideoFrameCallback(look);
      };
      handle = el.requestVideoFrameCallback(look);
    });
    await this.writer.write(new VideoFrame(picture, { timestamp: stamp }));
    const seen = await within(presented, ms);
    if (seen === TIMEOUT) {
      el.cancelVideoFrameCallback(handle);
      return false;
    }
    this.shownAt = i;
    return true;
  }

  close() {
    if (this.picture) this.picture.close();
    this.picture = null;
    this.pictureAt = -1;
    if (this.decoder.state !== 'closed') this.decoder.close();
    this.writer.close().catch(() => {});
    this.generator.stop();
    this.el.srcObject = null;
  }
}

// Whether this browser can feed videos at all.
export const canFeed = () => typeof VideoDecoder === 'function' && typeof MediaStreamTrackGenerator === 'function' &&
  typeof HTMLVideoElement !== 'undefined' && 'requestVideoFrameCallback' in HTMLVideoElement.prototype;

// A feed of the video at href into el, or null for a file it does not play (the film seeks those).
export async function openFeed(el, href) {
  const index = await readIndex(href);
  if (!index) return null;
  const config = {
    codec: index.codec, description: index.description, codedWidth: index.width, codedHeight: index.height,
    optimizeForLatency: true, ...index.colour,
  };
  const support = await VideoDecoder.isConfigSupported(config);
  if (!support.supported) return null;
  return new Feed(el, href, index, config);
}

// The lines of a subtitle file a person brings in: SRT (numbered blocks, "00:00:01,000 --> …") or
// WebVTT (its header, notes and styles passed over), read as the studio's subtitle writes take them.
// Markup a player would draw (<i>, <b>, <font …>, voice and time tags, {\an8} positions) is taken
// out, the lines of a block are joined with a space, and the studio cleans the rest (spaces, overlaps).
//
//   readSubtitleFile('1\n00:00:01,000 --> 00:00:02,500\nHello\n')  // [{ startMs: 1000, endMs: 2500, text: 'Hello' }]

export type FileCue = { startMs: number; endMs: number; text: string };

const STAMP = /^\s*(?:(\d+):)?(\d{1,2}):(\d{1,2})(?:[.,](\d{1,3}))?\s*$/;

/** A time stamp (hh:mm:ss,mmm, hh:mm:ss.mmm or mm:ss.mmm) in ms, or NaN. */
export function stampMs(text: string): number {
  const m = STAMP.exec(text);
  if (!m) return NaN;
  const frac = m[4] ? Number(m[4].padEnd(3, '0')) : 0;
  return ((Number(m[1] ?? 0) * 60 + Number(m[2])) * 60 + Number(m[3])) * 1000 + frac;
}

const ENTITIES: Record<string, string> = { '&lt;': '<', '&gt;': '>', '&nbsp;': ' ', '&amp;': '&' };

/** The text of a cue without its markup. */
function plain(lines: string[], vtt: boolean) {
  const text = lines.join(' ').replace(/<[^>]*>/g, '').replace(/\{\\[^}]*\}/g, '');
  return vtt ? text.replace(/&(?:lt|gt|nbsp|amp);/g, (e) => ENTITIES[e]) : text;
}

/** The cues of an SRT or WebVTT text in file order; blocks without a readable timing line are left out. */
export function readSubtitleFile(text: string): FileCue[] {
  const body = text.replace(/^\uFEFF/, '').replace(/\r/g, '');
  const vtt = /^WEBVTT\b/.test(body);
  const out: FileCue[] = [];
  for (const block of body.split(/\n{2,}/)) {
    const lines = block.split('\n');
    if (vtt && /^(NOTE|STYLE|REGION)\b/.test(lines[0])) continue;
    const at = lines.findIndex((l) => l.includes('-->'));
    if (at < 0) continue;
    const [from, rest] = lines[at].split('-->');
    const startMs = stampMs(from);
    const endMs = stampMs((rest ?? '').trim().split(/\s+/)[0] ?? '');
    const said = plain(lines.slice(at + 1), vtt).trim();
    if (Number.isFinite(startMs) && Number.isFinite(endMs) && said !== '') out.push({ startMs, endMs, text: said });
  }
  return out;
}

// The arithmetic of the play clock and of the film's sounds, kept apart from Web Audio so that it
// can be checked on its own.
//
//   const line = { t: 2, at: performance.now(), rate: 1 };
//   lineAt(line, performance.now() + 500);          // 2.5
//   fadeGain(0.5, 4, [1, 1]);                        // 0.5

/** Film second t at moment `at` (ms of the editor's clock), advancing `rate` film seconds a second. */
export type PlayLine = { t: number; at: number; rate: number };

/** One sound of the film as the film page reports it. */
export type Sound = {
  clip: string;
  src: string;
  at: number;
  from: number;
  to: number;
  volume: number;
  speed: number;
  fade?: [number, number];
};

/** The playback rates a person can choose; the clock holds its rate within the first and last. */
export const PLAY_RATES = [0.25, 0.5, 0.75, 1, 1.5, 2, 3, 4] as const;
export const RATE_MIN = PLAY_RATES[0];
export const RATE_MAX = PLAY_RATES[PLAY_RATES.length - 1];

/** The film second of a play line at moment m; before the line's moment it stays at its second. */
export function lineAt(line: PlayLine, m: number): number {
  return line.t + (Math.max(0, m - line.at) / 1000) * line.rate;
}

const finite = (v: unknown, d: number) => (typeof v === 'number' && Number.isFinite(v) ? v : d);

/** The film seconds a sound lasts: its file stretch over its speed (0 for a broken entry). */
export function soundLength(s: Sound): number {
  const speed = finite(s.speed, 1) || 1;
  return Math.max(0, (finite(s.to, 0) - finite(s.from, 0)) / speed);
}

export const soundEnd = (s: Sound) => s.at + soundLength(s);

/** The file second a sound plays at film second t. */
export function sourceSecond(s: Sound, t: number): number {
  return s.from + (t - s.at) * s.speed;
}

/** How near a sound is to film second `now`, for fetching nearest first. */
export function soundDistance(s: Sound, now: number): number {
  if (now < s.at) return s.at - now;
  const end = soundEnd(s);
  if (now <= end) return 0;
  return 1e6 + (now - end);
}

/** The fade's gain at local second l of a sound L long with fade [in, out], within 0..1. */
export function fadeGain(l: number, L: number, fade: [number, number]): number {
  const [i, o] = fade;
  let g = 1;
  if (i > 0) g = Math.min(g, l / i);
  if (o > 0) g = Math.min(g, (L - l) / o);
  return Math.min(1, Math.max(0, g));
}

/**
 * The gain points of a sound's fade from local second l0 on: [local second, gain], the first at l0,
 * then the ends of the fade-in and the start of the fade-out and the sound's end when they lie after l0.
 */
export function fadePoints(l0: number, L: number, volume: number, fade?: [number, number] | null): [number, number][] {
  if (!fade) return [[l0, volume]];
  const out: [number, number][] = [[l0, volume * fadeGain(l0, L, fade)]];
  for (const l of [fade[0], L - fade[1], L]) {
    if (l > l0 && l <= L && l > out[out.length - 1][0]) out.push([l, volume * fadeGain(l, L, fade)]);
  }
  return out;
}

/** The smoothed output lead after a new measurement: a jump replaces it, a near one nudges it. */
export function smoothLead(lead: number | null, measured: number): number {
  if (lead === null || !Number.isFinite(lead) || Math.abs(measured - lead) > 0.05) return measured;
  return lead + Math.max(-0.0005, Math.min(0.0005, measured - lead));
}

/** A rate held within the offered range; anything not a number is 1. */
export function clampRate(r: number): number {
  if (!Number.isFinite(r)) return 1;
  return Math.min(RATE_MAX, Math.max(RATE_MIN, r));
}

/** The address a sound is fetched from for listening: its src on the origin, `film-sound=1`, and `v=`. */
export function soundAddress(origin: string, src: string, version: string | number | undefined | null): string {
  const u = new URL(src, origin);
  u.searchParams.set('film-sound', '1');
  if (version !== undefined && version !== null && version !== '') u.searchParams.set('v', String(version));
  return u.href;
}

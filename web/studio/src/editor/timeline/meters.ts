// The audio meters' levels: each frame, a channel's block of samples gives its peak and RMS in dBFS
// (−60 for silence); shown levels fall by at most 12 dB a second (four times as fast when stopped),
// a held peak stays 1.5 s and then falls as fast, and a sample of magnitude 0.999 or more lights the
// channel's clip lamp until it is reset.
//
//   let m = freshMeter();
//   m = meterStep(m, samples, dtMs, playing, nowMs);

export const FLOOR_DB = -60;
const FALL_DB_PER_S = 12;
const HOLD_MS = 1500;
const CLIP_AT = 0.999;

export type Meter = { peak: number; rms: number; held: number; heldAt: number; clipped: boolean };
export const freshMeter = (): Meter => ({ peak: FLOOR_DB, rms: FLOOR_DB, held: FLOOR_DB, heldAt: 0, clipped: false });

const db = (x: number) => (x > 0 ? Math.max(FLOOR_DB, 20 * Math.log10(x)) : FLOOR_DB);

/** The peak and RMS of a block of samples in dBFS, and whether it reached the clip level. */
export function measure(samples: ArrayLike<number>): { peak: number; rms: number; clip: boolean } {
  let peak = 0;
  let sum = 0;
  for (let i = 0; i < samples.length; i++) { const v = Math.abs(samples[i]); if (v > peak) peak = v; sum += v * v; }
  return { peak: db(peak), rms: db(samples.length ? Math.sqrt(sum / samples.length) : 0), clip: peak >= CLIP_AT };
}

/** One channel's meter after a frame of `dtMs` with the given samples (none while stopped). */
export function meterStep(m: Meter, samples: ArrayLike<number> | null, dtMs: number, playing: boolean, nowMs: number): Meter {
  const fall = (FALL_DB_PER_S * (playing ? 1 : 4) * dtMs) / 1000;
  const got = samples ? measure(samples) : { peak: FLOOR_DB, rms: FLOOR_DB, clip: false };
  const peak = Math.max(got.peak, m.peak - fall, FLOOR_DB);
  const rms = Math.max(got.rms, m.rms - fall, FLOOR_DB);
  let { held, heldAt } = m;
  if (peak >= held) { held = peak; heldAt = nowMs; }
  else if (nowMs - heldAt > HOLD_MS) held = Math.max(peak, held - (FALL_DB_PER_S * dtMs) / 1000);
  return { peak, rms, held, heldAt, clipped: m.clipped || got.clip };
}

/** A level's colour: green up to −18 dB, yellow up to −7 dB, red from −6 dB. */
export const meterColour = (dbfs: number) => (dbfs >= -6 ? 'red' : dbfs > -18 ? 'yellow' : 'green');

/** The readout of the loudest held peak: one decimal, "-∞" at −60 or below. */
export const peakText = (dbfs: number) => (dbfs <= FLOOR_DB ? '-∞' : dbfs.toFixed(1));

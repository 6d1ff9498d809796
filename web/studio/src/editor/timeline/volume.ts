// The volume line over a sound block: where a level sits in the block's height (a cube-root scale up
// to 5×), the level a drag to a height gives (rounded through decibels to 0.1 dB between −60 dB,
// which is silence, and +14 dB; exactly 1 within 2 px of the unity line), and its label.
//
//   volumeLineY(1, 40);            // 16.6: the unity line
//   volumeAtY(2, 40);              // 1 (near the unity line), and 0.000… gives silence

export const VOLUME_MAX = 5;

/** The line's height from the top of the area for a level. */
export function volumeLineY(v: number, height: number): number {
  const level = Math.min(VOLUME_MAX, Math.max(0, Number.isFinite(v) ? v : 1));
  return (1 - Math.cbrt(level / VOLUME_MAX)) * height;
}

/** The level a drag to y (from the area's top) sets. */
export function volumeAtY(y: number, height: number): number {
  if (Math.abs(y - volumeLineY(1, height)) <= 2) return 1;
  const raw = VOLUME_MAX * (1 - Math.min(height, Math.max(0, y)) / height) ** 3;
  if (raw <= 0) return 0;
  const db = Math.round(20 * Math.log10(raw) * 10) / 10;
  if (db < -60) return 0;
  return Math.min(VOLUME_MAX, 10 ** (Math.min(14, db) / 20));
}

/** "Volume", a space and the level in decibels with a sign and one decimal ("−∞ dB" for silence). */
export function volumeLabel(v: number, word = 'Volume'): string {
  if (!(v > 0)) return `${word} −∞ dB`;
  const db = Math.round(20 * Math.log10(v) * 10) / 10;
  return `${word} ${db >= 0 ? '+' : '−'}${Math.abs(db).toFixed(1)} dB`;
}

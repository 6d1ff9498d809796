// Colours as the picker holds them: hue (0 to 359.9), saturation, value and alpha, to and from the
// hex text it writes ("#" and six lower-case digits, two more for an alpha below 1).
//
//   hsvOfHex('#ff000080');                 // { h: 0, s: 1, v: 1, a: 0.5 }
//   hexOfHsv({ h: 120, s: 1, v: 1, a: 1 }); // "#00ff00"

export type Hsv = { h: number; s: number; v: number; a: number };

/** The colour of a hex text of 3, 4, 6 or 8 digits (with or without "#"), or null. */
export function hsvOfHex(text: string): Hsv | null {
  let d = text.trim().replace(/^#/, '').toLowerCase();
  if (!/^[0-9a-f]+$/.test(d) || ![3, 4, 6, 8].includes(d.length)) return null;
  if (d.length <= 4) d = [...d].map((c) => c + c).join('');
  const n = (i: number) => Number.parseInt(d.slice(i, i + 2), 16) / 255;
  const [r, g, b] = [n(0), n(2), n(4)];
  const a = d.length === 8 ? Math.round(n(6) * 100) / 100 : 1;
  const max = Math.max(r, g, b);
  const c = max - Math.min(r, g, b);
  let h = 0;
  if (c > 0) h = max === r ? ((g - b) / c) % 6 : max === g ? (b - r) / c + 2 : (r - g) / c + 4;
  h = ((h * 60) + 360) % 360;
  return { h: Math.min(359.9, Math.round(h * 10) / 10), s: max === 0 ? 0 : c / max, v: max, a };
}

const two = (v: number) => Math.round(Math.min(1, Math.max(0, v)) * 255).toString(16).padStart(2, '0');

/** The hex text of a colour: alpha kept to 0.01 and written only below 1. */
export function hexOfHsv(c: Hsv): string {
  const f = (n: number) => {
    const k = (n + c.h / 60) % 6;
    return c.v - c.v * c.s * Math.max(0, Math.min(k, 4 - k, 1));
  };
  const a = Math.round(Math.min(1, Math.max(0, c.a)) * 100) / 100;
  return `#${two(f(5))}${two(f(3))}${two(f(1))}${a < 1 ? two(a) : ''}`;
}

/** Whether the browser takes a text as a colour. */
export const accepts = (t: string) => typeof CSS !== 'undefined' && CSS.supports('color', t);

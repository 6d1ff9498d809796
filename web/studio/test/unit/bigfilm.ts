// The film the edit benchmarks use, here and in the engine's: 500 clips in 20 tracks of 25, each clip
// 2 s long with a trim, every fifth with a fade.

import type { Clip, Film, Op, Track } from '../../src/editor/filmops';

export function bigFilm(): Film {
  const tracks: Track[] = [];
  for (let t = 0; t < 20; t++) {
    const clips: Clip[] = [];
    for (let c = 0; c < 25; c++) {
      const clip: Clip = { id: `c${t}-${c}`, src: t % 2 ? `media/v${c}.mp4` : `shots/s${c}.html`, time: [0.5, 2.5] };
      if (c > 0) clip.at = c * 2;
      if (c % 5 === 0) clip.overrides = [{ fade: [0.25, 0.25] }];
      clips.push(clip);
    }
    tracks.push({ clips });
  }
  return { stage: { w: 1920, h: 1080 }, tracks };
}

// One drag's worth of edits: a move across tracks, a trim, a split and a track flag.
export const dragOps: Op[] = [
  { op: 'move', clip: 'c3-7', at: 31.25, track: 4 },
  { op: 'props', edits: [{ clip: 'c5-2', prop: 'end', value: 2.2 }, { clip: 'c5-2', prop: 'fade', value: [0.1, 0.1] }] },
  { op: 'split', clip: 'c10-10', left: { end: 1.5 }, right: { at: 21, start: 1.5 } },
  { op: 'track', track: 6, field: 'muted', value: true },
];

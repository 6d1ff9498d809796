import { bench } from 'vitest';
import { applyOpsLocally, type Film } from '../../src/editor/filmops';
import { buildLanes, linksOf, toEditTracks } from '../../src/editor/timeline/lanes';
import { moveClips } from '../../src/editor/timeline/gestures';
import { bigFilm } from './bigfilm';

const film = bigFilm();
const durations: Record<string, number> = {};
for (let c = 0; c < 25; c++) durations[`media/v${c}.mp4`] = 30;
let step = 0;

// What one pointer event of a drag costs: the rows again, the edit model and the move's plan.
bench('buildLanes and a move on 500 clips in 20 tracks', () => {
  const lanes = buildLanes(film, { durations });
  const tracks = toEditTracks(lanes, linksOf(film));
  step = (step + 1) % 40;
  moveClips(tracks, { ids: ['c19-7'], deltaMs: step * 25, mode: 'place', magnet: true, linkage: true });
}, { time: 2000, warmupTime: 500 });

bench('a magnet move on the main track of 500 clips', () => {
  const tracks = toEditTracks(buildLanes(film, { durations }), linksOf(film));
  moveClips(tracks, { ids: ['c19-3'], deltaMs: 6000, pointerMs: 21000, mode: 'place', magnet: true, linkage: true });
}, { time: 2000, warmupTime: 500 });

// What a drop costs after the edit: the film with the moved clip laid out again, the tracks the edit
// left alone taken as they were.
let dropped: Film = film;
bench('the rows of the film after a move on 500 clips in 20 tracks', () => {
  step = (step + 1) % 40;
  dropped = applyOpsLocally(dropped, [{ op: 'move', clip: 'c3-7', at: 14 + step * 0.025 }]);
  buildLanes(dropped, { durations: { ...durations } });
}, { time: 2000, warmupTime: 500 });

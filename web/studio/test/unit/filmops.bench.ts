import { bench } from 'vitest';
import { applyOpsLocally } from '../../src/editor/filmops';
import { inverseOps } from '../../src/editor/inverse';
import { bigFilm, dragOps } from './bigfilm';

const film = bigFilm();

bench('apply and invert a drag on 500 clips in 20 tracks', () => {
  const after = applyOpsLocally(film, dragOps);
  inverseOps(film, after, dragOps);
});

bench('apply a drag on 500 clips in 20 tracks', () => {
  applyOpsLocally(film, dragOps);
});

import type { WordTable } from '../en';

const viewer: WordTable = { wholeFilm: 'Ver toda la película', stats: '{fps} fps dibujados · {late} de {frames} refrescos tarde', statsRendered: 'desde un render de vista previa', drawing: 'Dibujando el primer fotograma', failed: 'No se pudo dibujar la vista previa.',
  needsChromium: 'Esta página usa algo que tu navegador no tiene. Las películas se dibujan y exportan con Chromium: abre Studio en Chrome o Edge.' };
export default viewer;

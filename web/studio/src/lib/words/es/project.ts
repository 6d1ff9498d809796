import type { WordTable } from '../en';

const project: WordTable = { loading: 'Cargando la película…', tracks: 'Pistas', clips: '{n} clips', broken: 'No se puede leer film.html', back: 'Todos los proyectos',
  untitled: 'Sin título',
  close: 'Cerrar',
  projects: 'Proyectos',
  deleteFailed: 'No se pudo eliminar. Inténtalo de nuevo.',
  renameFailed: 'No se pudo cambiar el nombre. Inténtalo de nuevo.',
};
export default project;

import type { WordTable } from '../en';

const nav: WordTable = { home: 'Inicio', settings: 'Ajustes',
  projects: 'Proyectos',
};
export default nav;

import type { WordTable } from '../en';

const projectMenu: WordTable = {
  delete: 'Eliminar',
  more: 'Más',
  open: 'Abrir',
  rename: 'Cambiar el nombre',
};
export default projectMenu;

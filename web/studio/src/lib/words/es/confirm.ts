import type { WordTable } from '../en';

const confirm: WordTable = { cancel: 'Cancelar', confirm: 'Confirmar',
  delete: 'Eliminar',
  deleteTitle: '¿Eliminar este proyecto?',
  deleteManyTitle: '¿Eliminar estos {n} proyectos?',
  deleteDesc: 'Su carpeta, con la película y todo lo que contiene, se mueve a {trash}.',
  deleteManyDesc: 'Sus carpetas, con las películas y todo lo que contienen, se mueven a {trash}.',
};
export default confirm;

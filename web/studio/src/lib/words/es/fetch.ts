import type { WordTable } from '../en';

const fetch: WordTable = {
  title: 'Traer de GitHub',
  address: 'Dirección de un repositorio, o de una carpeta en él (GitHub o GitLab)',
  placeholder: 'https://github.com/owner/repository/tree/main/folder',
  start: 'Traer',
  retry: 'Reintentar',
  cancel: 'Detener',
  close: 'Cerrar',
  bytes: '{got} recibidos',
  bytesOf: '{got} de {total}',
  phase: { lookup: 'Buscándolo…', download: 'Descargando…', checkout: 'Desempaquetando…', copy: 'Añadiéndolo a tu biblioteca…' },
};
export default fetch;

import type { WordTable } from '../en';

const examples: WordTable = { empty: 'Todavía no hay ejemplos que mostrar.', loadFailed: 'No se pudieron cargar los ejemplos.', start: 'Empezar con este' };
export default examples;

import type { WordTable } from '../en';

const update: WordTable = { reloadWhenSaved: 'Studio se actualizó. Recarga cuando tus cambios estén guardados.', reload: 'Recargar' };
export default update;

import type { WordTable } from '../en';

const library: WordTable = {
  cancelSelect: 'Cancelar',
  deleteSelected: 'Eliminar',
  deselectAll: 'Deseleccionar todo',
  noMatches: 'Ningún proyecto coincide con la búsqueda',
  select: 'Seleccionar',
  selectAll: 'Seleccionar todo',
  selectedCount: '{n} seleccionados',
  sortDuration: 'Más largos',
  sortLabel: 'Ordenar',
  sortNewest: 'Más nuevos',
  sortOldest: 'Más antiguos',
  sortRecent: 'Abiertos recientemente',
  sortTitle: 'Nombre (A–Z)',
  toggleSelect: 'Seleccionar',
  viewCards: 'Vista de tarjetas',
  viewList: 'Vista de lista',
};
export default library;

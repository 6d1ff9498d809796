import type { WordTable } from '../en';

const recycle: WordTable = {
  refused: '«{name}» no puede ir a {trash}: {reason}. Se ha dejado donde está; {fileManager} puede borrarlo definitivamente',
  network: 'está en una unidad de red, donde {trash} no puede guardarlo',
  'no-volume': 'el sistema no indicó en qué volumen está {drive}, así que no se pudo comprobar {trash}',
  removable: 'está en una unidad extraíble, donde {trash} no puede guardarlo',
  'no-bin': '{trash} no puede guardar archivos de {drive}',
  policy: 'una directiva hace que {trash} borre los archivos al momento',
  nuke: '{trash} de {drive} está configurada para borrar los archivos al momento',
  'too-big': 'ocupa {size}, más de lo que cabe en {trash} de {drive} ({holds})',
};
export default recycle;

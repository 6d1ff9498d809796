import type { WordTable } from '../en';

const transitions: WordTable = {
  none: 'Ahí no hay ningún corte: selecciona un clip o pon el cabezal junto a un corte',
  locked: 'Un clip que cambia está en una pista bloqueada',
  short: 'Los clips son demasiado cortos para eso',
  kind: { dissolve: 'Fundido cruzado', crossfade: 'Fundido cruzado de audio', 'dip-black': 'Fundido a negro', 'dip-white': 'Fundido a blanco' },
  markTitle: '{kind} · {s} s — arrastra un borde para cambiar su duración; Supr la quita',
  fadeIn: 'Fundido de entrada',
  fadeOut: 'Fundido de salida',
  handleTitle: '{what}: {s} s — arrastra hacia dentro para fundir (⌥: solo este clip)',
  dragLabel: '{what} {s} s',
};
export default transitions;

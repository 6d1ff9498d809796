import type { WordTable } from '../en';

const layers: WordTable = {
  hide: "Ocultar capas",
  show: "Mostrar capas",
  resize: "Cambiar el tamaño de capas / visor",
  nothing: "No hay nada en la imagen en este momento. Mueve el cabezal sobre un clip.",
  off: "No está en la imagen en este momento",
  delete: "Eliminar",
  lock: "Bloquear",
  unlock: "Desbloquear",
  hideLayer: "Ocultar",
  showLayer: "Mostrar",
  expand: "Expandir",
  collapse: "Contraer",
  movesAll: "Mueve todo {name}",
  cantRestack: "No se pudo cambiar el orden de esa capa. La imagen puede haber cambiado; inténtalo de nuevo.",
  blocked: "No se puede reordenar: lo que está colocado dentro se movería",
  cantDelete: "No se pudo eliminar esa capa. Mueve el cabezal a donde se ve e inténtalo de nuevo.",
  cantCopy: "No se pudo copiar esa capa. Mueve el cabezal a donde se ve e inténtalo de nuevo.",
  nothingCopied: "Aún no se ha copiado nada",
  noPage: "No hay ninguna página bajo el cabezal donde pegar. Mueve el cabezal sobre una.",
  pageChanged: "La página cambió después de pegar, así que no se pudo quitar la capa pegada.",
  copy: "Copiar",
  paste: "Pegar",
};
export default layers;

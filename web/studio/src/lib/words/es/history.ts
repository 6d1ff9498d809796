import type { WordTable } from '../en';

const history: WordTable = {
  stepTransform: "Transformar",
  stepVolume: "Volumen",
  stepTrackOrder: "Orden de pistas",
  stepTrackToggle: "Interruptor de pista",
  stepMoveTrim: "Mover / recortar",
  stepTrimmed: "Recortó {clip}",
  stepMoved: "Movió {clip}",
  stepStyle: "Estilo",
  undo: 'Deshacer', redo: 'Rehacer',
  stepEdit: 'Edición', stepMove: 'Mover', stepTrim: 'Recortar', stepRippleTrim: "Recorte en cadena", stepCloseGap: "Cerrar hueco", stepSplit: 'Dividir', stepDelete: 'Eliminar', stepStage: 'Tamaño del escenario', stepRestoreEdits: 'Rehice mis ediciones',
  stepNormalize: 'Sonoridad normalizada a {clip} LUFS',
  stepSubtitles: "Subtítulos cambiados", stepMarkers: "Marcadores cambiados", stepMoveTrack: "{track} movida", stepLock: "{track} bloqueada", stepUnlock: "{track} desbloqueada", stepHide: "{track} ocultada", stepShow: "{track} mostrada", stepMuteTrack: "{track} silenciada", stepUnmuteTrack: "{track} con sonido",
  stepLink: "Vinculó {clip}", stepUnlink: "Desvinculó {clip}", stepDetach: "Separó el audio de {clip}", stepFreeze: "Congeló un fotograma de {clip}", stepFade: "Fundido", stepAddTransition: "Añadió una transición", stepTransitionLength: "Duración de la transición", stepRemoveTransition: "Quitó una transición", stepPaste: "Pegar", stepDuplicate: "Duplicó {clip}", stepPasteAttrs: "Pegó atributos", stepCloseUp: "Juntó la pista principal", stepMute: "Silenciar", stepRelink: "Revinculó {clip}",
  stepAddAsset: "Añadir recurso",
  stepReplace: "Reemplazó {clip}",
  stepSpeed: "Cambió la velocidad de {clip}",
  notVersioned: 'Sin versiones · se borra al salir',
};
export default history;

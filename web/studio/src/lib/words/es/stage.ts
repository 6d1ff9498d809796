import type { WordTable } from '../en';

const stage: WordTable = {
  cropFree: 'Libre', cropOriginal: 'Original', cropCancel: 'Cancelar', cropCancelHint: 'Dejar el recorte como estaba (Esc)',
  cropDone: 'Listo', cropDoneHint: 'Mantener el recorte (Intro)', regionHint: 'Arrastra un recuadro para citarlo en el chat',
  group: { align: 'Alinear', alignLeft: 'Alinear a la izquierda', alignCenter: 'Alinear centros horizontales', alignRight: 'Alinear a la derecha', alignTop: 'Alinear arriba', alignMiddle: 'Alinear centros verticales', alignBottom: 'Alinear abajo', distributeX: 'Distribuir horizontalmente', distributeY: 'Distribuir verticalmente' },
  menu: {
    parent: 'Seleccionar el contenedor', mask: 'Máscara', notPositioned: 'Esta capa no está posicionada, así que no se puede reordenar',
    alone: 'Nada se superpone, así que su orden no se nota', alreadyFront: 'Ya está delante de lo que se superpone', alreadyBack: 'Ya está detrás de lo que se superpone',
    editText: 'Editar texto', hide: 'Ocultar', show: 'Mostrar', lock: 'Bloquear', unlock: 'Desbloquear', reset: 'Restablecer ajustes',
    resetNone: 'Aún no se ha ajustado nada a mano', lockedLayer: 'Bloqueado: desbloquéalo para moverlo o editarlo', wholeClip: 'Seleccionar el clip entero',
    copyText: 'Copiar texto', crop: 'Recortar', front: 'Traer al frente', back: 'Enviar al fondo', resetTransform: 'Restablecer transformación', delete: 'Eliminar',
  },
};
export default stage;

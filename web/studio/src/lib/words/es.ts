import type { WordTable } from './en';

// No `home` section: the sign-in screens show in English.
const es: WordTable = {
  nav: { home: 'Inicio', settings: 'Ajustes' },
  external: { openInBrowser: 'Abrir en el navegador', copyLink: 'Copiar enlace' },
  launcher: {
    title: 'Proyectos',
    empty: 'Aún no hay proyectos.',
    open: 'Abrir',
    missing: 'No encontrado',
    reveal: 'Mostrar en {fileManager}',
    trash: 'Mover a {trash}',
  },
  update: { reloadWhenSaved: 'Studio se actualizó. Recarga cuando tus cambios estén guardados.', reload: 'Recargar' },
  connection: {
    lost: 'Se perdió la conexión con Studio. Reconectando…',
    goneDesktop: 'Studio se ha detenido. Cierra y vuelve a abrir la aplicación Frindlewick.',
    goneBrowser: 'Studio se ha detenido. Ejecuta esto en una terminal o pide a tu agente que vuelva a abrir Frindlewick: esta página se reconecta sola.',
    copied: 'Copiado',
    lockedTitle: 'Este navegador no ha iniciado sesión en Studio',
    lockedText: 'Studio está en marcha, pero solo deja entrar a un navegador que lo abrió una vez con su clave. Abre la dirección completa con ?key= que `frindlewick studio` mostró al arrancar; después, este navegador podrá usar la dirección de Studio tal cual.',
    opening: 'Abriendo el proyecto',
  },
  project: { loading: 'Cargando la película…', tracks: 'Pistas', clips: '{n} clips', broken: 'No se puede leer film.html', back: 'Todos los proyectos' },
  history: {
    undo: 'Deshacer', redo: 'Rehacer',
    stepEdit: 'Edición', stepMove: 'Mover', stepTrim: 'Recortar', stepSplit: 'Dividir', stepDelete: 'Eliminar', stepStage: 'Tamaño del escenario',
    notVersioned: 'Sin versiones · se borra al salir',
  },
  confirm: { cancel: 'Cancelar', confirm: 'Confirmar' },
};
export default es;

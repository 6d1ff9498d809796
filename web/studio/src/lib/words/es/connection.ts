import type { WordTable } from '../en';

const connection: WordTable = {
  lost: 'Se perdió la conexión con Studio. Reconectando…',
  goneDesktop: 'Studio se ha detenido. Cierra y vuelve a abrir la aplicación Frindlewick.',
  goneBrowser: 'Studio se ha detenido. Ejecuta esto en una terminal o pide a tu agente que vuelva a abrir Frindlewick: esta página se reconecta sola.',
  copied: 'Copiado',
  lockedTitle: 'Este navegador no ha iniciado sesión en Studio',
  lockedText: 'Studio está en marcha, pero solo deja entrar a un navegador que lo abrió una vez con su clave. Abre la dirección completa con ?key= que `frindlewick studio` mostró al arrancar; después, este navegador podrá usar la dirección de Studio tal cual.',
  opening: 'Abriendo el proyecto',
};
export default connection;

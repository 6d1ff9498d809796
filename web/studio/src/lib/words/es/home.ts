import type { WordTable } from '../en';

// Only the account's reasons the editor's subtitles panel gives: the sign-in screens show in English.
const home: WordTable = {
  errors: {
    signedOut: 'No has iniciado sesión en Frindlewick: inicia sesión primero.',
    expired: 'Tu sesión ha caducado: vuelve a iniciar sesión.',
    insecure: 'Studio no envía el inicio de sesión a este servicio de cuentas: su dirección debe empezar por https.',
    unreachable: 'No se puede conectar con el servicio de cuentas: {reason}',
    modelFailed: 'La llamada al modelo falló.',
    noCredits: 'Se acabaron tus créditos de Frindlewick: recárgalos (el botón de la cuenta, arriba a la derecha) y vuelve a intentarlo.',
    answered: '{who} respondió {status}: {text}',
  },
};
export default home;

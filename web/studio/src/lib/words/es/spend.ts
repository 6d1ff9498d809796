import type { WordTable } from '../en';

const spend: WordTable = {
  title: '¿Crear este clip de vídeo?',
  body: 'Un agente pide a {provider} que cree un clip de vídeo. Se paga con tus créditos.',
  model: 'Modelo: {model}',
  seconds: 'Duración: {s} s',
  prompt: 'Indicación',
  allow: 'Permitir',
  deny: 'No crearlo',
  noBalance: 'Se acabaron tus créditos de {provider}, así que no se creó nada. Recarga desde el botón de la cuenta, arriba a la derecha.',
  dismiss: 'Aceptar',
};
export default spend;

import type { WordTable } from '../en';

const player: WordTable = {
  play: "Reproducir",
  pause: "Pausar",
  playback: "Reproducción",
  loop: "Bucle",
  loopRange: "Repetir el rango",
  speed: "Velocidad",
  normal: "Normal",
  fullScreen: "Pantalla completa",
  exitFullScreen: "Salir de pantalla completa (f)",
  seek: "Buscar",
  volume: "Volumen",
  mute: "Silenciar (m)",
  unmute: "Activar sonido (m)",
  playK: "Reproducir (espacio / k)",
  pauseK: "Pausar (espacio / k)",
  subtitles: "Subtítulos (c)",
  settings: "Ajustes",
  playbackSpeed: "Velocidad de reproducción",
};
export default player;

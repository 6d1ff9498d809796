import type { WordTable } from '../en';

const player: WordTable = {
  play: "再生",
  pause: "一時停止",
  playback: "再生",
  loop: "ループ",
  loopRange: "範囲をループ",
  speed: "速度",
  normal: "標準",
  fullScreen: "全画面",
  exitFullScreen: "全画面を終了 (f)",
  seek: "シーク",
  volume: "音量",
  mute: "ミュート (m)",
  unmute: "ミュート解除 (m)",
  playK: "再生 (スペース / k)",
  pauseK: "一時停止 (スペース / k)",
  subtitles: "字幕 (c)",
  settings: "設定",
  playbackSpeed: "再生速度",
};
export default player;

import type { WordTable } from '../en';

const player: WordTable = {
  play: "播放",
  pause: "暂停",
  playback: "播放设置",
  loop: "循环",
  loopRange: "循环播放范围",
  speed: "速度",
  normal: "正常",
  fullScreen: "全屏",
  exitFullScreen: "退出全屏 (f)",
  seek: "定位",
  volume: "音量",
  mute: "静音 (m)",
  unmute: "取消静音 (m)",
  playK: "播放 (空格 / k)",
  pauseK: "暂停 (空格 / k)",
  subtitles: "字幕 (c)",
  settings: "设置",
  playbackSpeed: "播放速度",
};
export default player;

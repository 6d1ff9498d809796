import type { WordTable } from '../en';

const player: WordTable = {
  play: "재생",
  pause: "일시 정지",
  playback: "재생 설정",
  loop: "반복",
  loopRange: "구간 반복",
  speed: "속도",
  normal: "보통",
  fullScreen: "전체 화면",
  exitFullScreen: "전체 화면 종료 (f)",
  seek: "탐색",
  volume: "볼륨",
  mute: "음소거 (m)",
  unmute: "음소거 해제 (m)",
  playK: "재생 (스페이스 / k)",
  pauseK: "일시 정지 (스페이스 / k)",
  subtitles: "자막 (c)",
  settings: "설정",
  playbackSpeed: "재생 속도",
};
export default player;

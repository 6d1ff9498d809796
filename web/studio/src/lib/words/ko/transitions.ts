import type { WordTable } from '../en';

const transitions: WordTable = {
  none: '거기에는 컷이 없습니다. 클립을 선택하거나 재생 헤드를 컷 가까이에 두세요',
  locked: '바뀌는 클립이 잠긴 트랙에 있습니다',
  short: '클립이 너무 짧아서 할 수 없습니다',
  kind: { dissolve: '교차 디졸브', crossfade: '오디오 크로스페이드', 'dip-black': '검은색으로 전환', 'dip-white': '흰색으로 전환' },
  markTitle: '{kind} · {s}초 — 가장자리를 끌어 길이를 바꾸고, Delete로 지웁니다',
  fadeIn: '페이드 인',
  fadeOut: '페이드 아웃',
  handleTitle: '{what}: {s}초 — 안쪽으로 끌어 페이드 (⌥: 이 클립만)',
  dragLabel: '{what} {s}초',
};
export default transitions;

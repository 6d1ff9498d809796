import type { WordTable } from '../en';

const transitions: WordTable = {
  none: '这里没有剪切点：请选中一个片段，或把播放头放到剪切点旁',
  locked: '它要改动的片段在已锁定的轨道上',
  short: '片段太短，做不了这个',
  kind: { dissolve: '交叉溶解', crossfade: '音频交叉淡化', 'dip-black': '黑场过渡', 'dip-white': '白场过渡' },
  markTitle: '{kind} · {s} 秒 — 拖动边缘可改变时长；按 Delete 删除',
  fadeIn: '淡入',
  fadeOut: '淡出',
  handleTitle: '{what}：{s} 秒 — 向内拖动即可淡化（⌥：只改这个片段）',
  dragLabel: '{what} {s} 秒',
};
export default transitions;

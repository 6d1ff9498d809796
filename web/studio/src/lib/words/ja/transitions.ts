import type { WordTable } from '../en';

const transitions: WordTable = {
  none: 'そこにはカットがありません。クリップを選ぶか、再生ヘッドをカットのそばに置いてください',
  locked: '変更されるクリップがロックされたトラックにあります',
  short: 'クリップが短すぎてできません',
  kind: { dissolve: 'クロスディゾルブ', crossfade: 'オーディオクロスフェード', 'dip-black': '黒へのディップ', 'dip-white': '白へのディップ' },
  markTitle: '{kind} · {s} 秒 — 端をドラッグして長さを変更、Delete で削除',
  fadeIn: 'フェードイン',
  fadeOut: 'フェードアウト',
  handleTitle: '{what}：{s} 秒 — 内側へドラッグしてフェード（⌥：このクリップだけ）',
  dragLabel: '{what} {s} 秒',
};
export default transitions;

import type { WordTable } from '../en';

const viewer: WordTable = { wholeFilm: '映像全体を表示', stats: '{fps} fps 描画 · {frames} 回中 {late} 回の更新が遅延', statsRendered: 'プレビューレンダーから', drawing: '最初のフレームを描画しています', failed: 'プレビューを描画できませんでした。',
  needsChromium: 'このページはお使いのブラウザにない機能を使っています。映像は Chromium で描画・書き出しされます。Chrome か Edge で Studio を開いてください。' };
export default viewer;

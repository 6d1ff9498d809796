import type { WordTable } from '../en';

const layers: WordTable = {
  hide: "レイヤーを隠す",
  show: "レイヤーを表示",
  resize: "レイヤー / ビューアーの幅を変更",
  nothing: "いま画面には何もありません。再生ヘッドをクリップの上に移動してください。",
  off: "いまは画面にありません",
  delete: "削除",
  lock: "ロック",
  unlock: "ロック解除",
  hideLayer: "隠す",
  showLayer: "表示",
  expand: "展開",
  collapse: "折りたたむ",
  movesAll: "{name} 全体を移動",
  cantRestack: "このレイヤーの重なり順を変えられませんでした。画面が変わった可能性があります。もう一度お試しください。",
  blocked: "重なり順を変えられません：中に置かれたものが動いてしまいます",
  cantDelete: "このレイヤーを削除できませんでした。表示される位置に再生ヘッドを移動してもう一度お試しください。",
  cantCopy: "このレイヤーをコピーできませんでした。表示される位置に再生ヘッドを移動してもう一度お試しください。",
  nothingCopied: "まだ何もコピーしていません",
  noPage: "再生ヘッドの下に貼り付け先のページがありません。ページの上に移動してください。",
  pageChanged: "貼り付けの後でページが変更されたため、貼り付けたレイヤーを取り除けませんでした。",
  copy: "コピー",
  paste: "貼り付け",
};
export default layers;

import type { WordTable } from '../en';

const stage: WordTable = {
  cropFree: '自由', cropOriginal: '元の比率', cropCancel: 'キャンセル', cropCancelHint: 'クロップを元のままにする（Esc）',
  cropDone: '完了', cropDoneHint: 'クロップを確定（Enter）', regionHint: '枠をドラッグしてチャットで参照',
  group: { align: '整列', alignLeft: '左揃え', alignCenter: '水平方向の中央揃え', alignRight: '右揃え', alignTop: '上揃え', alignMiddle: '垂直方向の中央揃え', alignBottom: '下揃え', distributeX: '水平方向に等間隔に分布', distributeY: '垂直方向に等間隔に分布' },
  menu: {
    parent: '親を選択', mask: 'マスク', notPositioned: 'このレイヤーは配置されていないため、重なり順を変えられません',
    alone: '重なるものがないため、順序は見た目に現れません', alreadyFront: '重なるものよりすでに前面にあります', alreadyBack: '重なるものよりすでに背面にあります',
    editText: 'テキストを編集', hide: '非表示', show: '表示', lock: 'ロック', unlock: 'ロック解除', reset: '調整をリセット',
    resetNone: 'まだ手動で調整していません', lockedLayer: 'ロック中 — 移動や編集にはロックを解除してください', wholeClip: 'クリップ全体を選択',
    copyText: 'テキストをコピー', crop: 'クロップ', front: '最前面へ', back: '最背面へ', resetTransform: '変形をリセット', delete: '削除',
  },
};
export default stage;

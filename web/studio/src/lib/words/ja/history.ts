import type { WordTable } from '../en';

const history: WordTable = {
  stepTransform: "変形",
  stepVolume: "音量",
  stepTrackOrder: "トラックの順序",
  stepTrackToggle: "トラックの切り替え",
  stepMoveTrim: "移動 / トリム",
  stepTrimmed: "{clip} をトリム",
  stepMoved: "{clip} を移動",
  stepStyle: "スタイル",
  undo: '元に戻す', redo: 'やり直す',
  stepEdit: '編集', stepMove: '移動', stepTrim: 'トリム', stepRippleTrim: "リップルトリム", stepCloseGap: "隙間を詰める", stepSplit: '分割', stepDelete: '削除', stepStage: 'ステージサイズ', stepRestoreEdits: '編集をやり直しました',
  stepNormalize: 'ラウドネスを {clip} LUFS にノーマライズ',
  stepSubtitles: "字幕を変更", stepMarkers: "マーカーを変更", stepMoveTrack: "{track} を移動", stepLock: "{track} をロック", stepUnlock: "{track} のロックを解除", stepHide: "{track} を非表示", stepShow: "{track} を表示", stepMuteTrack: "{track} をミュート", stepUnmuteTrack: "{track} のミュートを解除",
  stepLink: "{clip} をリンク", stepUnlink: "{clip} のリンクを解除", stepDetach: "{clip} の音声を分離", stepFreeze: "{clip} のフレームを静止", stepFade: "フェード", stepAddTransition: "トランジションを追加", stepTransitionLength: "トランジションの長さ", stepRemoveTransition: "トランジションを削除", stepPaste: "貼り付け", stepDuplicate: "{clip} を複製", stepPasteAttrs: "属性を貼り付け", stepCloseUp: "メイントラックを詰めました", stepMute: "ミュート", stepRelink: "{clip} を再リンク",
  stepAddAsset: "素材を追加",
  stepReplace: "{clip} を置き換え",
  stepSpeed: "{clip} の速度を変更",
  notVersioned: 'バージョンなし · 終了時に消去',
};
export default history;

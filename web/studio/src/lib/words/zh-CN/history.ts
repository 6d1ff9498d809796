import type { WordTable } from '../en';

const history: WordTable = {
  stepTransform: "变换",
  stepVolume: "音量",
  stepTrackOrder: "轨道顺序",
  stepTrackToggle: "轨道开关",
  stepMoveTrim: "移动 / 修剪",
  stepTrimmed: "修剪了 {clip}",
  stepMoved: "移动了 {clip}",
  stepStyle: "样式",
  undo: '撤销', redo: '重做',
  stepEdit: '编辑', stepMove: '移动', stepTrim: '修剪', stepRippleTrim: "波纹修剪", stepCloseGap: "合上空隙", stepSplit: '分割', stepDelete: '删除', stepStage: '画面尺寸', stepRestoreEdits: '又做了一遍我的编辑',
  stepNormalize: '响度统一到 {clip} LUFS',
  stepSubtitles: "修改了字幕", stepMarkers: "修改了标记", stepMoveTrack: "移动了 {track}", stepLock: "锁定了 {track}", stepUnlock: "解锁了 {track}", stepHide: "隐藏了 {track}", stepShow: "显示了 {track}", stepMuteTrack: "静音了 {track}", stepUnmuteTrack: "取消静音 {track}",
  stepLink: "链接了 {clip}", stepUnlink: "取消链接 {clip}", stepDetach: "分离了 {clip} 的声音", stepFreeze: "定格了 {clip} 的一帧", stepFade: "淡入淡出", stepAddTransition: "添加了转场", stepTransitionLength: "转场长度", stepRemoveTransition: "移除了转场", stepPaste: "粘贴", stepDuplicate: "复制了 {clip}", stepPasteAttrs: "粘贴了属性", stepCloseUp: "合上了主轨道", stepMute: "静音", stepRelink: "重新链接了 {clip}",
  stepAddAsset: "添加素材",
  stepReplace: "替换了 {clip}",
  stepSpeed: "改变了 {clip} 的速度",
  notVersioned: '未保存版本 · 退出后清空',
};
export default history;

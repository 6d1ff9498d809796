import type { WordTable } from '../en';

const layers: WordTable = {
  hide: "隐藏图层",
  show: "显示图层",
  resize: "调整图层 / 预览的宽度",
  nothing: "此刻画面上什么都没有。把播放头移到一个片段上。",
  off: "此刻不在画面上",
  delete: "删除",
  lock: "锁定",
  unlock: "解锁",
  hideLayer: "隐藏",
  showLayer: "显示",
  expand: "展开",
  collapse: "收起",
  movesAll: "移动整个 {name}",
  cantRestack: "无法调整这个图层的层次。画面可能已经变了，请再试一次。",
  blocked: "无法调整层次：放在其中的内容会跟着移动",
  cantDelete: "无法删除这个图层。把播放头移到它出现的地方再试一次。",
  cantCopy: "无法复制这个图层。把播放头移到它出现的地方再试一次。",
  nothingCopied: "还没有复制任何内容",
  noPage: "播放头下没有可以粘贴的页面。把播放头移到一个页面上。",
  pageChanged: "粘贴之后页面被改过了，所以无法把粘贴的图层从中取出。",
  copy: "复制",
  paste: "粘贴",
};
export default layers;

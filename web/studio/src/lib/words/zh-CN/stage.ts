import type { WordTable } from '../en';

const stage: WordTable = {
  cropFree: '自由', cropOriginal: '原始', cropCancel: '取消', cropCancelHint: '保持原来的裁剪（Esc）',
  cropDone: '完成', cropDoneHint: '保留裁剪（Enter）', regionHint: '拖出一个框，在聊天中引用它',
  group: { align: '对齐', alignLeft: '左对齐', alignCenter: '水平居中对齐', alignRight: '右对齐', alignTop: '顶部对齐', alignMiddle: '垂直居中对齐', alignBottom: '底部对齐', distributeX: '水平均匀分布', distributeY: '垂直均匀分布' },
  menu: {
    parent: '选择父级', mask: '蒙版', notPositioned: '这个图层没有定位，所以不能调整层级',
    alone: '没有与它重叠的内容，所以看不出层级', alreadyFront: '已经在与它重叠的内容之前', alreadyBack: '已经在与它重叠的内容之后',
    editText: '编辑文字', hide: '隐藏', show: '显示', lock: '锁定', unlock: '解锁', reset: '重置调整',
    resetNone: '还没有手动调整过', lockedLayer: '已锁定——解锁后才能移动或编辑', wholeClip: '选中整个片段',
    copyText: '复制文字', crop: '裁剪', front: '移到最前', back: '移到最后', resetTransform: '重置变换', delete: '删除',
  },
};
export default stage;

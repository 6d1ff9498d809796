import type { WordTable } from '../en';

const recycle: WordTable = {
  refused: '“{name}”无法移到{trash}：{reason}。它仍在原处；可以用{fileManager}把它彻底删除',
  network: '它在网络驱动器上，{trash}无法保存它',
  'no-volume': '系统没有说明 {drive} 在哪个卷上，因此无法检查{trash}',
  removable: '它在可移动驱动器上，{trash}无法保存它',
  'no-bin': '{trash}无法保存 {drive} 上的文件',
  policy: '这里的策略让{trash}立即删除文件',
  nuke: '{drive} 的{trash}设置为立即删除文件',
  'too-big': '它有 {size}，超过了 {drive} 的{trash}的容量（{holds}）',
};
export default recycle;

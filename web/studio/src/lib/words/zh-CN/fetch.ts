import type { WordTable } from '../en';

const fetch: WordTable = {
  title: '从 GitHub 获取',
  address: '仓库或仓库中某个文件夹的地址(GitHub 或 GitLab)',
  placeholder: 'https://github.com/owner/repository/tree/main/folder',
  start: '获取',
  retry: '重试',
  cancel: '停止',
  close: '关闭',
  bytes: '已收到 {got}',
  bytesOf: '{got} / {total}',
  phase: { lookup: '正在查找…', download: '正在下载…', checkout: '正在解包…', copy: '正在放进你的项目库…' },
};
export default fetch;

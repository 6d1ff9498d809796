import type { WordTable } from '../en';

const project: WordTable = { loading: '正在载入影片…', tracks: '轨道', clips: '{n} 个片段', broken: '无法读取 film.html', back: '所有项目',
  untitled: '未命名',
  close: '关闭',
  projects: '项目',
  deleteFailed: '删除失败,请重试。',
  renameFailed: '重命名失败,请重试。',
};
export default project;

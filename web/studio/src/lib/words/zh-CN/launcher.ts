import type { WordTable } from '../en';

const launcher: WordTable = {
  community: '示例',
  title: '项目',
  empty: '还没有项目。',
  open: '打开',
  missing: '找不到',
  reveal: '在{fileManager}中显示',
  trash: '移到{trash}',
  collapseSidebar: '隐藏侧栏',
  expandSidebar: '显示侧栏',
  folderEmpty: '这个文件夹是空的',
  folders: '文件夹',
  home: '首页',
  import: '导入',
  navLabel: '项目库',
  noFolders: '还没有文件夹',
  projectsEmpty: '这里还什么都没有:从上面开始创作',
  recent: '最近',
  recentEmpty: '你打开过的项目会出现在这里',
  results: '搜索结果',
  searchPlaceholder: '搜索项目和文件夹',
  startCreate: '开始创作',
  startCreateIn: '在“{name}”中开始创作',
  tabMissing: '不可用',
  works: '我的影片',
};
export default launcher;

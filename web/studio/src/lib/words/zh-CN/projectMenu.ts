import type { WordTable } from '../en';

const projectMenu: WordTable = {
  delete: '删除',
  more: '更多',
  open: '打开',
  rename: '重命名',
};
export default projectMenu;

import type { WordTable } from '../en';

const projectMenu: WordTable = {
  delete: '削除',
  more: 'その他',
  open: '開く',
  rename: '名前を変更',
};
export default projectMenu;

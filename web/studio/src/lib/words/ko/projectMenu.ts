import type { WordTable } from '../en';

const projectMenu: WordTable = {
  delete: '삭제',
  more: '더 보기',
  open: '열기',
  rename: '이름 바꾸기',
};
export default projectMenu;

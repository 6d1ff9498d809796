import type { WordTable } from '../en';

const nav: WordTable = { home: '主页', settings: '设置',
  projects: '项目',
};
export default nav;

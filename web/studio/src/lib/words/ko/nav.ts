import type { WordTable } from '../en';

const nav: WordTable = { home: '홈', settings: '설정',
  projects: '프로젝트',
};
export default nav;

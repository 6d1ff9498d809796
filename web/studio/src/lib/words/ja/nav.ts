import type { WordTable } from '../en';

const nav: WordTable = { home: 'ホーム', settings: '設定',
  projects: 'プロジェクト',
};
export default nav;

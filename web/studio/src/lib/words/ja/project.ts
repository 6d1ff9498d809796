import type { WordTable } from '../en';

const project: WordTable = { loading: 'フィルムを読み込んでいます…', tracks: 'トラック', clips: '{n} 個のクリップ', broken: 'film.html を読み込めません', back: 'すべてのプロジェクト',
  untitled: '名称未設定',
  close: '閉じる',
  projects: 'プロジェクト',
  deleteFailed: '削除できませんでした。もう一度お試しください。',
  renameFailed: '名前を変更できませんでした。もう一度お試しください。',
};
export default project;

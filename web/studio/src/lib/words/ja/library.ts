import type { WordTable } from '../en';

const library: WordTable = {
  cancelSelect: 'キャンセル',
  deleteSelected: '削除',
  deselectAll: 'すべて選択解除',
  noMatches: '検索に一致するプロジェクトはありません',
  select: '選択',
  selectAll: 'すべて選択',
  selectedCount: '{n} 件を選択',
  sortDuration: '長い順',
  sortLabel: '並べ替え',
  sortNewest: '新しい順',
  sortOldest: '古い順',
  sortRecent: '最近開いた順',
  sortTitle: '名前(A–Z)',
  toggleSelect: '選択',
  viewCards: 'カード表示',
  viewList: 'リスト表示',
};
export default library;

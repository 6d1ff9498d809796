import type { WordTable } from '../en';

const library: WordTable = {
  cancelSelect: '取消',
  deleteSelected: '删除',
  deselectAll: '全不选',
  noMatches: '没有符合搜索的项目',
  select: '选择',
  selectAll: '全选',
  selectedCount: '已选 {n} 个',
  sortDuration: '最长',
  sortLabel: '排序',
  sortNewest: '最新',
  sortOldest: '最早',
  sortRecent: '最近打开',
  sortTitle: '名称(A–Z)',
  toggleSelect: '选择',
  viewCards: '卡片视图',
  viewList: '列表视图',
};
export default library;

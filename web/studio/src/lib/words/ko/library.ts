import type { WordTable } from '../en';

const library: WordTable = {
  cancelSelect: '취소',
  deleteSelected: '삭제',
  deselectAll: '모두 선택 해제',
  noMatches: '검색과 일치하는 프로젝트가 없습니다',
  select: '선택',
  selectAll: '모두 선택',
  selectedCount: '{n}개 선택됨',
  sortDuration: '긴 순서',
  sortLabel: '정렬',
  sortNewest: '최신순',
  sortOldest: '오래된 순',
  sortRecent: '최근에 연 순서',
  sortTitle: '이름(A–Z)',
  toggleSelect: '선택',
  viewCards: '카드 보기',
  viewList: '목록 보기',
};
export default library;

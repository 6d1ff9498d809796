import type { WordTable } from '../en';

const launcher: WordTable = {
  community: '예제',
  title: '프로젝트',
  empty: '아직 프로젝트가 없습니다.',
  open: '열기',
  missing: '찾을 수 없음',
  reveal: '{fileManager}에서 보기',
  trash: '휴지통으로 이동',
  collapseSidebar: '사이드바 숨기기',
  expandSidebar: '사이드바 표시',
  folderEmpty: '이 폴더는 비어 있습니다',
  folders: '폴더',
  home: '홈',
  import: '가져오기',
  navLabel: '라이브러리',
  noFolders: '아직 폴더가 없습니다',
  projectsEmpty: '아직 아무것도 없습니다. 위에서 만들기를 시작하세요',
  recent: '최근',
  recentEmpty: '연 프로젝트가 여기에 표시됩니다',
  results: '검색 결과',
  searchPlaceholder: '프로젝트와 폴더 검색',
  startCreate: '만들기 시작',
  startCreateIn: '“{name}”에서 만들기 시작',
  tabMissing: '사용할 수 없음',
  works: '내 영화',
};
export default launcher;

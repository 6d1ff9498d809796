import type { WordTable } from '../en';

const project: WordTable = { loading: '필름을 불러오는 중…', tracks: '트랙', clips: '클립 {n}개', broken: 'film.html을 읽을 수 없습니다', back: '모든 프로젝트',
  untitled: '제목 없음',
  close: '닫기',
  projects: '프로젝트',
  deleteFailed: '삭제하지 못했습니다. 다시 시도하세요.',
  renameFailed: '이름을 바꾸지 못했습니다. 다시 시도하세요.',
};
export default project;

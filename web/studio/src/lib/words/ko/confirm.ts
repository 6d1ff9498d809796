import type { WordTable } from '../en';

const confirm: WordTable = { cancel: '취소', confirm: '확인',
  delete: '삭제',
  deleteTitle: '이 프로젝트를 삭제할까요?',
  deleteManyTitle: '프로젝트 {n}개를 삭제할까요?',
  deleteDesc: '폴더가 영화와 그 안의 모든 것과 함께 {trash}(으)로 옮겨집니다.',
  deleteManyDesc: '폴더들이 영화와 그 안의 모든 것과 함께 {trash}(으)로 옮겨집니다.',
};
export default confirm;

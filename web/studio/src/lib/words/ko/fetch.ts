import type { WordTable } from '../en';

const fetch: WordTable = {
  title: 'GitHub에서 가져오기',
  address: '저장소 또는 저장소 안 폴더의 주소(GitHub 또는 GitLab)',
  placeholder: 'https://github.com/owner/repository/tree/main/folder',
  start: '가져오기',
  retry: '다시 시도',
  cancel: '중지',
  close: '닫기',
  bytes: '{got} 받음',
  bytesOf: '{got} / {total}',
  phase: { lookup: '찾는 중…', download: '내려받는 중…', checkout: '푸는 중…', copy: '라이브러리에 넣는 중…' },
};
export default fetch;

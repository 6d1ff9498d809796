import type { WordTable } from './en';

// No `home` section: the sign-in screens show in English. Korean names the trash in each text.
const ko: WordTable = {
  nav: { home: '홈', settings: '설정' },
  external: { openInBrowser: '브라우저에서 열기', copyLink: '링크 복사' },
  launcher: {
    title: '프로젝트',
    empty: '아직 프로젝트가 없습니다.',
    open: '열기',
    missing: '찾을 수 없음',
    reveal: '{fileManager}에서 보기',
    trash: '휴지통으로 이동',
  },
  update: { reloadWhenSaved: 'Studio가 업데이트되었습니다. 편집이 저장되면 다시 불러오세요.', reload: '다시 불러오기' },
  connection: {
    lost: 'Studio와의 연결이 끊어졌습니다. 다시 연결하는 중…',
    goneDesktop: 'Studio가 멈췄습니다. Frindlewick 앱을 종료한 뒤 다시 여세요.',
    goneBrowser: 'Studio가 멈췄습니다. 터미널에서 이 명령을 실행하거나 에이전트에게 Frindlewick을 다시 열어 달라고 하세요. 이 페이지는 스스로 다시 연결됩니다.',
    copied: '복사됨',
    lockedTitle: '이 브라우저는 Studio에 로그인되어 있지 않습니다',
    lockedText: 'Studio는 실행 중이지만 키로 한 번 연 브라우저만 들어올 수 있습니다. `frindlewick studio`가 시작할 때 출력한 ?key= 가 붙은 전체 주소를 여세요. 그 뒤에는 이 브라우저에서 Studio 주소를 그대로 쓸 수 있습니다.',
    opening: '프로젝트를 여는 중',
  },
  project: { loading: '필름을 불러오는 중…', tracks: '트랙', clips: '클립 {n}개', broken: 'film.html을 읽을 수 없습니다', back: '모든 프로젝트' },
  history: {
    undo: '실행 취소', redo: '다시 실행',
    stepEdit: '편집', stepMove: '이동', stepTrim: '트림', stepSplit: '분할', stepDelete: '삭제', stepStage: '스테이지 크기',
    notVersioned: '버전 없음 · 종료 시 지워짐',
  },
  confirm: { cancel: '취소', confirm: '확인' },
};
export default ko;

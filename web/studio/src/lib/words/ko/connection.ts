import type { WordTable } from '../en';

const connection: WordTable = {
  lost: 'Studio와의 연결이 끊어졌습니다. 다시 연결하는 중…',
  goneDesktop: 'Studio가 멈췄습니다. Frindlewick 앱을 종료한 뒤 다시 여세요.',
  goneBrowser: 'Studio가 멈췄습니다. 터미널에서 이 명령을 실행하거나 에이전트에게 Frindlewick을 다시 열어 달라고 하세요. 이 페이지는 스스로 다시 연결됩니다.',
  copied: '복사됨',
  lockedTitle: '이 브라우저는 Studio에 로그인되어 있지 않습니다',
  lockedText: 'Studio는 실행 중이지만 키로 한 번 연 브라우저만 들어올 수 있습니다. `frindlewick studio`가 시작할 때 출력한 ?key= 가 붙은 전체 주소를 여세요. 그 뒤에는 이 브라우저에서 Studio 주소를 그대로 쓸 수 있습니다.',
  opening: '프로젝트를 여는 중',
};
export default connection;

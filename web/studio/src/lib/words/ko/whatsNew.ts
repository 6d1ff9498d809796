import type { WordTable } from '../en';

const whatsNew: WordTable = {
  title: 'Frindlewick {version}의 새로운 기능',
  lead: '이 버전에서 바뀐 점입니다.',
  pool: '미디어 풀에서 각 페이지가 처음 사용하는 클립의 모습 그대로 그림으로 보입니다.',
  viewer: '미디어 뷰어에서 페이지를 재생, 일시 정지, 탐색할 수 있고 시간도 보입니다.',
  menus: '메뉴는 Esc나 바깥 클릭으로 닫히고, 모든 입력란이 어두운 테마를 따릅니다.',
  installer: '에이전트의 연결 구성 요소를 설치하기 전에 먼저 묻습니다.',
  faster: '페이지 그림을 그리는 동안에도 편집과 붙여넣기가 늦어지지 않습니다.',
  close: '확인',
};
export default whatsNew;

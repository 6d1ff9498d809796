import type { WordTable } from '../en';

const viewer: WordTable = { wholeFilm: '영상 전체 보기', stats: '{fps} fps 그림 · 새로 고침 {frames}회 중 {late}회 늦음', statsRendered: '미리보기 렌더에서', drawing: '첫 프레임을 그리는 중', failed: '미리보기를 그릴 수 없습니다.',
  needsChromium: '이 페이지는 브라우저에 없는 기능을 사용합니다. 영상은 Chromium으로 그리고 내보냅니다. Chrome 또는 Edge에서 Studio를 여세요.' };
export default viewer;

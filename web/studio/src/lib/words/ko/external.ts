import type { WordTable } from '../en';

const external: WordTable = { openInBrowser: '브라우저에서 열기', copyLink: '링크 복사' };
export default external;

import type { WordTable } from '../en';

const external: WordTable = { openInBrowser: 'ブラウザで開く', copyLink: 'リンクをコピー' };
export default external;

import type { WordTable } from '../en';

const external: WordTable = { openInBrowser: '在浏览器中打开', copyLink: '复制链接' };
export default external;

import type { WordTable } from '../en';

const examples: WordTable = { empty: 'まだ表示できる例はありません。', loadFailed: '例を読み込めませんでした。', start: 'これから始める' };
export default examples;

import type { WordTable } from '../en';

const examples: WordTable = { empty: '还没有可以显示的示例。', loadFailed: '无法载入示例。', start: '从这个开始' };
export default examples;

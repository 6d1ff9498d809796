import type { WordTable } from '../en';

const update: WordTable = { reloadWhenSaved: 'Studio 已更新。编辑保存后请重新加载。', reload: '重新加载' };
export default update;

import type { WordTable } from '../en';

const update: WordTable = { reloadWhenSaved: 'Studio が更新されました。編集が保存されたら再読み込みしてください。', reload: '再読み込み' };
export default update;

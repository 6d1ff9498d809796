import type { WordTable } from '../en';

const update: WordTable = { reloadWhenSaved: 'Studio가 업데이트되었습니다. 편집이 저장되면 다시 불러오세요.', reload: '다시 불러오기' };
export default update;

import type { WordTable } from '../en';

const examples: WordTable = { empty: '아직 보여 줄 예제가 없습니다.', loadFailed: '예제를 불러오지 못했습니다.', start: '이것으로 시작' };
export default examples;

import type { WordTable } from '../en';

const recycle: WordTable = {
  refused: '“{name}”을(를) 휴지통으로 옮길 수 없습니다: {reason}. 그대로 두었습니다. {fileManager}에서 완전히 삭제할 수 있습니다',
  network: '네트워크 드라이브에 있어 휴지통에 넣을 수 없습니다',
  'no-volume': '시스템이 {drive}의 볼륨을 알려 주지 않아 휴지통을 확인할 수 없었습니다',
  removable: '이동식 드라이브에 있어 휴지통에 넣을 수 없습니다',
  'no-bin': '{drive}의 파일은 휴지통에 넣을 수 없습니다',
  policy: '이곳의 정책에 따라 휴지통이 파일을 바로 삭제합니다',
  nuke: '{drive}의 휴지통이 파일을 바로 삭제하도록 설정되어 있습니다',
  'too-big': '크기가 {size}로, {drive}의 휴지통 용량({holds})보다 큽니다',
};
export default recycle;

import type { WordTable } from '../en';

const stage: WordTable = {
  cropFree: '자유', cropOriginal: '원본', cropCancel: '취소', cropCancelHint: '자르기를 그대로 두기 (Esc)',
  cropDone: '완료', cropDoneHint: '자르기 유지 (Enter)', regionHint: '상자를 끌어 채팅에서 참조하기',
  group: { align: '정렬', alignLeft: '왼쪽 맞춤', alignCenter: '가로 가운데 맞춤', alignRight: '오른쪽 맞춤', alignTop: '위쪽 맞춤', alignMiddle: '세로 가운데 맞춤', alignBottom: '아래쪽 맞춤', distributeX: '가로로 균등 분배', distributeY: '세로로 균등 분배' },
  menu: {
    parent: '상위 선택', mask: '마스크', notPositioned: '이 레이어는 배치되지 않아 순서를 바꿀 수 없습니다',
    alone: '겹치는 것이 없어 순서가 드러나지 않습니다', alreadyFront: '겹치는 것보다 이미 앞에 있습니다', alreadyBack: '겹치는 것보다 이미 뒤에 있습니다',
    editText: '텍스트 편집', hide: '숨기기', show: '보이기', lock: '잠그기', unlock: '잠금 해제', reset: '조정 초기화',
    resetNone: '아직 손으로 조정한 것이 없습니다', lockedLayer: '잠겨 있음 — 옮기거나 편집하려면 잠금을 해제하세요', wholeClip: '클립 전체 선택',
    copyText: '텍스트 복사', crop: '자르기', front: '맨 앞으로', back: '맨 뒤로', resetTransform: '변형 초기화', delete: '삭제',
  },
};
export default stage;

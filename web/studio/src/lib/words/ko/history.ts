import type { WordTable } from '../en';

const history: WordTable = {
  stepTransform: "변형",
  stepVolume: "볼륨",
  stepTrackOrder: "트랙 순서",
  stepTrackToggle: "트랙 전환",
  stepMoveTrim: "이동 / 트리밍",
  stepTrimmed: "{clip} 트리밍",
  stepMoved: "{clip} 이동",
  stepStyle: "스타일",
  undo: '실행 취소', redo: '다시 실행',
  stepEdit: '편집', stepMove: '이동', stepTrim: '트림', stepRippleTrim: "리플 트림", stepCloseGap: "빈 곳 메우기", stepSplit: '분할', stepDelete: '삭제', stepStage: '스테이지 크기', stepRestoreEdits: '편집을 다시 적용함',
  stepNormalize: '라우드니스를 {clip} LUFS로 정규화',
  stepSubtitles: "자막 변경", stepMarkers: "마커 변경", stepMoveTrack: "{track} 이동", stepLock: "{track} 잠금", stepUnlock: "{track} 잠금 해제", stepHide: "{track} 숨김", stepShow: "{track} 표시", stepMuteTrack: "{track} 음소거", stepUnmuteTrack: "{track} 음소거 해제",
  stepLink: "{clip} 연결", stepUnlink: "{clip} 연결 해제", stepDetach: "{clip}의 소리 분리", stepFreeze: "{clip}의 프레임 정지", stepFade: "페이드", stepAddTransition: "트랜지션 추가", stepTransitionLength: "트랜지션 길이", stepRemoveTransition: "트랜지션 제거", stepPaste: "붙여넣기", stepDuplicate: "{clip} 복제", stepPasteAttrs: "속성 붙여넣기", stepCloseUp: "메인 트랙을 붙임", stepMute: "음소거", stepRelink: "{clip} 다시 연결",
  stepAddAsset: "소재 추가",
  stepReplace: "{clip} 교체",
  stepSpeed: "{clip}의 속도 변경",
  notVersioned: '버전 없음 · 종료 시 지워짐',
};
export default history;

import type { WordTable } from '../en';

const layers: WordTable = {
  hide: "레이어 숨기기",
  show: "레이어 보기",
  resize: "레이어 / 뷰어 크기 조정",
  nothing: "지금 화면에 아무것도 없습니다. 재생 헤드를 클립 위로 옮기세요.",
  off: "지금은 화면에 없음",
  delete: "삭제",
  lock: "잠금",
  unlock: "잠금 해제",
  hideLayer: "숨기기",
  showLayer: "보기",
  expand: "펼치기",
  collapse: "접기",
  movesAll: "{name} 전체 이동",
  cantRestack: "이 레이어의 순서를 바꿀 수 없습니다. 화면이 바뀌었을 수 있으니 다시 시도하세요.",
  blocked: "순서를 바꿀 수 없습니다: 안에 놓인 것이 움직입니다",
  cantDelete: "이 레이어를 삭제할 수 없습니다. 보이는 곳으로 재생 헤드를 옮기고 다시 시도하세요.",
  cantCopy: "이 레이어를 복사할 수 없습니다. 보이는 곳으로 재생 헤드를 옮기고 다시 시도하세요.",
  nothingCopied: "아직 복사한 것이 없습니다",
  noPage: "재생 헤드 아래에 붙여 넣을 페이지가 없습니다. 페이지 위로 옮기세요.",
  pageChanged: "붙여 넣은 뒤 페이지가 바뀌어서 붙여 넣은 레이어를 빼낼 수 없습니다.",
  copy: "복사",
  paste: "붙여넣기",
};
export default layers;

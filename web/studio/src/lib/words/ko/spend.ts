import type { WordTable } from '../en';

const spend: WordTable = {
  title: '이 동영상 클립을 만들까요?',
  body: '에이전트가 {provider}에 동영상 클립을 만들어 달라고 요청합니다. 비용은 크레딧에서 차감됩니다.',
  model: '모델: {model}',
  seconds: '길이: {s}초',
  prompt: '프롬프트',
  allow: '허용',
  deny: '만들지 않기',
  noBalance: '{provider} 크레딧이 모두 소진되어 아무것도 만들어지지 않았습니다. 오른쪽 위 계정 버튼에서 충전할 수 있습니다.',
  dismiss: '확인',
};
export default spend;

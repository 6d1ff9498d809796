import type { WordTable } from '../en';

// Only the account's reasons the editor's subtitles panel gives: the sign-in screens show in English.
const home: WordTable = {
  errors: {
    signedOut: 'Frindlewick에 로그인하지 않았습니다. 먼저 로그인하세요.',
    expired: '로그인이 만료되었습니다. 다시 로그인하세요.',
    insecure: '이 계정 서비스에는 로그인 정보를 보내지 않습니다. 주소는 https로 시작해야 합니다.',
    unreachable: '계정 서비스에 연결할 수 없습니다: {reason}',
    modelFailed: '모델 호출에 실패했습니다.',
    noCredits: 'Frindlewick 크레딧이 부족합니다. 충전한 뒤(오른쪽 위의 계정 버튼) 다시 시도하세요.',
    answered: '{who}의 응답 {status}: {text}',
  },
};
export default home;

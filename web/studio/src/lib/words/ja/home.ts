import type { WordTable } from '../en';

// Only the account's reasons the editor's subtitles panel gives: the sign-in screens show in English.
const home: WordTable = {
  errors: {
    signedOut: 'Frindlewick にサインインしていません。先にサインインしてください。',
    expired: 'サインインの有効期限が切れました。もう一度サインインしてください。',
    insecure: 'このアカウントサービスにはサインイン情報を送りません。アドレスは https で始まる必要があります。',
    unreachable: 'アカウントサービスに接続できません：{reason}',
    modelFailed: 'モデルの呼び出しに失敗しました。',
    noCredits: 'Frindlewick のクレジットが足りません。チャージしてから（右上のアカウントボタン）もう一度お試しください。',
    answered: '{who} が {status} を返しました：{text}',
  },
};
export default home;

import type { WordTable } from '../en';

const fetch: WordTable = {
  title: 'GitHub から取得',
  address: 'リポジトリ、またはその中のフォルダーのアドレス(GitHub または GitLab)',
  placeholder: 'https://github.com/owner/repository/tree/main/folder',
  start: '取得',
  retry: 'もう一度',
  cancel: '中止',
  close: '閉じる',
  bytes: '{got} 受信',
  bytesOf: '{got} / {total}',
  phase: { lookup: '確認しています…', download: 'ダウンロードしています…', checkout: '展開しています…', copy: 'ライブラリに追加しています…' },
};
export default fetch;

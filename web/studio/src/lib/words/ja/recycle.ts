import type { WordTable } from '../en';

const recycle: WordTable = {
  refused: '「{name}」を{trash}に移せません：{reason}。そのまま残してあります。{fileManager}で完全に削除できます',
  network: 'ネットワークドライブにあり、{trash}に入れられません',
  'no-volume': 'システムが {drive} のボリュームを示さなかったため、{trash}を確認できませんでした',
  removable: 'リムーバブルドライブにあり、{trash}に入れられません',
  'no-bin': '{drive} のファイルは{trash}に入れられません',
  policy: 'ここのポリシーにより、{trash}はファイルをすぐに削除します',
  nuke: '{drive} の{trash}はファイルをすぐに削除する設定です',
  'too-big': '{size} あり、{drive} の{trash}の容量（{holds}）を超えています',
};
export default recycle;

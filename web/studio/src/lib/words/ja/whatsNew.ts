import type { WordTable } from '../en';

const whatsNew: WordTable = {
  title: 'Frindlewick {version} の新機能',
  lead: 'このバージョンの変更点です。',
  pool: 'メディアプールで各ページが、最初に使うクリップでの見た目の画像で表示されます。',
  viewer: 'メディアビューアでページの再生・一時停止・スクラブができ、時間も表示されます。',
  menus: 'メニューは Esc キーや外側のクリックで閉じ、すべての入力欄がダークテーマに合います。',
  installer: 'エージェントの接続コンポーネントのインストールは、実行前に確認します。',
  faster: 'ページの画像を描画している間も、編集や貼り付けが待たされなくなりました。',
  close: 'OK',
};
export default whatsNew;

import type { WordTable } from '../en';

const connection: WordTable = {
  lost: 'Studio との接続が切れました。再接続しています…',
  goneDesktop: 'Studio が停止しました。Frindlewick アプリを終了して、もう一度開いてください。',
  goneBrowser: 'Studio が停止しました。ターミナルでこのコマンドを実行するか、エージェントに Frindlewick をもう一度開くよう頼んでください。このページは自動で再接続します。',
  copied: 'コピーしました',
  lockedTitle: 'このブラウザは Studio にサインインしていません',
  lockedText: 'Studio は動いていますが、一度キー付きで開いたブラウザしか入れません。`frindlewick studio` が起動時に表示した ?key= 付きの完全なアドレスを開いてください。その後は、このブラウザで Studio のアドレスをそのまま使えます。',
  opening: 'プロジェクトを開いています',
};
export default connection;

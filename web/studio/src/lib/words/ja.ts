import type { WordTable } from './en';

// No `home` section: the sign-in screens show in English.
const ja: WordTable = {
  nav: { home: 'ホーム', settings: '設定' },
  external: { openInBrowser: 'ブラウザで開く', copyLink: 'リンクをコピー' },
  launcher: {
    title: 'プロジェクト',
    empty: 'プロジェクトはまだありません。',
    open: '開く',
    missing: '見つかりません',
    reveal: '{fileManager}で表示',
    trash: '{trash}に移動',
  },
  update: { reloadWhenSaved: 'Studio が更新されました。編集が保存されたら再読み込みしてください。', reload: '再読み込み' },
  connection: {
    lost: 'Studio との接続が切れました。再接続しています…',
    goneDesktop: 'Studio が停止しました。Frindlewick アプリを終了して、もう一度開いてください。',
    goneBrowser: 'Studio が停止しました。ターミナルでこのコマンドを実行するか、エージェントに Frindlewick をもう一度開くよう頼んでください。このページは自動で再接続します。',
    copied: 'コピーしました',
    lockedTitle: 'このブラウザは Studio にサインインしていません',
    lockedText: 'Studio は動いていますが、一度キー付きで開いたブラウザしか入れません。`frindlewick studio` が起動時に表示した ?key= 付きの完全なアドレスを開いてください。その後は、このブラウザで Studio のアドレスをそのまま使えます。',
    opening: 'プロジェクトを開いています',
  },
  project: { loading: 'フィルムを読み込んでいます…', tracks: 'トラック', clips: '{n} 個のクリップ', broken: 'film.html を読み込めません', back: 'すべてのプロジェクト' },
  history: {
    undo: '元に戻す', redo: 'やり直す',
    stepEdit: '編集', stepMove: '移動', stepTrim: 'トリム', stepSplit: '分割', stepDelete: '削除', stepStage: 'ステージサイズ',
    notVersioned: 'バージョンなし · 終了時に消去',
  },
  confirm: { cancel: 'キャンセル', confirm: 'OK' },
};
export default ja;

import type { WordTable } from '../en';

const launcher: WordTable = {
  community: '例',
  title: 'プロジェクト',
  empty: 'プロジェクトはまだありません。',
  open: '開く',
  missing: '見つかりません',
  reveal: '{fileManager}で表示',
  trash: '{trash}に移動',
  collapseSidebar: 'サイドバーを隠す',
  expandSidebar: 'サイドバーを表示',
  folderEmpty: 'このフォルダは空です',
  folders: 'フォルダ',
  home: 'ホーム',
  import: '読み込む',
  navLabel: 'ライブラリ',
  noFolders: 'フォルダはまだありません',
  projectsEmpty: 'まだ何もありません。上から作り始めましょう',
  recent: '最近',
  recentEmpty: '開いたプロジェクトがここに表示されます',
  results: '検索結果',
  searchPlaceholder: 'プロジェクトとフォルダを検索',
  startCreate: '作り始める',
  startCreateIn: '「{name}」で作り始める',
  tabMissing: '利用できません',
  works: 'マイフィルム',
};
export default launcher;

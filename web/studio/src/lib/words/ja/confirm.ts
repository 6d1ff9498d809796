import type { WordTable } from '../en';

const confirm: WordTable = { cancel: 'キャンセル', confirm: 'OK',
  delete: '削除',
  deleteTitle: 'このプロジェクトを削除しますか?',
  deleteManyTitle: 'これら {n} 件のプロジェクトを削除しますか?',
  deleteDesc: 'フォルダは、フィルムと中身すべてと一緒に{trash}に移動します。',
  deleteManyDesc: 'それぞれのフォルダは、フィルムと中身すべてと一緒に{trash}に移動します。',
};
export default confirm;

import type { WordTable } from '../en';

const confirm: WordTable = { cancel: '取消', confirm: '确定',
  delete: '删除',
  deleteTitle: '删除这个项目?',
  deleteManyTitle: '删除这 {n} 个项目?',
  deleteDesc: '它的文件夹,连同影片和里面的一切,都会移到{trash}。',
  deleteManyDesc: '它们的文件夹,连同影片和里面的一切,都会移到{trash}。',
};
export default confirm;

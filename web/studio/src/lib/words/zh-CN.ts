import type { WordTable } from './en';

const zhCN: WordTable = {
  nav: { home: '主页', settings: '设置' },
  external: { openInBrowser: '在浏览器中打开', copyLink: '复制链接' },
  launcher: {
    title: '项目',
    empty: '还没有项目。',
    open: '打开',
    missing: '找不到',
    reveal: '在{fileManager}中显示',
    trash: '移到{trash}',
  },
  home: { checking: '正在检查登录…' },
  update: { reloadWhenSaved: 'Studio 已更新。编辑保存后请重新加载。', reload: '重新加载' },
  connection: {
    lost: '与 Studio 的连接断开了,正在重新连接…',
    goneDesktop: 'Studio 已停止。请退出并重新打开 Frindlewick 应用。',
    goneBrowser: 'Studio 已停止。在终端里运行这条命令,或让你的智能体重新打开 Frindlewick:本页会自动重新连接。',
    copied: '已复制',
    lockedTitle: '这个浏览器还没有登录 Studio',
    lockedText: 'Studio 正在运行,但只允许曾用密钥打开过它的浏览器进入。请打开 `frindlewick studio` 启动时打印的带 ?key= 的完整地址;之后这个浏览器就可以直接使用 Studio 的地址。',
    opening: '正在打开项目',
  },
  project: { loading: '正在载入影片…', tracks: '轨道', clips: '{n} 个片段', broken: '无法读取 film.html', back: '所有项目' },
  history: {
    undo: '撤销', redo: '重做',
    stepEdit: '编辑', stepMove: '移动', stepTrim: '修剪', stepSplit: '分割', stepDelete: '删除', stepStage: '画面尺寸',
    notVersioned: '未保存版本 · 退出后清空',
  },
  confirm: { cancel: '取消', confirm: '确定' },
};
export default zhCN;

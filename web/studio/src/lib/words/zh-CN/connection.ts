import type { WordTable } from '../en';

const connection: WordTable = {
  lost: '与 Studio 的连接断开了,正在重新连接…',
  goneDesktop: 'Studio 已停止。请退出并重新打开 Frindlewick 应用。',
  goneBrowser: 'Studio 已停止。在终端里运行这条命令,或让你的智能体重新打开 Frindlewick:本页会自动重新连接。',
  copied: '已复制',
  lockedTitle: '这个浏览器还没有登录 Studio',
  lockedText: 'Studio 正在运行,但只允许曾用密钥打开过它的浏览器进入。请打开 `frindlewick studio` 启动时打印的带 ?key= 的完整地址;之后这个浏览器就可以直接使用 Studio 的地址。',
  opening: '正在打开项目',
};
export default connection;

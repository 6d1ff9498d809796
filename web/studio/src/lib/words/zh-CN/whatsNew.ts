import type { WordTable } from '../en';

const whatsNew: WordTable = {
  title: 'Frindlewick {version} 的新功能',
  lead: '这个版本有以下变化。',
  pool: '媒体库把每个页面显示为图片,按使用它的第一个片段的样子绘制。',
  viewer: '页面可以在媒体查看器里播放、暂停和拖动,并显示时间。',
  menus: '菜单按 Esc 或点击外部即可关闭,所有输入框都跟随深色主题。',
  installer: '安装智能体的连接组件前会先询问。',
  faster: '绘制页面图片时不再拖慢编辑和粘贴。',
  close: '知道了',
};
export default whatsNew;

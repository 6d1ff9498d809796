import type { WordTable } from '../en';

const viewer: WordTable = { wholeFilm: '显示整部影片', stats: '绘制 {fps} fps · {frames} 次刷新中 {late} 次延迟', statsRendered: '来自预览渲染', drawing: '正在绘制第一帧', failed: '无法绘制预览。',
  needsChromium: '此页面用到了你的浏览器不具备的功能。影片使用 Chromium 绘制和导出：请在 Chrome 或 Edge 中打开 Studio。' };
export default viewer;

import type { WordTable } from '../en';

const spend: WordTable = {
  title: '要生成这段视频吗？',
  body: '有智能体请 {provider} 生成一段视频，费用从你的积分里扣。',
  model: '模型：{model}',
  seconds: '时长：{s} 秒',
  prompt: '提示词',
  allow: '允许',
  deny: '不生成',
  noBalance: '你的 {provider} 积分用完了，这次什么都没生成。可以在右上角的账户按钮里充值。',
  dismiss: '知道了',
};
export default spend;

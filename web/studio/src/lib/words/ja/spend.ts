import type { WordTable } from '../en';

const spend: WordTable = {
  title: 'この動画クリップを作りますか？',
  body: 'エージェントが {provider} に動画クリップの作成を頼んでいます。費用はクレジットから支払われます。',
  model: 'モデル：{model}',
  seconds: '長さ：{s} 秒',
  prompt: 'プロンプト',
  allow: '許可',
  deny: '作らない',
  noBalance: '{provider} のクレジットがなくなったため、何も作られませんでした。右上のアカウントボタンからチャージできます。',
  dismiss: 'OK',
};
export default spend;

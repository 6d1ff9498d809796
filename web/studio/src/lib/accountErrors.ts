// The account's refusals in the editor's language. The studio words the cases it knows itself (an
// empty field, an unreachable or unset account service, a sign-in gone or expired, a call that fell
// back to its default text) in fixed Chinese texts; the editor shows its own words for those, and
// the account service's own message, which only the service can word, as it came.
//
//   setError(accountErrorText(e, t));                 // a failed sign-in call
//   failureText('Frindlewick doesn\'t have enough…', t); // one file's reason in a translate reply

import { ApiError, isNoAccountService } from './api';
import { format, type Words, type WordsIn } from './words';

/** The studio's own texts, whole, and the editor's key for each (under `home.errors`). */
const WHOLE: Record<string, WordsIn<'home.errors'>> = {
  '请输入手机号和密码': 'phoneAndPassword',
  '请输入手机号': 'phone',
  '请输入手机号、密码和验证码': 'phonePasswordCode',
  '请输入手机号和验证码': 'phoneAndCode',
  '参数不完整': 'incomplete',
  '登录失败': 'signIn',
  '验证码发送失败': 'sendCode',
  '注册失败': 'register',
  '验证码校验失败': 'verify',
  '密码重置失败': 'reset',
  '保存登录状态失败': 'save',
  '退出登录失败': 'signOut',
  '未登录，请先登录账号': 'signedOut',
  '未登录,请先登录账号': 'signedOut',
  '登录已过期，请重新登录': 'expired',
  '登录凭据无效或已过期': 'expired',
  '模型调用失败': 'modelFailed',
  '无法连接服务器：账号服务地址不安全（需要 https）': 'insecure',
  '无法连接服务器:账号服务地址不安全（需要 https）': 'insecure',
  // The text every failed file of a transcription or translation shows when the credits ran out.
  "Frindlewick doesn't have enough balance for this. Top it up in Studio (the account button at the top right), then try again.": 'noCredits',
};
/** The beginnings of the studio's texts that go on with a transport's own reason. */
const UNREACHABLE = ['无法连接服务器：', '无法连接服务器:', '无法连接模型网关：'];

/** A refusal's text in the editor's words where the studio gave one of its own fixed texts, else as it is. */
export function failureText(text: string, t: Words): string {
  const key = WHOLE[text];
  if (key) return t(`home.errors.${key}`);
  // An answer as the studio quotes it ("Frindlewick answered 500: …"), in the editor's words; what
  // was said is the studio's own text (then worded too) or the service's, which stays as it came.
  const quoted = /^(\S+) answered (\d+): ([^]*)$/.exec(text);
  if (quoted) {
    const [, who, status, said] = quoted;
    return format(t('home.errors.answered'), { who, status, text: WHOLE[said] ? t(`home.errors.${WHOLE[said]}`) : said });
  }
  const lead = UNREACHABLE.find((l) => text.startsWith(l));
  if (lead !== undefined) return format(t('home.errors.unreachable'), { reason: text.slice(lead.length).trim() });
  return text;
}

/** What a failed account call says, in the editor's words where it knows the case. */
export function accountErrorText(e: unknown, t: Words, fallback = t('home.failed')): string {
  if (isNoAccountService(e)) return t('home.errors.noService');
  if (e instanceof ApiError) return failureText(e.message, t);
  return e instanceof Error && e.message ? e.message : fallback;
}

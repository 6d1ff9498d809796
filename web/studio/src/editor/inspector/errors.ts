// A refused clip edit's message made short for the clip view's banner: the references to tracks,
// clips, files and lines and every bracketed remark taken out, the first sentence kept, trims and
// starts named as a person says them.
//
//   shortError('tracks[0].clips[2] "a": at must be a number (got "x")');   // "Start must be a number."
//   shortError("That change didn't take", t('inspector.didntTake'));    // as it is

export function shortError(message: string, own?: string): string {
  // The editor's own words (`own`, when given) are already short.
  if (own !== undefined && message === own) return message;
  let s = message.trim();
  s = s.replace(/^tracks\[\d+\](?:\.clips\[\d+\])?(?:\s*"[^"]*")?\s*:\s*/, '');
  s = s.replace(/^(?:film\.html:\d+:\s*|[\w./-]+\.html?:\d+:\s*|clip\s+"[^"]*"\s*:\s*)/, '');
  s = s.replace(/\s*\([^)]*\)/g, '').replace(/\s*\[[^\]]*\]/g, '');
  const dash = s.indexOf(' — ');
  if (dash >= 0) s = s.slice(0, dash);
  const stop = /\.(\s|$)/.exec(s);
  if (stop) s = s.slice(0, stop.index + 1);
  s = s.replace(/^#t=([\d.]+),([\d.]+)/, 'the trim $1–$2 s').replace(/its part of the file/g, 'the trim');
  s = s.replace(/^at\b/, 'Start').trim();
  if (s === '' || s === '.') return message;
  s = s[0].toUpperCase() + s.slice(1);
  return /[.!?]$/.test(s) ? s : `${s}.`;
}

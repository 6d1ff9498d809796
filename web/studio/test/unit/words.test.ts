// Each language's word table against the English one. A key a table lacks shows in English; that is
// allowed only for the sign-in screens (the `home` section) in Japanese, Korean and Spanish, but for
// the account's reasons the editor's subtitles panel gives too. Any other missing key, and any key
// English does not have (a text nothing shows), fails with the keys listed.
import { describe, expect, it } from 'vitest';
import { format, wordFor, type Language } from '../../src/lib/words';
import type { WordTable } from '../../src/lib/words/en';
import en from '../../src/lib/words/en';
import zhCN from '../../src/lib/words/zh-CN';
import ja from '../../src/lib/words/ja';
import ko from '../../src/lib/words/ko';
import es from '../../src/lib/words/es';

// Why a making or translation of subtitles failed, as the editor words the account's reasons.
const EDITOR_REASONS = ['signedOut', 'expired', 'insecure', 'unreachable', 'modelFailed', 'noCredits', 'answered'].map((k) => `home.errors.${k}`);
const signIn = (key: string) => key.startsWith('home.') && !EDITOR_REASONS.includes(key);
const cases: { lang: Language; table: WordTable; mayShowInEnglish: (key: string) => boolean }[] = [
  { lang: 'zh-CN', table: zhCN, mayShowInEnglish: () => false },
  { lang: 'ja', table: ja, mayShowInEnglish: signIn },
  { lang: 'ko', table: ko, mayShowInEnglish: signIn },
  { lang: 'es', table: es, mayShowInEnglish: signIn },
];

/** The dotted keys of every text in a table. */
function keysOf(table: WordTable, prefix = ''): string[] {
  return Object.entries(table).flatMap(([k, v]) => (typeof v === 'string' ? [prefix + k] : keysOf(v, `${prefix}${k}.`)));
}

describe('word tables', () => {
  const english = keysOf(en);

  it('English has the sign-in texts the other languages may leave out', () => {
    expect(english.filter(signIn).length).toBeGreaterThan(0);
  });

  it.each(cases)('$lang lacks only the keys allowed to show in English, and has none English lacks', ({ lang, table, mayShowInEnglish }) => {
    const own = new Set(keysOf(table));
    const missing = english.filter((k) => !own.has(k) && !mayShowInEnglish(k));
    const known = new Set(english);
    const extra = [...own].filter((k) => !known.has(k));
    expect(missing, `${lang} lacks ${missing.length} keys that would show in English:\n  ${missing.join('\n  ')}\n`).toEqual([]);
    expect(extra, `${lang} has ${extra.length} keys English lacks (nothing shows them):\n  ${extra.join('\n  ')}\n`).toEqual([]);
  });
});

describe('English plurals', () => {
  it('a {n:one|other} choice takes its one form for 1 only, placeholders inside it filled', () => {
    const text = wordFor('versions.restoreKeeps', 'en');
    expect(format(text, { n: 1, keep: 'v2' })).toBe('Your unsaved change is kept: it is saved first as the version v2.');
    expect(format(text, { n: 3, keep: 'v2' })).toBe('Your 3 unsaved changes are kept: they are saved first as the version v2.');
    expect(format(wordFor('exports.subtitleCount', 'en'), { n: 0 })).toBe('0 subtitles');
    expect(format('{n:a|b} {m}', {})).toBe('{n:a|b} {m}');
  });

  it('no English text says "(s)" for a plural, but the import toast whose words are given and the seconds of a field', () => {
    const said = keysOf(en).filter((k) => {
      const text = wordFor(k, 'en');
      return /\w\(s\)/.test(text) && k !== 'editor.imported';
    });
    expect(said).toEqual([]);
  });
});

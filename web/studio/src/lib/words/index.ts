// The word tables of the five languages and the lookup of a text by dotted key, with the language
// chosen by the person or, for "system", by the browser's preferred languages. A language's table is
// its folder: one file per top-level section (`en/home.ts` holds the `home.*` texts) and an index
// putting them together; English is the reference, and a new text goes into its section in all five.
//
//   wordFor('connection.lost', 'ja');         // Japanese, else English, else the key
//   currentLanguageFor('system', ['zh-TW', 'ja-JP']);   // 'ja'
//   const t = useWords(); t('nav.home');

import en, { type WordKey, type WordTable } from './en';
import zhCN from './zh-CN';
import ja from './ja';
import ko from './ko';
import es from './es';

export type Language = 'en' | 'zh-CN' | 'ja' | 'ko' | 'es';
export type { WordKey } from './en';
/** The lookup of a text by its key in the language shown (`useWords`): a key the English table
 *  lacks does not compile. */
export type Words = (key: WordKey) => string;
/** A key made of what the studio, an agent or the stored data named (a phase, a code): the table may
 *  lack it, and the lookup then gives the key itself back, which the caller checks for. */
export const sentKey = (key: string) => key as WordKey;
/** The rest of the keys below a section: `WordsIn<'timeline.tools'>` is `'split' | 'link' | ...`. */
export type WordsIn<Section extends string> = WordKey extends infer K ? (K extends `${Section}.${infer Rest}` ? Rest : never) : never;
export type LanguageChoice = Language | 'system';

/** The languages in the order the settings list them, with the names they show. */
export const LANGUAGES: { code: Language; name: string }[] = [
  { code: 'en', name: 'English' },
  { code: 'zh-CN', name: '简体中文' },
  { code: 'ja', name: '日本語' },
  { code: 'ko', name: '한국어' },
  { code: 'es', name: 'Español' },
];
const CODES = LANGUAGES.map((l) => l.code) as string[];

type Platform = 'win' | 'mac' | 'other';

/** The platform by the browser's platform text: "win..." (any case), "mac...", else other. */
export function platformOf(text: string): Platform {
  const t = text.toLowerCase();
  if (t.startsWith('win')) return 'win';
  if (t.startsWith('mac')) return 'mac';
  return 'other';
}

const PLATFORM_WORDS: Record<Language, { fileManager: [string, string, string]; trash?: [string, string, string] }> = {
  en: { fileManager: ['File Explorer', 'Finder', 'Files'], trash: ['the Recycle Bin', 'the Trash', 'the trash'] },
  es: {
    fileManager: ['el Explorador de archivos', 'el Finder', 'el gestor de archivos'],
    trash: ['la Papelera de reciclaje', 'la Papelera', 'la papelera'],
  },
  ja: { fileManager: ['エクスプローラー', 'Finder', 'ファイル'], trash: ['ごみ箱', 'ゴミ箱', 'ゴミ箱'] },
  ko: { fileManager: ['파일 탐색기', 'Finder', '파일'] },
  'zh-CN': { fileManager: ['文件资源管理器', '访达', '文件管理器'], trash: ['回收站', '废纸篓', '回收站'] },
};

function fill(table: WordTable, words: Record<string, string>): WordTable {
  const out: WordTable = {};
  for (const [k, v] of Object.entries(table)) {
    out[k] = typeof v === 'string' ? v.replace(/\{(fileManager|trash)\}/g, (m, name) => words[name] ?? m) : fill(v, words);
  }
  return out;
}

/** The five tables with the platform's file manager and trash put into the texts that name them. */
export function buildTables(platformText: string): Record<Language, WordTable> {
  const i = { win: 0, mac: 1, other: 2 }[platformOf(platformText)];
  const raw: Record<Language, WordTable> = { en, 'zh-CN': zhCN, ja, ko, es };
  const out = {} as Record<Language, WordTable>;
  for (const code of CODES as Language[]) {
    const p = PLATFORM_WORDS[code];
    const words: Record<string, string> = { fileManager: p.fileManager[i] };
    if (p.trash) words.trash = p.trash[i];
    out[code] = fill(raw[code], words);
  }
  return out;
}

let tables = buildTables(globalThis.navigator?.platform ?? '');
/** Rebuilds the tables for a platform text (the frame does it once at load; tests call it). */
export function setPlatform(platformText: string) {
  tables = buildTables(platformText);
}

function lookup(table: WordTable, key: string): string | undefined {
  let node: string | WordTable | undefined = table;
  for (const seg of key.split('.')) {
    if (node === undefined || typeof node === 'string') return undefined;
    node = Object.hasOwn(node, seg) ? node[seg] : undefined;
  }
  return typeof node === 'string' ? node : undefined;
}

/** The text at key in the language's table, else in English, else the key itself. */
export function wordFor(key: string, language: Language): string {
  if (language !== 'en') {
    const own = lookup(tables[language], key);
    if (own !== undefined) return own;
  }
  return lookup(tables.en, key) ?? key;
}

function collect(node: string | WordTable | undefined, into: string[]) {
  if (node === undefined) return;
  if (typeof node === 'string') into.push(node);
  else for (const v of Object.values(node)) collect(v, into);
}

function subtree(table: WordTable, key: string): string | WordTable | undefined {
  let node: string | WordTable | undefined = table;
  for (const seg of key.split('.')) {
    if (node === undefined || typeof node === 'string') return undefined;
    node = Object.hasOwn(node, seg) ? node[seg] : undefined;
  }
  return node;
}

/** Every text beneath key at any depth: English first, then the language's own. */
export function wordsUnder(key: string, language: Language): string[] {
  const out: string[] = [];
  collect(subtree(tables.en, key), out);
  if (language !== 'en') collect(subtree(tables[language], key), out);
  return out;
}

// A choice by number: {n:one|other} takes "one" when n is 1, else "other"; either may hold placeholders.
const CHOICE = /\{(\w+):((?:[^{}|]|\{\w+\})*)\|((?:[^{}|]|\{\w+\})*)\}/g;

/** Fills {name} placeholders and {name:one|other} choices; every occurrence of a name is replaced. */
export function format(text: string, values: Record<string, string | number>): string {
  return text
    .replace(CHOICE, (m, name, one, other) => (Object.hasOwn(values, name) ? (Number(values[name]) === 1 ? one : other) : m))
    .replace(/\{(\w+)\}/g, (m, name) => (Object.hasOwn(values, name) ? String(values[name]) : m));
}

/** The language a browser tag maps to, or null (Traditional Chinese tags map to nothing). */
export function mapTag(tag: string): Language | null {
  const t = tag.toLowerCase();
  if (t.startsWith('zh')) {
    const second = t.split('-')[1];
    if (second === 'hant' || second === 'tw' || second === 'hk' || second === 'mo') return null;
    return 'zh-CN';
  }
  const first = t.split('-')[0];
  const hit = CODES.find((c) => c.toLowerCase() === first);
  return (hit as Language | undefined) ?? null;
}

/** The language shown for a choice, given the browser's preferred languages. */
export function currentLanguageFor(choice: LanguageChoice, preferred: readonly string[]): Language {
  if (choice !== 'system') return choice;
  for (const tag of preferred) {
    const lang = mapTag(tag);
    if (lang) return lang;
  }
  return 'en';
}

/** The stored choice read as the settings show it: one of the five codes, else "system". */
export function choiceOf(stored: string | null): LanguageChoice {
  return stored !== null && CODES.includes(stored) ? (stored as Language) : 'system';
}

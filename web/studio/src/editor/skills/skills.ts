// The skill gallery's reading of the studio's skill list: each skill read defensively from the
// answer, its title and summary in the person's language, the search over them, and the checks made
// before a cover picture is sent.
//
//   const list = readSkillList(await apiCall('skills'));
//   const shown = list.skills.filter((s) => skillMatches(s, lang, query));

export type SkillSource = 'official' | 'mine' | 'project';
export type LanguageMap = Record<string, string>;
export type SkillOrigin = { from: string; address?: string };

/** One skill as the gallery shows it. */
export type GallerySkill = {
  name: string;
  description: string;
  source: SkillSource;
  scripts: number;
  title: LanguageMap;
  summary: LanguageMap;
  /** Two lines of the films the skill suits and what it does, by language. */
  details: LanguageMap;
  version?: string;
  icon?: string;
  repository?: string;
  cover?: string;
  preview?: string;
  origin?: SkillOrigin;
  installed: boolean;
  off: boolean;
};

type Obj = Record<string, unknown>;
const isObj = (v: unknown): v is Obj => typeof v === 'object' && v !== null && !Array.isArray(v);
const text = (v: unknown) => (typeof v === 'string' && v ? v : undefined);

/** The string entries of a language map; anything else is dropped. */
function languageMap(v: unknown): LanguageMap {
  if (!isObj(v)) return {};
  return Object.fromEntries(Object.entries(v).filter((e): e is [string, string] => typeof e[1] === 'string' && e[1].trim() !== ''));
}

function readSkill(v: Obj): GallerySkill | null {
  const name = text(v.name);
  const source = v.source === 'official' || v.source === 'mine' || v.source === 'project' ? v.source : null;
  if (!name || !source) return null;
  const shown = isObj(v.shown) ? v.shown : {};
  const origin = isObj(v.origin) && typeof v.origin.from === 'string' ? { from: v.origin.from, address: text(v.origin.address) } : undefined;
  return {
    name, source, description: typeof v.description === 'string' ? v.description : '',
    scripts: typeof v.scripts === 'number' && v.scripts > 0 ? v.scripts : 0,
    title: languageMap(shown.title), summary: languageMap(shown.summary), details: languageMap(shown.details),
    version: text(v.version), icon: text(v.icon), repository: text(v.repository), cover: text(v.cover), preview: text(v.preview),
    origin, installed: v.installed !== false, off: v.off === true,
  };
}

/** The skills of a GET skills answer (entries without a name or known source are left out) and
 *  the person's skills folder. */
export function readSkillList(r: unknown): { skills: GallerySkill[]; mine: string } {
  const o = isObj(r) ? r : {};
  const skills = (Array.isArray(o.skills) ? o.skills : []).filter(isObj).map(readSkill).filter((s): s is GallerySkill => s !== null);
  return { skills, mine: typeof o.mine === 'string' ? o.mine : '' };
}

/** A language map's text for a language: the language itself, then another region of it ("zh" for
 *  "zh-CN" and the other way), then English, then any text the map has; "" for an empty map. */
export function pickLanguage(map: LanguageMap, lang: string): string {
  if (map[lang]) return map[lang];
  const base = lang.split('-')[0].toLowerCase();
  const kin = Object.keys(map).sort().find((k) => k.split('-')[0].toLowerCase() === base);
  if (kin) return map[kin];
  if (map.en) return map.en;
  const any = Object.keys(map).sort()[0];
  return any ? map[any] : '';
}

/** The title and summary shown for a skill: from its manifest in the person's language, else its
 *  name and description. */
export function skillFace(s: GallerySkill, lang: string): { title: string; summary: string } {
  return { title: pickLanguage(s.title, lang) || s.name, summary: pickLanguage(s.summary, lang) || s.description };
}

/** Whether a skill answers a search: every word of the query is in its name, title or summary (in
 *  the shown language or English), letter case aside. */
export function skillMatches(s: GallerySkill, lang: string, query: string): boolean {
  const words = query.toLocaleLowerCase().split(/\s+/).filter(Boolean);
  if (words.length === 0) return true;
  const face = skillFace(s, lang);
  const hay = [s.name, face.title, face.summary, s.title.en ?? '', s.summary.en ?? ''].join('\n').toLocaleLowerCase();
  return words.every((w) => hay.includes(w));
}

/** Whether the assistant can use a skill now (its text can be read): installed, when official, and on. */
export const skillUsable = (s: GallerySkill) => s.installed && !s.off;

export const SOURCES: readonly SkillSource[] = ['project', 'mine', 'official'];

/** The largest cover picture the studio takes. */
export const COVER_MAX_BYTES = 5 * 1024 * 1024;
export const COVER_TYPES = ['image/png', 'image/jpeg', 'image/webp'];

/** Why a chosen cover is not sent: 'size' over 5 MB, 'type' not a PNG, JPEG or WebP; null when it may go. */
export function coverRefusal(f: { size: number; type: string }): 'size' | 'type' | null {
  if (f.size > COVER_MAX_BYTES) return 'size';
  if (f.type && !COVER_TYPES.includes(f.type)) return 'type';
  return null;
}

/** A picture file as a data address, as the cover routes take it. */
export function dataAddress(file: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const read = new FileReader();
    read.onload = () => (typeof read.result === 'string' ? resolve(read.result) : reject(new Error('unreadable picture')));
    read.onerror = () => reject(read.error ?? new Error('unreadable picture'));
    read.readAsDataURL(file);
  });
}

// The font picker's families: the computer's (asked of the studio once per editor page), the
// project's, the recent ones; each family's script, the search's scores and the groups the list
// shows in order.
//
//   const rows = fontGroups({ installed, project: ['Brand'], recent: readRecentFonts(), query: 'no' });
//   pushRecentFont('Nimbus Sans');

import { studioApi } from '../../lib/api';
import { LOCAL, readLocal, writeLocal } from '../../lib/storage';
import { fileUrl } from '../page/media';

/** One `@font-face` of a project family, each source a project file, an address or a local face. */
export type FontFaceRecord = {
  family: string; weight?: [number, number]; style?: string; file?: string;
  src?: { path?: string; url?: string; local?: string; format?: string }[];
};
export type FontOption = {
  family: string; locale?: string; aliases?: string[]; weights?: number[]; italics?: number[]; variable?: [number, number]; sample?: string;
  /** A project family's faces; `missing` when some of its files are not there. */
  faces?: FontFaceRecord[]; missing?: boolean;
  /** A project family that only another page declares. */
  elsewhere?: boolean;
};
export type Script = 'latin' | 'chinese' | 'japanese' | 'korean';
export type FontGroup = { key: 'project' | 'recent' | Script | 'search'; families: FontOption[] };

const MAX_RECENT = 8;

let installed: Promise<FontOption[]> | null = null;

/** The computer's families, fetched once and kept; a failure gives none and is tried again next time. */
export function installedFonts(): Promise<FontOption[]> {
  if (!installed) {
    installed = studioApi.fonts().then(
      (r) => (Array.isArray(r.fonts) ? (r.fonts as FontOption[]).filter((f) => f && typeof f.family === 'string') : []),
      () => {
        installed = null;
        return [];
      },
    );
  }
  return installed;
}

const projectLists = new Map<string, Promise<FontOption[]>>();

/** The project's families with those of the page (declared or used by it) first, kept per project
 *  and page; a failure gives none and is tried again next time. */
export function projectFonts(projectId: string, pagePath?: string): Promise<FontOption[]> {
  const key = `${projectId}\n${pagePath ?? ''}`;
  let p = projectLists.get(key);
  if (!p) {
    p = studioApi.projectFonts(projectId, pagePath).then((r) => projectFontList(r, pagePath), () => {
      projectLists.delete(key);
      return [];
    });
    projectLists.set(key, p);
  }
  return p;
}

const byName = (a: FontOption, b: FontOption) => a.family.localeCompare(b.family);
const isPage = (file: string | undefined) => /\.html?$/i.test(file ?? '');

/** The project's families as the studio lists them: those the page uses or declares first, then the
 *  others, each sorted by name; a family declared only in other pages is marked `elsewhere`. */
export function projectFontList(r: { fonts?: unknown; page?: unknown }, pagePath?: string): FontOption[] {
  const list = Array.isArray(r.fonts) ? (r.fonts as FontOption[]).filter((f) => f && typeof f.family === 'string') : [];
  const page = (r.page ?? {}) as { declared?: string[]; used?: string[] };
  const mine = new Set([...(page.declared ?? []), ...(page.used ?? [])].map((f) => f.toLowerCase()));
  const own = (f: FontOption) => mine.has(f.family.toLowerCase());
  const marked = list.map((f) => {
    const faces = Array.isArray(f.faces) ? f.faces : [];
    const elsewhere = Boolean(pagePath) && !own(f) && faces.length > 0 && faces.every((x) => isPage(x.file) && x.file !== pagePath);
    return elsewhere ? { ...f, elsewhere } : f;
  });
  return [...marked.filter(own).sort(byName), ...marked.filter((f) => !own(f)).sort(byName)];
}

/** What the editor's own document calls a project family, so that the list can draw it before the
 *  computer has it. */
export const PROJECT_FACE = 'Frindlewick Project ';
const cssString = (t: string) => `"${t.replace(/["\\]/g, (c) => `\\${c}`).replace(/\n/g, ' ')}"`;

/** The `@font-face` rules of the project's families under their editor names: the sources (project
 *  files as addresses under `folder`, addresses, local faces) with their formats, the weight or range,
 *  the style and `font-display: swap`. */
export function projectFaceCss(folder: string, fonts: FontOption[]): string {
  const rules: string[] = [];
  for (const f of fonts) {
    for (const face of f.faces ?? []) {
      const src = (face.src ?? []).flatMap((x) => {
        const fmt = x.format ? ` format(${cssString(x.format)})` : '';
        if (typeof x.path === 'string' && folder) return [`url(${cssString(fileUrl(folder, x.path))})${fmt}`];
        if (typeof x.url === 'string') return [`url(${cssString(x.url)})${fmt}`];
        if (typeof x.local === 'string') return [`local(${cssString(x.local)})`];
        return [];
      });
      if (src.length === 0) continue;
      const w = Array.isArray(face.weight) ? (face.weight[0] === face.weight[1] ? `${face.weight[0]}` : `${face.weight[0]} ${face.weight[1]}`) : '400';
      rules.push(`@font-face { font-family: ${cssString(PROJECT_FACE + f.family)}; src: ${src.join(', ')}; font-weight: ${w}; font-style: ${face.style === 'italic' || face.style === 'oblique' ? face.style : 'normal'}; font-display: swap; }`);
    }
  }
  return rules.join('\n');
}

/** Declares the project's faces in the editor's document, in its one style element for them. */
export function declareProjectFaces(folder: string, fonts: FontOption[]) {
  if (typeof document === 'undefined') return;
  let el = document.getElementById('frindlewick-project-fonts');
  if (!el) {
    el = document.createElement('style');
    el.id = 'frindlewick-project-fonts';
    document.head.appendChild(el);
  }
  const css = projectFaceCss(folder, fonts);
  if (el.textContent !== css) el.textContent = css;
}

/** The `font-family` a family's row is drawn in: a project family's editor face first. */
export const familyCss = (f: FontOption) => (f.faces?.length ? `${cssString(PROJECT_FACE + f.family)}, ${cssString(f.family)}, system-ui` : `${cssString(f.family)}, system-ui`);

const SAMPLE_OF: Partial<Record<Script, string>> = { chinese: '永', japanese: 'あ', korean: '한' };

/** The sample a CJK family's row shows beside its name: its own, else one sign of its script. */
export function cjkSample(f: FontOption): string | null {
  if (f.sample && /[^\u0000-\u024f]/.test(f.sample)) return f.sample;
  return SAMPLE_OF[scriptOf(f)] ?? null;
}

const rendered = new Map<string, boolean>();

/** Whether the computer draws a family: measured once per family by drawing the sample letters at
 *  72 px against monospace and serif (a family it lacks falls back to each, so both agree). */
export function rendersFamily(family: string): boolean {
  const known = rendered.get(family);
  if (known !== undefined) return known;
  const ctx = typeof document === 'undefined' ? null : document.createElement('canvas').getContext('2d');
  if (!ctx) return true;
  const text = 'mmmmmmmmmmlli1WQ@#永あ한';
  const width = (font: string) => { ctx.font = font; return ctx.measureText(text).width; };
  const draws = ['monospace', 'serif'].some((base) => width(`72px ${cssString(family)}, ${base}`) !== width(`72px ${base}`));
  rendered.set(family, draws);
  return draws;
}

/** The recent families, newest first. */
export function readRecentFonts(): string[] {
  try {
    const v = JSON.parse(readLocal(LOCAL.recentFonts) ?? '[]');
    return Array.isArray(v) ? v.filter((x) => typeof x === 'string').slice(0, MAX_RECENT) : [];
  } catch {
    return [];
  }
}

/** Puts a picked family first among the recent ones. */
export function pushRecentFont(family: string) {
  const next = [family, ...readRecentFonts().filter((f) => f !== family)].slice(0, MAX_RECENT);
  writeLocal(LOCAL.recentFonts, JSON.stringify(next));
}

/** A family's script: its own locale when known, else guessed from its name. */
export function scriptOf(f: FontOption): Script {
  const l = (f.locale ?? '').toLowerCase();
  if (/^zh|chinese/.test(l)) return 'chinese';
  if (/^ja|japanese/.test(l)) return 'japanese';
  if (/^ko|korean/.test(l)) return 'korean';
  if (/^latin|^en/.test(l)) return 'latin';
  const n = f.family;
  if (/\b(SC|TC|HK|CN|TW)\b|Chinese|Hei|Song|Kai|Ming|[\u4e00-\u9fff]/.test(n)) return 'chinese';
  if (/\bJP\b|Japanese|Gothic|Mincho|[\u3040-\u30ff]/.test(n)) return 'japanese';
  if (/\bKR\b|Korean|Hangul|[\uac00-\ud7af]/.test(n)) return 'korean';
  return 'latin';
}

/** How well a name answers a search: 4 exact, 3 prefix, 2 word prefix, 1 substring, 0 none. */
export function nameScore(name: string, query: string): number {
  const n = name.toLowerCase();
  const q = query.trim().toLowerCase();
  if (q === '') return 0;
  if (n === q) return 4;
  if (n.startsWith(q)) return 3;
  if (n.split(/[\s\-_]+/).some((w) => w.startsWith(q))) return 2;
  return n.includes(q) ? 1 : 0;
}

const familyScore = (f: FontOption, q: string) => Math.max(nameScore(f.family, q), ...(f.aliases ?? []).map((a) => nameScore(a, q) - 0.5));

/** The list's groups: with a search, one list by score (then by place); without, the project's
 *  families, the recent ones, then the computer's by script (CJK first for CJK sample words). */
export function fontGroups(a: { installed: FontOption[]; project: FontOption[]; recent: string[]; query: string; cjkFirst?: boolean }): FontGroup[] {
  const all = [...a.project, ...a.installed.filter((f) => !a.project.some((p) => p.family === f.family))];
  if (a.query.trim() !== '') {
    const scored = all.map((f, i) => ({ f, i, s: familyScore(f, a.query) })).filter((x) => x.s > 0);
    scored.sort((x, y) => y.s - x.s || x.i - y.i);
    return [{ key: 'search', families: scored.map((x) => x.f) }];
  }
  const groups: FontGroup[] = [];
  if (a.project.length > 0) groups.push({ key: 'project', families: a.project });
  const recent = a.recent.map((r) => all.find((f) => f.family === r) ?? { family: r });
  if (recent.length > 0) groups.push({ key: 'recent', families: recent });
  const scripts: Script[] = a.cjkFirst ? ['chinese', 'japanese', 'korean', 'latin'] : ['latin', 'chinese', 'japanese', 'korean'];
  for (const s of scripts) {
    const families = a.installed.filter((f) => scriptOf(f) === s);
    if (families.length > 0) groups.push({ key: s, families });
  }
  return groups;
}

/** The first family of a `font-family` list without its quotes ("—" when none). */
export function firstFamily(list: string | undefined): string {
  const first = (list ?? '').split(',')[0]?.trim() ?? '';
  return first.replace(/^(["'])(.*)\1$/, '$2') || '—';
}

const WEIGHT_NAMES = ['Thin', 'Extra Light', 'Light', 'Regular', 'Medium', 'Semi Bold', 'Bold', 'Extra Bold', 'Black'];

export type WeightChoice = { weight: number; italic: boolean; label: string };

/** The weights a family offers (its italics too, and the hundreds inside a variable range), each
 *  named by its nearest hundred with the number when it is not that hundred; the nine hundreds
 *  without known weights. */
export function weightChoices(f: FontOption | null): WeightChoice[] {
  const hundreds = [100, 200, 300, 400, 500, 600, 700, 800, 900];
  const name = (w: number) => {
    const h = Math.min(900, Math.max(100, Math.round(w / 100) * 100));
    return WEIGHT_NAMES[h / 100 - 1] + (h === w ? '' : ` ${w}`);
  };
  const range = (r: [number, number] | undefined) => (r ? hundreds.filter((h) => h >= r[0] && h <= r[1]) : []);
  const upright = [...new Set([...(f?.weights ?? []), ...range(f?.variable)])].sort((a, b) => a - b);
  const italic = [...new Set(f?.italics ?? [])].sort((a, b) => a - b);
  if (upright.length === 0 && italic.length === 0) return hundreds.map((w) => ({ weight: w, italic: false, label: name(w) }));
  return [
    ...upright.map((w) => ({ weight: w, italic: false, label: name(w) })),
    ...italic.map((w) => ({ weight: w, italic: true, label: `${name(w)} Italic` })),
  ].sort((a, b) => a.weight - b.weight || Number(a.italic) - Number(b.italic));
}

export const COMMON_SIZES = [12, 14, 16, 18, 20, 24, 28, 32, 36, 40, 48, 56, 64, 72, 80, 96, 120, 144, 160, 200];

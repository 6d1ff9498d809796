// What the library screens show, computed from the listed projects and folders: titles, colours,
// folder trees with their counts and posters, the visible items of a section, sorts, and the name
// limits of renames. Pure: the screens call these on every change.
//
//   const v = visibleProjects(projects, folders, { section: 'all', folder: null, search: '', sort: 'recent', missing: 'all' }, 'en');
//   folderColour('abc');   // "hsl(234, 62%, 52%)"

export type ProjectEntry = {
  id: string;
  name?: string;
  path?: string;
  folderId?: string | null;
  createdAt?: string;
  openedAt?: string;
  duration?: number;
  missing?: boolean;
  missingReason?: string;
  cover?: number | string | null;
  poster?: string;
  [key: string]: unknown;
};

export type FolderEntry = { id: string; name: string; createdAt?: string; parentId?: string | null };
export type Section = 'all' | 'recent' | 'examples' | 'skills';
export type Sort = 'recent' | 'newest' | 'oldest' | 'duration' | 'title';
export type View = { section: Section; folder: string | null; search: string; sort: Sort; missing: 'all' | 'missing' };

export const SORTS: Sort[] = ['recent', 'newest', 'oldest', 'duration', 'title'];
export const RECENT_COUNT = 30;
export const PROJECT_NAME_COLUMNS = 60;
export const FOLDER_NAME_MAX = 40;

/** The unsigned 32-bit hash of an id: h = h × 31 + each UTF-16 code unit. */
export function hashOf(id: string): number {
  let h = 0;
  for (let i = 0; i < id.length; i++) h = (Math.imul(h, 31) + id.charCodeAt(i)) >>> 0;
  return h;
}

export const folderColour = (id: string) => `hsl(${hashOf(id) % 360}, 62%, 52%)`;

/** The picture of a project without one: a gradient from its id. */
export function projectGradient(id: string): string {
  const h = hashOf(id);
  const a = h % 360;
  const b = (a + 48 + (h % 42)) % 360;
  return `linear-gradient(135deg, hsl(${a}, 58%, 34%), hsl(${b}, 62%, 20%))`;
}

export const titleOf = (p: ProjectEntry, untitled: string) => (p.name ?? '').trim() || untitled;

/** The poster address of a listed project (none for a missing one); it changes with the cover. */
export function posterOf(p: ProjectEntry): string | undefined {
  if (p.missing) return undefined;
  const base = `/api/projects/${encodeURIComponent(p.id)}/poster`;
  return p.cover !== undefined && p.cover !== null && p.cover !== '' ? `${base}?cover=${encodeURIComponent(String(p.cover))}` : base;
}

const byId = (folders: FolderEntry[]) => new Map(folders.map((f) => [f.id, f]));

/** A folder's parent when it names a listed folder, else null (the top level). */
export function parentOf(f: FolderEntry, folders: Map<string, FolderEntry>): string | null {
  return f.parentId && folders.has(f.parentId) ? f.parentId : null;
}

/** A project's folder when it names a listed folder, else null. */
export const folderOfProject = (p: ProjectEntry, folders: Map<string, FolderEntry>) =>
  p.folderId && folders.has(p.folderId) ? p.folderId : null;

/** The folders from the top level down to this one, stopping at a folder already seen. */
export function chainOf(id: string, folders: FolderEntry[]): FolderEntry[] {
  const map = byId(folders);
  const out: FolderEntry[] = [];
  const seen = new Set<string>();
  for (let f = map.get(id); f && !seen.has(f.id); f = map.get(parentOf(f, map) ?? '')) {
    seen.add(f.id);
    out.unshift(f);
  }
  return out;
}

/** Every folder's number of projects in it or in any folder below it. */
export function folderCounts(projects: ProjectEntry[], folders: FolderEntry[]): Map<string, number> {
  const map = byId(folders);
  const counts = new Map(folders.map((f) => [f.id, 0]));
  for (const p of projects) {
    const home = folderOfProject(p, map);
    if (!home) continue;
    for (const f of chainOf(home, folders)) counts.set(f.id, (counts.get(f.id) ?? 0) + 1);
  }
  return counts;
}

const newestKey = (p: ProjectEntry) => Date.parse(p.createdAt ?? p.openedAt ?? '') || 0;
const openedKey = (p: ProjectEntry) => Date.parse(p.openedAt ?? '') || 0;

/** Up to four projects in a folder or below it, the newest first. */
export function folderPosters(id: string, projects: ProjectEntry[], folders: FolderEntry[]): ProjectEntry[] {
  const map = byId(folders);
  const inside = projects.filter((p) => {
    const home = folderOfProject(p, map);
    return home !== null && chainOf(home, folders).some((f) => f.id === id);
  });
  return inside.sort((a, b) => newestKey(b) - newestKey(a)).slice(0, 4);
}

/** The folders below one (null: the top level), sorted by name in the locale's order. */
export function childrenOf(parent: string | null, folders: FolderEntry[], locale: string): FolderEntry[] {
  const map = byId(folders);
  return folders.filter((f) => parentOf(f, map) === parent).sort((a, b) => a.name.localeCompare(b.name, locale));
}

/** The folder and every folder below it. */
export function subtreeOf(id: string, folders: FolderEntry[]): Set<string> {
  const out = new Set<string>([id]);
  let grew = true;
  while (grew) {
    grew = false;
    for (const f of folders) if (f.parentId && out.has(f.parentId) && !out.has(f.id)) { out.add(f.id); grew = true; }
  }
  return out;
}

export function sortProjects(list: ProjectEntry[], sort: Sort, locale: string, untitled: string): ProjectEntry[] {
  const out = [...list];
  switch (sort) {
    case 'recent': return out.sort((a, b) => openedKey(b) - openedKey(a));
    case 'newest': return out.sort((a, b) => newestKey(b) - newestKey(a));
    case 'oldest': return out.sort((a, b) => newestKey(a) - newestKey(b));
    case 'duration': return out.sort((a, b) => (Number(b.duration) || 0) - (Number(a.duration) || 0));
    case 'title': return out.sort((a, b) => titleOf(a, untitled).localeCompare(titleOf(b, untitled), locale));
  }
}

const contains = (text: string, search: string, locale: string) =>
  text.toLocaleLowerCase(locale).includes(search.trim().toLocaleLowerCase(locale));

/** The projects a view shows. */
export function visibleProjects(projects: ProjectEntry[], folders: FolderEntry[], v: View, locale: string, untitled = 'Untitled'): ProjectEntry[] {
  const search = v.search.trim();
  const named = (p: ProjectEntry) => contains(titleOf(p, untitled), search, locale);
  if (v.section === 'recent' && !search) return sortProjects(projects, 'recent', locale, untitled).slice(0, RECENT_COUNT);
  if (v.missing === 'missing') return sortProjects(projects.filter((p) => p.missing && (!search || named(p))), v.sort, locale, untitled);
  if (search) return sortProjects(projects.filter(named), v.sort, locale, untitled);
  const map = byId(folders);
  return sortProjects(projects.filter((p) => folderOfProject(p, map) === v.folder), v.sort, locale, untitled);
}

/** The folders a view shows: only in the section `all` without the missing filter. */
export function visibleFolders(folders: FolderEntry[], v: View, locale: string): FolderEntry[] {
  if (v.section !== 'all' || v.missing === 'missing') return [];
  if (v.search.trim()) return folders.filter((f) => contains(f.name, v.search, locale));
  const map = byId(folders);
  return folders.filter((f) => parentOf(f, map) === v.folder);
}

const WIDE: [number, number][] = [
  [0x1100, 0x115f], [0x2e80, 0x303e], [0x3041, 0x33ff], [0x3400, 0x4dbf], [0x4e00, 0x9fff], [0xa000, 0xa4cf],
  [0xac00, 0xd7a3], [0xf900, 0xfaff], [0xfe30, 0xfe6f], [0xff00, 0xff60], [0xffe0, 0xffe6], [0x20000, 0x2fffd],
  [0x30000, 0x3fffd],
];

/** Columns a character takes: 2 for the wide ranges of East Asian scripts, else 1. */
export function columnsOf(ch: string): number {
  const cp = ch.codePointAt(0)!;
  return WIDE.some(([a, b]) => cp >= a && cp <= b) ? 2 : 1;
}

/** The text up to the first character that would pass the column limit. */
export function holdColumns(text: string, max = PROJECT_NAME_COLUMNS): string {
  let used = 0;
  let out = '';
  for (const ch of text) {
    used += columnsOf(ch);
    if (used > max) break;
    out += ch;
  }
  return out;
}

/** A committed project name: white space runs made one space, trimmed, held to 60 columns. */
export const committedName = (text: string) => holdColumns(text.replace(/\s+/g, ' ').trim()).trim();

/** A committed folder name: trimmed and at most 40 characters. */
export const committedFolderName = (text: string) => [...text.trim()].slice(0, FOLDER_NAME_MAX).join('').trim();

export type Failure = { id: string; answered: boolean; error: unknown };

/** Failed deletions checked again: up to 6 listings 500 ms apart (the first at once); a failure
 *  whose project is no longer listed counts as done; the checking stops early once no remaining
 *  failure is a lost request. Gives the failures that still stand. */
export async function recheckDeletions(failures: Failure[], listIds: () => Promise<string[]>,
  wait: (ms: number) => Promise<void> = (ms) => new Promise((r) => setTimeout(r, ms))): Promise<Failure[]> {
  let left = failures;
  for (let i = 0; i < 6 && left.length > 0; i++) {
    if (i > 0) await wait(500);
    let listed: Set<string>;
    try {
      listed = new Set(await listIds());
    } catch {
      continue;
    }
    left = left.filter((f) => listed.has(f.id));
    if (!left.some((f) => !f.answered)) break;
  }
  return left;
}

/** The crumbs of a listed path: "Home" and one per segment below the root, else the whole path. */
export function crumbsOf(path: string, root: string): { label: string; path: string; home?: boolean }[] {
  const sep = path.includes('\\') && !path.includes('/') ? '\\' : '/';
  const trim = (p: string) => (p.length > 1 && p.endsWith(sep) ? p.slice(0, -1) : p);
  const p = trim(path);
  const r = trim(root);
  if (p !== r && !p.startsWith(r.endsWith(sep) ? r : r + sep)) return [{ label: p, path: p }];
  const out: { label: string; path: string; home?: boolean }[] = [{ label: '', path: r, home: true }];
  let at = r;
  for (const seg of p.slice(r.length).split(sep).filter(Boolean)) {
    at = at.endsWith(sep) ? at + seg : at + sep + seg;
    out.push({ label: seg, path: at });
  }
  return out;
}

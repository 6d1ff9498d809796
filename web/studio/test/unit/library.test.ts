// The library screens' view model: colours, folder trees and counts, sections, search and sorts, the
// rename limits and the deletion check.
import { describe, expect, it } from 'vitest';
import {
  chainOf, committedFolderName, committedName, folderColour, folderCounts, folderPosters, holdColumns,
  posterOf, projectGradient, recheckDeletions, visibleFolders, visibleProjects, type FolderEntry, type ProjectEntry, type View,
} from '../../src/app/library/model';
import { crumbsOf } from '../../src/app/library/model';

const day = (n: number) => new Date(Date.UTC(2026, 0, 1 + n)).toISOString();
const view = (v: Partial<View> = {}): View => ({ section: 'all', folder: null, search: '', sort: 'recent', missing: 'all', ...v });
const folders: FolderEntry[] = [
  { id: 'f1', name: 'Shorts', createdAt: day(0) },
  { id: 'f2', name: 'Drafts', createdAt: day(1), parentId: 'f1' },
  { id: 'f3', name: 'Loop', parentId: 'f4' },
  { id: 'f4', name: 'Back', parentId: 'f3' },
];

describe('library view model', () => {
  it('colours come from the id hash', () => {
    expect(folderColour('abc')).toBe('hsl(234, 62%, 52%)');
    expect(projectGradient('abc')).toBe('linear-gradient(135deg, hsl(234, 58%, 34%), hsl(288, 62%, 20%))');
  });

  it('folder chains stop at a loop, and counts hold every project below, once per folder above', () => {
    expect(chainOf('f2', folders).map((f) => f.id)).toEqual(['f1', 'f2']);
    expect(chainOf('f3', folders).map((f) => f.id)).toEqual(['f4', 'f3']);
    const projects: ProjectEntry[] = [
      { id: 'a', folderId: 'f2', createdAt: day(3) }, { id: 'b', folderId: 'f1', createdAt: day(5) },
      { id: 'c', folderId: 'nowhere' }, { id: 'd' },
    ];
    expect(Object.fromEntries(folderCounts(projects, folders))).toEqual({ f1: 2, f2: 1, f3: 0, f4: 0 });
    expect(folderPosters('f1', projects, folders).map((p) => p.id)).toEqual(['b', 'a']);
    // A folder id that names nothing puts the project at the top level.
    expect(visibleProjects(projects, folders, view(), 'en').map((p) => p.id).sort()).toEqual(['c', 'd']);
  });

  it('recent shows the 30 last opened, missing ones included', () => {
    const projects = Array.from({ length: 31 }, (_, i): ProjectEntry => ({ id: `p${i}`, openedAt: day(i), missing: i === 30 }));
    const recent = visibleProjects(projects, [], view({ section: 'recent' }), 'en');
    expect(recent).toHaveLength(30);
    expect(recent[0]).toMatchObject({ id: 'p30', missing: true });
  });

  it('search finds folders at any depth and projects in any folder; the missing filter hides folders', () => {
    const projects: ProjectEntry[] = [{ id: 'a', name: 'Draft one', folderId: 'f2' }, { id: 'b', name: 'Other', missing: true }];
    expect(visibleFolders(folders, view({ search: ' draft ' }), 'en').map((f) => f.id)).toEqual(['f2']);
    expect(visibleProjects(projects, folders, view({ search: 'DRAFT' }), 'en').map((p) => p.id)).toEqual(['a']);
    expect(visibleFolders(folders, view({ missing: 'missing' }), 'en')).toEqual([]);
    expect(visibleProjects(projects, folders, view({ missing: 'missing' }), 'en').map((p) => p.id)).toEqual(['b']);
  });

  it('sorts by title in the locale, by duration with none as 0, by creation', () => {
    const ps: ProjectEntry[] = [{ id: '1', name: 'b', duration: 3, createdAt: day(2) }, { id: '2', name: 'A', createdAt: day(1) }, { id: '3', name: 'c', duration: 9, openedAt: day(3) }];
    const ids = (sort: View['sort']) => visibleProjects(ps, [], view({ sort }), 'en').map((p) => p.id);
    expect([ids('title'), ids('duration'), ids('newest'), ids('oldest')]).toEqual([['2', '1', '3'], ['3', '1', '2'], ['3', '1', '2'], ['2', '1', '3']]);
  });

  it('names are held to 60 columns (wide characters count 2) and folder names to 40 characters', () => {
    const wide = '漢'.repeat(40);
    expect(holdColumns(wide)).toBe('漢'.repeat(30));
    expect(committedName('  a \t\n  b  ')).toBe('a b');
    expect(committedName(`${'x'.repeat(59)}漢`)).toBe('x'.repeat(59));
    expect(committedFolderName(` ${'😀'.repeat(45)} `)).toBe('😀'.repeat(40));
  });

  it('posters change with the cover; a missing project has none', () => {
    expect([posterOf({ id: 'a b' }), posterOf({ id: 'a', cover: 12.5 }), posterOf({ id: 'a', missing: true })])
      .toEqual(['/api/projects/a%20b/poster', '/api/projects/a/poster?cover=12.5', undefined]);
  });

  it('failed deletions are checked again until no lost request is left', async () => {
    const lists = [['a', 'b', 'c'], ['b', 'c'], ['c']];
    let calls = 0;
    const waits: number[] = [];
    const left = await recheckDeletions(
      [{ id: 'a', answered: false, error: 0 }, { id: 'b', answered: false, error: 0 }, { id: 'c', answered: true, error: 0 }],
      async () => lists[Math.min(calls++, 2)], async (ms) => { waits.push(ms); });
    expect(left.map((f) => f.id)).toEqual(['c']);
    expect([calls, waits]).toEqual([3, [500, 500]]);
  });
});

describe('the folder browser\'s crumbs', () => {
  it('has Home and one crumb per segment below the home folder, else the whole path', () => {
    expect(crumbsOf('/home/ann/Films/Take 2/', '/home/ann')).toEqual([
      { label: '', path: '/home/ann', home: true },
      { label: 'Films', path: '/home/ann/Films' },
      { label: 'Take 2', path: '/home/ann/Films/Take 2' },
    ]);
    expect(crumbsOf('/home/ann', '/home/ann')).toEqual([{ label: '', path: '/home/ann', home: true }]);
    expect(crumbsOf('/home/anna/x', '/home/ann')).toEqual([{ label: '/home/anna/x', path: '/home/anna/x' }]);
    expect(crumbsOf('C:\\Users\\ann\\Films', 'C:\\Users\\ann').map((c) => c.label)).toEqual(['', 'Films']);
  });
});

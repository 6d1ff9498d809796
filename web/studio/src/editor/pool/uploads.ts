// Files on their way into the pool: a row for each, shown after the entries of its folder with the
// share sent, until the listing shows the path it landed at (which then becomes the selection), at
// most 5 s after the latest landing.
//
//   const up = useUploads(listing, shownPaths, setPicked);
//   const [row] = up.add([{ name: 'a.png', file }], 'assets', 0);  ...  up.land(row, 'assets/a.png');

import { useEffect, useState } from 'react';
import { clipKind } from '@film-doc';

/** A file on its way into the project. */
export type UploadRow = { id: string; name: string; folder: string; kind: string; landed?: string; preview?: string;
  /** 0..1 of the file sent; none while it cannot be told (a copy brought in by path). */
  progress?: number };

/** How long a landed row waits for the listing to show it. */
export const LANDED_MS = 5000;

let uploadCount = 0;
const ROW_KINDS: Record<string, string> = { page: 'mg', still: 'image', video: 'video', sound: 'audio' };
/** The kind of an arriving file by its ending, as its entry will have it. */
export const kindByName = (name: string) => ROW_KINDS[clipKind(name) ?? ''] ?? 'other';

/** New rows for files arriving in a folder; `preview` makes a picture's preview address. */
export function newRows(names: { name: string; file?: File }[], folder: string, progress: number | undefined,
  preview: (file: File) => string): UploadRow[] {
  return names.map(({ name, file }): UploadRow => {
    const kind = kindByName(name);
    return { id: `upload-${++uploadCount}`, name, folder, kind, preview: file && kind === 'image' ? preview(file) : undefined, progress };
  });
}

/** The rows with one landed at a path: a told share becomes whole. */
export const landedAt = (rows: UploadRow[], id: string, path: string) =>
  rows.map((r) => (r.id === id ? { ...r, landed: path, progress: r.progress === undefined ? undefined : 1 } : r));

/** The rows with one's share sent. */
export const sentShare = (rows: UploadRow[], id: string, share: number) =>
  rows.map((r) => (r.id === id ? { ...r, progress: share } : r));

/** The landed rows whose paths the listing shows. */
export const arrivedRows = (rows: UploadRow[], shown: Set<string>) => rows.filter((r) => r.landed && shown.has(r.landed));

/** The rows of imports under way, with their changes; `listed` and `shown` are the listing and the
 *  paths it shows, `select` takes the paths of arrived files. */
export function useUploads(listed: unknown, shown: Set<string>, select: (paths: string[]) => void) {
  const [rows, setRows] = useState<UploadRow[]>([]);
  useEffect(() => {
    const arrived = arrivedRows(rows, shown);
    if (arrived.length === 0) return;
    for (const r of arrived) if (r.preview) URL.revokeObjectURL(r.preview);
    setRows((now) => now.filter((r) => !arrived.includes(r)));
    select(arrived.map((r) => r.landed!));
  }, [listed, rows]);
  useEffect(() => {
    if (!rows.some((r) => r.landed)) return;
    const timer = setTimeout(() => setRows((now) => now.filter((r) => !r.landed)), LANDED_MS);
    return () => clearTimeout(timer);
  }, [rows]);
  const add = (names: { name: string; file?: File }[], folder: string, progress?: number) => {
    const made = newRows(names, folder, progress, (file) => URL.createObjectURL(file));
    setRows((now) => [...now, ...made]);
    return made;
  };
  const land = (row: UploadRow, path: string) => setRows((now) => landedAt(now, row.id, path));
  const share = (row: UploadRow, sent: number) => setRows((now) => sentShare(now, row.id, sent));
  const drop = (gone: UploadRow[]) => {
    for (const r of gone) if (r.preview) URL.revokeObjectURL(r.preview);
    setRows((now) => now.filter((r) => !gone.some((g) => g.id === r.id)));
  };
  return { rows, add, land, share, drop };
}
export type Uploads = ReturnType<typeof useUploads>;

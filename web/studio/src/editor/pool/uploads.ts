// Files on their way into the pool: a row for each, shown after the entries of its folder with the
// share sent, until the listing shows the path it landed at, at most 5 s after the latest landing.
// Every path one import has landed so far is then the selection, so files sent one after another
// end up selected together.
//
//   const up = useUploads(listing, shownPaths, setPicked);
//   const [row] = up.add([{ name: 'a.png', file }], 'assets', 0);  ...  up.land(row, 'assets/a.png');

import { useEffect, useRef, useState } from 'react';
import { clipKind } from '@film-doc';

/** A file on its way into the project. */
export type UploadRow = { id: string; name: string; folder: string; kind: string; landed?: string; preview?: string;
  /** 0..1 of the file sent; none while it cannot be told (a copy brought in by path). */
  progress?: number;
  /** The import it is part of: the rows of one import action share it. */
  batch: number };

/** How long a landed row waits for the listing to show it. */
export const LANDED_MS = 5000;

let uploadCount = 0;
let batchCount = 0;
const ROW_KINDS: Record<string, string> = { page: 'mg', still: 'image', video: 'video', sound: 'audio' };
/** The kind of an arriving file by its ending, as its entry will have it. */
export const kindByName = (name: string) => ROW_KINDS[clipKind(name) ?? ''] ?? 'other';

/** New rows for files arriving in a folder, as part of `batch` (a new import when none is given);
 *  `preview` makes a picture's preview address. */
export function newRows(names: { name: string; file?: File }[], folder: string, progress: number | undefined,
  preview: (file: File) => string, batch = ++batchCount): UploadRow[] {
  return names.map(({ name, file }): UploadRow => {
    const kind = kindByName(name);
    return { id: `upload-${++uploadCount}`, name, folder, kind, preview: file && kind === 'image' ? preview(file) : undefined, progress, batch };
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

/** The imports whose landed paths are remembered for the selection: the latest few. */
const KEPT_BATCHES = 4;

/** The selection once `arrived` rows show in the listing: every path landed so far by their imports
 *  that is still shown, in landing order. `landed` (import → its arrived paths) takes the new ones. */
export function arrivalSelection(landed: Map<number, string[]>, arrived: UploadRow[], shown: Set<string>): string[] {
  for (const r of arrived) {
    const paths = landed.get(r.batch) ?? [];
    landed.delete(r.batch);
    landed.set(r.batch, paths.includes(r.landed!) ? paths : [...paths, r.landed!]);
  }
  while (landed.size > KEPT_BATCHES) landed.delete(landed.keys().next().value!);
  const batches = new Set(arrived.map((r) => r.batch));
  const out: string[] = [];
  for (const [b, paths] of landed) if (batches.has(b)) for (const p of paths) if (shown.has(p) && !out.includes(p)) out.push(p);
  return out;
}

/** The rows of imports under way, with their changes; `listed` and `shown` are the listing and the
 *  paths it shows, `select` takes the paths of arrived files. */
export function useUploads(listed: unknown, shown: Set<string>, select: (paths: string[]) => void) {
  const [rows, setRows] = useState<UploadRow[]>([]);
  const landed = useRef(new Map<number, string[]>());
  useEffect(() => {
    const arrived = arrivedRows(rows, shown);
    if (arrived.length === 0) return;
    for (const r of arrived) if (r.preview) URL.revokeObjectURL(r.preview);
    setRows((now) => now.filter((r) => !arrived.includes(r)));
    select(arrivalSelection(landed.current, arrived, shown));
  }, [listed, rows]);
  useEffect(() => {
    if (!rows.some((r) => r.landed)) return;
    const timer = setTimeout(() => setRows((now) => now.filter((r) => !r.landed)), LANDED_MS);
    return () => clearTimeout(timer);
  }, [rows]);
  /** Rows for files arriving in a folder; `batch` (a row's) adds them to an import under way. */
  const add = (names: { name: string; file?: File }[], folder: string, progress?: number, batch?: number) => {
    const made = newRows(names, folder, progress, (file) => URL.createObjectURL(file), batch);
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

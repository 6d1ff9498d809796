// What the media viewer needs of the file it shows: its addresses (the project's film origin and
// media routes, or the Saved library's routes for an item of the Saved scope) and, for a Saved
// file, the facts its probe gives (the Saved listing carries none).
//
//   const at = viewerAddresses(file);          // { file, poster, wave, page }
//   const shown = useSavedFacts(savedFile);    // the entry with its length, size, rate and codec

import { useEffect, useState } from 'react';
import { apiCall } from '../../lib/api';
import { factOf, fileUrl, mediaPictureUrl, savedUrl } from '../page/media';
import { withFact, type PoolEntry } from '../pool/pool';

export type ViewerFile = {
  entry: PoolEntry; id: string;
  /** The film-origin address of the files' root folder: the project's, or the Saved library's. */
  folder: string;
  /** A Saved library item: its bytes and pictures come from the Saved routes. */
  saved?: boolean;
};

export type ViewerAddresses = {
  file: string; poster: string; wave: string;
  /** A page's address on the film origin; null when it has none to play there. */
  page: string | null;
  /** A Saved bundle's poster. */
  bundlePoster: string | null;
};

const summaryOf = (e: PoolEntry) => (e.saved && typeof e.saved === 'object' ? e.saved : {}) as Record<string, unknown>;

/** The page a Saved entry plays, below the library's root: a bundle's own page, a plain page file
 *  itself; null for a bundle without a page (a clip or group shown by its poster). */
export function savedPagePath(e: PoolEntry): string | null {
  if (e.saved !== undefined) {
    const p = summaryOf(e).page;
    return typeof p === 'string' && p !== '' ? p : null;
  }
  return e.kind === 'mg' ? e.path.replace(/^saved\//, '') : null;
}

/** A Saved page bundle's own size and its overrides sent to the page once it is ready. */
export function savedPageLook(e: PoolEntry): { size?: { w: number; h: number }; overrides?: unknown[] } {
  const s = summaryOf(e);
  const size = s.size as { w?: unknown; h?: unknown } | undefined;
  const ok = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v) && v > 0;
  return {
    ...(size && ok(size.w) && ok(size.h) ? { size: { w: size.w, h: size.h } } : {}),
    ...(Array.isArray(s.overrides) ? { overrides: s.overrides } : {}),
  };
}

/** Where the viewer finds the file and its pictures. */
export function viewerAddresses(f: ViewerFile): ViewerAddresses {
  const e = f.entry;
  if (!f.saved) {
    return { file: fileUrl(f.folder, e.path, e.mtimeMs), poster: mediaPictureUrl(f.id, 'poster', e.path, e.mtimeMs),
      wave: mediaPictureUrl(f.id, 'wave', e.path, e.mtimeMs), page: e.kind === 'mg' ? fileUrl(f.folder, e.path, e.mtimeMs) : null, bundlePoster: null };
  }
  const page = savedPagePath(e);
  return {
    file: savedUrl('file', e.path, e.mtimeMs), poster: savedUrl('media', e.path, e.mtimeMs, 'poster'),
    wave: savedUrl('media', e.path, e.mtimeMs, 'wave'),
    page: page && f.folder ? fileUrl(f.folder, page, e.mtimeMs) : null,
    bundlePoster: e.saved !== undefined ? savedUrl('poster', e.path, e.mtimeMs) : null,
  };
}

/** A Saved plain file's entry with what its probe tells (length, size, rate, codec); a bundle, a
 *  project file and a failed probe keep the entry as it is. */
export function useSavedFacts(f: ViewerFile | null): ViewerFile | null {
  const [probed, setProbed] = useState<{ key: string; entry: PoolEntry } | null>(null);
  const e = f?.entry;
  const wanted = f?.saved && e && e.saved === undefined && (e.kind === 'video' || e.kind === 'audio' || e.kind === 'image');
  const key = wanted ? `${e.path}\0${e.mtimeMs}` : '';
  useEffect(() => {
    if (!wanted) return;
    let live = true;
    apiCall(savedUrl('media', e.path, e.mtimeMs, 'probe').replace(/^\/api\//, '')).then((r) => {
      if (!live) return;
      setProbed({ key, entry: withFact({ ...e }, factOf(r, false)) });
    }, () => {});
    return () => { live = false; };
  }, [key]);
  if (!f) return null;
  return probed && probed.key === key && key !== '' ? { ...f, entry: probed.entry } : f;
}

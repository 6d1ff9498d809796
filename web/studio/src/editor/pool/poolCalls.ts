// The studio calls behind the media pool's actions, each answering what the pool needs of the reply:
// moves (checked for links a moved page keeps), bringing paths in as copies or links, the system's
// pickers, relinking and copying a link into the project, revealing, and adding to Saved; and the
// same calls over the Saved library's routes for the pool's Saved scope, which offers only uploads,
// bringing in copies, moves, deletion, new folders and revealing.
//
//   const calls = poolCalls(projectId);
//   const paths = await calls.pick('files', 'Choose files to link');   // null: no dialog here
//   if (paths) await calls.bring(paths, 'assets', 'link');

import { ApiError, apiCall, apiUpload, studioPick } from '../../lib/api';

const enc = encodeURIComponent;

export type MoveResult = 'ok' | 'taken' | 'failed';
export type SavedFile = { path: string; name: string; durationMs?: number; w?: number; h?: number };

/** What an upload answers: the landed path and, for media the studio cannot read, why. */
export type Uploaded = { path: string; unreadable?: string };

export type PoolCalls = {
  /** Sends a file to `path` (the studio takes the first free name there); `progress` gets 0..1. */
  upload(path: string, file: Blob, progress?: (share: number) => void): Promise<Uploaded>;
  move(from: string, to: string): Promise<MoveResult>;
  /** The links in moved pages that cannot be rewritten ("page: link" lines). */
  checkMove(from: string, to: string): Promise<string[]>;
  bring(paths: string[], into: string, mode: 'copy' | 'link'): Promise<string[]>;
  /** The picked paths (empty when cancelled), or null when this system has no dialog. */
  pick(what: 'files' | 'folder', title: string): Promise<string[] | null>;
  relink(path: string, to: string): Promise<void>;
  collect(path: string): Promise<void>;
  reveal(path: string, original?: boolean): Promise<void>;
  addToSaved(files: SavedFile[]): Promise<number>;
  /** Moves a file or folder to the trash; a refusal of the trash is an ApiError with code `recycle`. */
  remove(path: string): Promise<void>;
  newFolder(path: string): Promise<void>;
  extractAudio(path: string): Promise<void>;
};

/** Lines of the move check's `unseen` ({file, unseen: links}): a page's path, ": " and the link. */
export function unseenLines(unseen: unknown): string[] {
  if (!Array.isArray(unseen)) return [];
  return unseen.flatMap((item: unknown) => {
    const u = item as { file?: unknown; unseen?: unknown } | null;
    return u && typeof u.file === 'string' && Array.isArray(u.unseen) ? u.unseen.map((l: unknown) => `${u.file}: ${String(l)}`) : [];
  });
}

async function moveVia(route: string, from: string, to: string): Promise<MoveResult> {
  try {
    await apiCall(route, { method: 'PATCH', json: { from, to } });
    return 'ok';
  } catch (e) {
    return e instanceof ApiError && e.status === 409 && e.body?.code !== 'recycle' ? 'taken' : 'failed';
  }
}

async function bringVia(route: string, paths: string[], into: string, mode: 'copy' | 'link'): Promise<string[]> {
  const r = await apiCall<{ landed?: string[] }>(route, { method: 'POST', json: { paths, into, mode } });
  return Array.isArray(r?.landed) ? r.landed : [];
}

const notHere = async (): Promise<never> => { throw new Error('not offered in Saved'); };

/** The calls of the Saved scope, over the Saved library's routes; what Saved does not offer fails. */
export function savedCalls(): PoolCalls {
  return {
    upload: (path, file, progress) => apiUpload<Uploaded>(`saved/files?path=${enc(path)}`, file, progress),
    move: (from, to) => moveVia('saved/files', from, to),
    checkMove: async () => [],
    bring: (paths, into) => bringVia('saved/files/bring', paths, into, 'copy'),
    pick: studioPick,
    relink: notHere,
    collect: notHere,
    async reveal(path) { await apiCall('saved/reveal', { method: 'POST', json: { path } }); },
    addToSaved: notHere,
    async remove(path) { await apiCall(`saved/files?path=${enc(path)}`, { method: 'DELETE' }); },
    async newFolder(path) { await apiCall('saved/folders', { method: 'POST', json: { path } }); },
    extractAudio: notHere,
  };
}

export function poolCalls(projectId: string): PoolCalls {
  const at = (route: string) => `projects/${enc(projectId)}/${route}`;
  return {
    upload: (path, file, progress) => apiUpload<Uploaded>(`${at('files')}?path=${enc(path)}`, file, progress),
    move: (from, to) => moveVia(at('files'), from, to),
    async checkMove(from, to) {
      const r = await apiCall<{ unseen?: unknown }>(at('files'), { method: 'PATCH', json: { from, to, check: true } });
      return unseenLines(r?.unseen);
    },
    bring: (paths, into, mode) => bringVia(at('files/bring'), paths, into, mode),
    pick: studioPick,
    async relink(path, to) { await apiCall(at('files/relink'), { method: 'POST', json: { path, to } }); },
    async collect(path) { await apiCall(at('files/collect'), { method: 'POST', json: { path } }); },
    async reveal(path, original) {
      await apiCall(at('reveal'), { method: 'POST', json: original ? { path, original: true } : { path } });
    },
    async addToSaved(files) {
      const r = await apiCall<{ paths?: string[] }>(at('saved'), { method: 'POST', json: { files } });
      return Array.isArray(r?.paths) ? r.paths.length : files.length;
    },
    async remove(path) { await apiCall(`${at('files')}?path=${enc(path)}`, { method: 'DELETE' }); },
    async newFolder(path) { await apiCall(at('folders'), { method: 'POST', json: { path } }); },
    async extractAudio(path) { await apiCall(at('files/audio'), { method: 'POST', json: { path } }); },
  };
}

// The file pickers of replacing and relinking a clip's media: the studio's own file dialog where it
// has one (the file brought into assets by copy), else the browser's file chooser with the file
// uploaded into assets; and files dropped or picked on the computer imported into assets.
//
//   const r = await pickReplacement(id, 'video', deps);   // the resource now in the project, or null
//   const path = await pickRelink(id, deps);              // the landed path, or null

import { apiCall, studioApi, studioPick } from '../../lib/api';
import { dropPaths, readHost } from '../../lib/host';
import { readResource, type Resource } from '../timeline/landing';
import { factOf } from './media';

export type PickerDeps = {
  /** The studio's file dialog: the chosen full paths, null when the studio has none (501). */
  pickFiles: (title: string) => Promise<string[] | null>;
  /** Copies files given by full path into a project folder; the landed project paths. */
  bring: (id: string, paths: string[], into: string) => Promise<string[]>;
  /** The browser's chooser for the given types; the chosen file or null. */
  choose: (accept: string) => Promise<File | null>;
  /** Uploads one file into assets and probes it: the resource. */
  importFile: (id: string, f: File) => Promise<Resource | null>;
  /** A project file's resource once it is there. */
  resourceOf: (id: string, path: string) => Promise<Resource | null>;
};

/** What the browser's chooser offers: pictures and pages for picture clips, sounds and videos for sound clips. */
export const acceptFor = (kind: string) => (['voice', 'sfx', 'music'].includes(kind) ? 'audio/*,video/*' : 'video/*,image/*,.html,.htm');

export async function pickReplacement(id: string, kind: string, title: string, d: PickerDeps): Promise<Resource | null> {
  const paths = await d.pickFiles(title);
  if (paths === null) {
    const f = await d.choose(acceptFor(kind));
    return f ? d.importFile(id, f) : null;
  }
  if (paths.length === 0) return null;
  const landed = await d.bring(id, paths.slice(0, 1), 'assets');
  return landed[0] ? d.resourceOf(id, landed[0]) : null;
}

/** A file chosen in the browser for relinking, uploaded into assets: its landed path ("assets/" and its name when the answer has none). */
export async function pickRelink(id: string, d: Pick<PickerDeps, 'choose'> & { upload: (id: string, path: string, f: File) => Promise<{ path?: string }> }) {
  const f = await d.choose('video/*,image/*,audio/*');
  if (!f) return null;
  const landed = await d.upload(id, `assets/${f.name}`, f);
  return typeof landed?.path === 'string' && landed.path ? landed.path : `assets/${f.name}`;
}

/** Opens a hidden file chooser; resolves to the chosen file or null. */
export function chooseFile(accept: string): Promise<File | null> {
  return new Promise((resolve) => {
    const input = document.createElement('input');
    input.type = 'file';
    input.accept = accept;
    input.hidden = true;
    document.body.append(input);
    input.addEventListener('change', () => { const f = input.files?.[0] ?? null; input.remove(); resolve(f); });
    input.addEventListener('cancel', () => { input.remove(); resolve(null); });
    input.click();
  });
}

/** The pickers over the studio and the page. */
export function pickerDeps(importFile: PickerDeps['importFile']): PickerDeps {
  return {
    pickFiles: (title) => studioPick('files', title),
    bring: async (id, paths, into) => {
      const r = await apiCall<{ landed?: string[] }>(`projects/${encodeURIComponent(id)}/files/bring`, { method: 'POST', json: { paths, into, mode: 'copy' } });
      return Array.isArray(r?.landed) ? r.landed : [];
    },
    choose: chooseFile,
    importFile,
    resourceOf: (id, path) => landedResource(id, path, ''),
  };
}

/** A project file's resource for the timeline: its kind by its type or name, probed for its facts. */
export async function landedResource(id: string, path: string, type: string): Promise<Resource | null> {
  const page = /\.html?$/i.test(path);
  const fact = factOf(await studioApi.probe(id, path, Date.now()).catch(() => null), page);
  const kind = page ? 'mg' : type.startsWith('image/') ? 'image' : type.startsWith('audio/') ? 'audio' : type.startsWith('video/') ? 'video'
    : /\.(png|jpe?g|gif|webp|avif|svg)$/i.test(path) ? 'image' : /\.(mp3|wav|m4a|aac|ogg|flac|opus)$/i.test(path) ? 'audio'
      : /\.(mp4|mov|webm|mkv|m4v)$/i.test(path) ? 'video' : 'other';
  return readResource({ path, kind, ...fact });
}

/** Files dropped on the timeline, imported into assets one after another (each taking a free name;
 *  by their paths when the desktop program gives them, else uploaded) and probed, as the resources
 *  the drop lays out; the first failure stops the import. */
export async function importDropped(id: string, files: File[]): Promise<Resource[]> {
  const out: Resource[] = [];
  // In the desktop program the dropped files have their paths: they are copied in, not uploaded.
  const paths = dropPaths(readHost(), files);
  for (const [i, f] of files.entries()) {
    const landed = await (paths ? studioApi.bringIn(id, paths[i]) : studioApi.upload(id, `assets/${f.name}`, f));
    const r = await landedResource(id, landed.path, f.type);
    if (r) out.push(r);
  }
  return out;
}

/** Asks for one file from the computer and imports it into the project; null when none was picked
 *  or `only` refused it (which `refused` is told). */
export function pickAndImport(id: string, o: { accept?: string; only?: (f: File) => boolean; refused?: () => void } = {}): Promise<Resource | null> {
  return new Promise((resolve, reject) => {
    const input = document.createElement('input');
    input.type = 'file';
    input.hidden = true;
    if (o.accept) input.accept = o.accept;
    document.body.append(input);
    input.addEventListener('change', () => {
      const f = input.files?.[0];
      input.remove();
      if (!f) { resolve(null); return; }
      if (o.only && !o.only(f)) { o.refused?.(); resolve(null); return; }
      importDropped(id, [f]).then((got) => resolve(got[0] ?? null), reject);
    });
    input.addEventListener('cancel', () => { input.remove(); resolve(null); });
    input.click();
  });
}

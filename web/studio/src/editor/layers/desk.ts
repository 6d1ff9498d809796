// The project page's layer desk: one per page, with the page's studio calls, stage and edit store.
//
//   const desk = deskOf(page, t);   await desk.copy(layers);   await desk.paste(null);

import { studioApi } from '../../lib/api';
import type { ProjectPage } from '../page/page';
import { LayerDesk } from './paste';
import type { Words } from '../../lib/words';

const desks = new WeakMap<ProjectPage, LayerDesk>();

export function deskOf(page: ProjectPage, words: Words): LayerDesk {
  let d = desks.get(page);
  if (d) return d;
  d = new LayerDesk({
    project: page.id,
    film: () => page.film,
    playheadMs: () => page.playheadMs,
    ask: (op, args) => (page.stageAsk ? page.stageAsk(op, args) : Promise.resolve(null)),
    readPage: async (path) => {
      const r = await studioApi.readPage(page.id, path) as { text?: unknown; rev?: unknown };
      return { text: String(r.text ?? ''), rev: String(r.rev ?? '') };
    },
    writePage: async (path, text, expect, undo) => ((await studioApi.writePage(page.id, path, text as string, expect, undo)) as string | null) ?? null,
    bring: async (from, clip) => (await studioApi.bringClip(page.id, from, clip)) as { src?: string },
    edit: async (ops, label, outside) => {
      if (!page.store) return null;
      if (ops.length === 0) { page.store.record(label, outside); return null; }
      return page.store.edit(ops, label, false, outside);
    },
    select: (clip, locs) => page.stageLayers?.select(locs.map((loc) => ({ clip, loc }))),
    storage: localStorage,
    words: (k) => words(k),
    wait: (ms) => new Promise((r) => setTimeout(r, ms)),
  });
  desks.set(page, d);
  return d;
}

/** Copies the stage's selected layer or every layer of its group; false when no layer is selected. */
export function copySelectedLayer(page: ProjectPage, words: Words): boolean {
  // The stage's one layer, or every member of its layer group.
  const list = (page.layer ? [page.layer] : page.layers).filter((l) => typeof l.at === 'string');
  if (!list.length) return false;
  void deskOf(page, words).copy(list.map((l) => ({ clip: l.clip, at: l.at, n: typeof l.n === 'number' ? l.n : undefined }))).then((m) => { if (m) page.say(m, true); });
  return true;
}

/** Pastes the layer clipboard into the selected page clip (else the page under the playhead); false when it holds no layers. */
export function pasteLayers(page: ProjectPage, words: Words): boolean {
  const desk = deskOf(page, words);
  if (!desk.clipboard) return false;
  void desk.paste(page.selected[0] ?? null).then((m) => { if (m) page.say(m, true); });
  return true;
}

// The layers pane's handlers on the project page: selecting and pointing go to the stage, hiding,
// locking, restacking and deleting become one overrides edit of the clip through the edit store.
//
//   const on = layerHandlers(page);   <LayersPane on={on} ... />

import { applyOverride } from '../stage/geometry';
import type { Film, Op } from '../filmops';
import { deleteLayerEdits, type DeletedLayer } from './deleting';
import type { LayerHandlers } from './LayersPane';
import type { TreeRow } from './lines';
import type { Words } from '../../lib/words';

type Page = {
  film: Film | null;
  edit: (ops: Op[], label: string) => Promise<string | null>;
  select: (ids: string[]) => void;
  say: (text: string, error?: boolean) => void;
  stageAsk: ((op: string, args?: Record<string, unknown>) => Promise<unknown>) | null;
  stageLayers: { select: (refs: { clip: string; loc: string }[], toggle?: boolean) => void; selectClip: (id: string) => void; point: (ref: { clip: string; loc: string } | null) => void } | null;
  layer: { clip: string; loc?: unknown } | null;
};

/** The element a row's edits name: its loc without the `#n` part, and its instance. */
export function rowTarget(row: Pick<TreeRow, 'loc' | 'instance'>): { at: string; n?: number } {
  const at = row.loc.replace(/#\d+$/, '');
  return typeof row.instance === 'number' ? { at, n: row.instance } : { at };
}

/** Asks the page's stage as it is at each call, null while it has none. The stage sets its ask after
 *  the pane first draws, and setting it draws nothing again, so an ask taken at drawing stayed null. */
export function liveAsk(page: Pick<Page, 'stageAsk'>): (op: string, args?: Record<string, unknown>) => Promise<unknown> {
  return (op, args) => (page.stageAsk ? page.stageAsk(op, args) : Promise.resolve(null));
}

function overridesOf(film: Film | null, id: string): unknown {
  for (const t of Array.isArray(film?.tracks) ? film!.tracks : []) {
    for (const c of Array.isArray(t?.clips) ? t.clips : []) if (c?.id === id) return c.overrides;
  }
  return undefined;
}

const overridesEdit = (clip: string, value: unknown): Op[] => [{ op: 'props', edits: [{ clip, prop: 'overrides', value }] }];

/** Deletes layers as one `props` edit; the message of a failure, null when done. */
export async function deleteLayers(page: Page, layers: DeletedLayer[], words: Words): Promise<string | null> {
  const ask = page.stageAsk;
  let edits;
  try {
    edits = await deleteLayerEdits(page.film, layers, async (clip, of, targets) => {
      const got = ask ? await ask('within', { clip, of, targets }) : null;
      return Array.isArray(got) ? got.map((v) => v === true) : null;
    });
  } catch {
    return words('layers.cantDelete');
  }
  if (edits.length === 0) return null;
  const failed = await page.edit([{ op: 'props', edits }], 'history.stepDelete');
  if (!failed && page.layer && layers.some((l) => l.clip === page.layer!.clip)) page.stageLayers?.select([]);
  return failed;
}

export function layerHandlers(page: Page, words: Words): LayerHandlers {
  return {
    onSelectLayers: (list, toggle) => page.stageLayers?.select(list.map((l) => ({ clip: l.clipId, loc: l.loc })), toggle),
    onSelectClip: (id) => {
      page.stageLayers?.selectClip(id);
      page.select([id]);
    },
    onPoint: (ref) => page.stageLayers?.point(ref ? { clip: ref.clipId, loc: ref.loc } : null),
    onToggle: (clip, row, what) => {
      const t = rowTarget(row);
      const patch = what === 'hidden' ? { style: { visibility: row.hidden ? null : 'hidden' } } : { lock: !row.locked };
      const list = applyOverride(overridesOf(page.film, clip), t.at, t.n, patch as never);
      void page.edit(overridesEdit(clip, list), 'history.stepEdit');
    },
    onDelete: (clip, row) => {
      void deleteLayers(page, [{ clip, ...rowTarget(row) }], words).then((m) => { if (m) page.say(m, true); });
    },
    onRestack: (clip, edits) => {
      let list = overridesOf(page.film, clip);
      for (const e of edits) {
        if (!e?.target || typeof e.target.at !== 'string') continue;
        list = applyOverride(list, e.target.at, typeof e.target.n === 'number' ? e.target.n : undefined, { style: e.style } as never);
      }
      void page.edit(overridesEdit(clip, list), 'history.stepEdit');
    },
    onNotify: (text) => page.say(text),
  };
}

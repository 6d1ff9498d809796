// The look editor over a layer group: one target per member, read as the stage measured it, previewed
// through the stage's `tweak`, and committed as one edit that patches every member's override style
// by the layer rule (with the style that keeps each member's neighbours in place), so that one undo
// takes the whole change back.
//
//   const ed = groupLookEditor(layers, { film, memory, ask: page.stageAsk, edit: (ops) => page.edit(ops, label) });
//   await ed.commit(sizeChange((v) => v + 2));

import type { Film, Op } from '../filmops';
import { overridesEdit } from '../stage/groupMenu';
import { clipById } from './clipEdits';
import { layerLookPatch } from './look';
import { LookEditor, layerReader, rememberedValue, type ChangeFn, type LookChange, type LookMemory, type LookTarget } from './targets';

export type GroupMember = {
  clip: string; at: string; n?: number; style?: Record<string, unknown>; frame?: { w: number; h: number };
};
type Patch = Record<string, string | null>;
type Written = { layer: GroupMember; patch: { style: Patch } };

export type GroupLookDeps = {
  film: Film | null;
  /** What each member held before a preview; kept by the view across the renders a preview causes. */
  memory: LookMemory;
  /** The film page's stage (`tweak` and `hold`); null while no stage is shown. */
  ask: ((op: string, args?: Record<string, unknown>) => Promise<unknown>) | null;
  /** Writes the edit as one step; answers the refusal's message, or null. */
  edit: (ops: Op[]) => Promise<string | null>;
};

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);

/** A look editor whose targets' writes are gathered and sent as one edit once every target had its say. */
class GroupLookEditor extends LookEditor {
  constructor(targets: LookTarget[], memory: LookMemory, private batch: Written[], private send: (w: Written[]) => Promise<string | null>) {
    super(targets, memory);
  }
  override async commit(fn: ChangeFn): Promise<string | null> {
    this.batch.length = 0;
    await super.commit(fn);
    const written = this.batch.splice(0);
    return written.length ? this.send(written) : null;
  }
}

export const memberId = (l: GroupMember) => `${l.clip} ${l.at} ${l.n ?? ''}`;
const targetOf = (l: GroupMember) => ({ clip: l.clip, at: l.at, ...(l.n !== undefined ? { n: l.n } : {}) });

export function groupLookEditor(layers: GroupMember[], d: GroupLookDeps): LookEditor {
  const overrideStyle = (l: GroupMember): Record<string, string> => {
    const list = clipById(d.film, l.clip)?.overrides;
    const e = Array.isArray(list) ? list.find((o) => o?.at === l.at && (o.n ?? undefined) === l.n) : null;
    return isObject(e?.style) ? (e.style as Record<string, string>) : {};
  };
  const patchOf = (l: GroupMember, change: LookChange) =>
    layerLookPatch(change, overrideStyle(l), (prop) => rememberedValue(d.memory, memberId(l), prop, () => layerReader(l.style)(prop)));
  const tweak = (l: GroupMember, patch: { style: Patch } | null) => { void d.ask?.('tweak', { ...targetOf(l), patch })?.catch(() => null); };
  const send = async (written: Written[]): Promise<string | null> => {
    // As one layer's change is, each member's is written with what keeps its neighbours in place.
    const held = await Promise.all(written.map(async (w) => {
      const hold = ((await d.ask?.('hold', { ...targetOf(w.layer), style: w.patch.style }).catch(() => null)) ?? {}) as Patch;
      return { layer: w.layer, patch: { style: { ...hold, ...w.patch.style } } };
    }));
    const op = overridesEdit(d.film, held);
    if (!op) return null;
    const msg = await d.edit([op]);
    if (msg) for (const w of written) tweak(w.layer, null);
    return msg;
  };
  const batch: Written[] = [];
  const targets: LookTarget[] = layers.map((l) => ({
    id: memberId(l),
    read: layerReader(l.style),
    size: l.frame && l.frame.w > 0 && l.frame.h > 0 ? { w: l.frame.w, h: l.frame.h } : null,
    preview: (change) => tweak(l, change ? { style: patchOf(l, change) } : null),
    write: async (change) => {
      batch.push({ layer: l, patch: { style: patchOf(l, change) } });
      return null;
    },
  }));
  return new GroupLookEditor(targets, d.memory, batch, send);
}

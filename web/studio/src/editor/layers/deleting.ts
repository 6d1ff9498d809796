// Deleting layers of page clips: a deleted layer is hidden by its clip's override with `display`
// `none`; override entries and page properties that name only elements inside the deleted layers
// go, since nothing is left for them to change. The film page says which targets lie inside
// (`within`); everything else here is pure.
//
//   const edits = await deleteLayerEdits(film, [{ clip: 'a', at: 'body > div', n: undefined }], ask);
//   if (edits.length) page.edit([{ op: 'props', edits }], 'history.stepDelete');

import type { Clip, Film, LooseClip } from '../filmops';

export type Target = { at: string; n?: number };
export type DeletedLayer = Target & { clip: string };
type Edit = { clip: string; prop: string; value: unknown };
/** Asks the film page which of `targets` name only elements inside the layers `of`; null when it cannot say. */
export type Within = (clip: string, of: Target[], targets: Target[]) => Promise<boolean[] | null>;

const isObj = (v: unknown): v is Record<string, unknown> => v !== null && typeof v === 'object' && !Array.isArray(v);
const sameTarget = (a: Target, b: { at?: unknown; n?: unknown }) => a.at === b.at && (a.n ?? null) === (typeof b.n === 'number' ? b.n : null);
const targetOf = (e: Record<string, unknown>): Target | null =>
  typeof e.at === 'string' && e.at !== '' ? (typeof e.n === 'number' ? { at: e.at, n: e.n } : { at: e.at }) : null;
const hideEntry = (t: Target) => ({ ...t, style: { display: 'none' } });

function clipOf(film: Film | null, id: string): Clip | null {
  for (const t of Array.isArray(film?.tracks) ? film!.tracks : []) {
    for (const c of Array.isArray(t?.clips) ? t.clips : []) if (c?.id === id) return c;
  }
  return null;
}

/** The page properties of a clip (its `data-props` list), [] when it has none or they do not read. */
export function pageProps(clip: LooseClip | null): Record<string, unknown>[] {
  const text = clip?.attrs?.['data-props'];
  if (typeof text !== 'string' || text === '') return [];
  try {
    const v = JSON.parse(text);
    return Array.isArray(v) ? v : [];
  } catch {
    return [];
  }
}

/** One clip's new overrides and properties once `gone` are deleted; `inside` answers, per existing
 *  override entry then per property, whether it names only elements inside them. */
export function afterDelete(overrides: unknown, props: Record<string, unknown>[], gone: Target[], inside: boolean[]) {
  const list: Record<string, unknown>[] = Array.isArray(overrides) ? overrides.filter(isObj) : [];
  const out: Record<string, unknown>[] = [];
  const replaced = new Set<number>();
  list.forEach((e, i) => {
    const hit = gone.findIndex((g) => sameTarget(g, e));
    if (hit >= 0) {
      if (!replaced.has(hit)) out.push(hideEntry(gone[hit]));
      replaced.add(hit);
      return;
    }
    if (inside[i]) return;
    out.push(e);
  });
  gone.forEach((g, i) => { if (!replaced.has(i)) out.push(hideEntry(g)); });
  const kept = props.filter((p, i) => p?.type === 'var' || !inside[list.length + i]);
  return { overrides: out.length ? out : null, props: kept.length === props.length ? undefined : kept };
}

/** The `props` edits that delete layers (grouped by clip), [] when nothing changes; throws when the
 *  film page cannot say what lies inside them. */
export async function deleteLayerEdits(film: Film | null, layers: DeletedLayer[], within: Within): Promise<Edit[]> {
  const byClip = new Map<string, Target[]>();
  for (const l of layers) {
    const t: Target = typeof l.n === 'number' ? { at: l.at, n: l.n } : { at: l.at };
    const list = byClip.get(l.clip) ?? [];
    if (!list.some((x) => sameTarget(x, t))) list.push(t);
    byClip.set(l.clip, list);
  }
  const edits: Edit[] = [];
  for (const [id, gone] of byClip) {
    const clip = clipOf(film, id);
    if (!clip) continue;
    const entries: Record<string, unknown>[] = Array.isArray(clip.overrides) ? clip.overrides.filter(isObj) : [];
    const props = pageProps(clip);
    const asked = [...entries, ...props].map((e) => targetOf(e) ?? { at: '' });
    const inside = asked.length ? await within(id, gone, asked) : [];
    if (!inside) throw new Error('within');
    const next = afterDelete(clip.overrides, props, gone, inside.map((v, i) => v === true && asked[i].at !== ''));
    edits.push({ clip: id, prop: 'overrides', value: next.overrides });
    if (next.props) edits.push({ clip: id, prop: 'props', value: next.props.length ? JSON.stringify(next.props) : null });
  }
  return edits;
}

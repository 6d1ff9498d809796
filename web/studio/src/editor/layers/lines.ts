// The layers pane's lines, worked out from the film page's tree of what the picture shows: one line
// per clip on screen and, while their parents are open, one per layer row; which lines are marked by
// the stage's selection; the lines a Shift click takes in; and where a dragged row would land among
// its siblings. Pure functions; the pane (LayersPane.tsx) draws and drives them.
//
//   const lines = buildLines(tree, toggled);
//   const drop = dropPlace(lines, 'layer:a:body > p', pointerY);   // { mover, index, order, ... } | null

/** A row of a page clip as the film page's `tree` answers it. */
export type TreeRow = {
  handle: number; branch: number; loc: string; instance?: number; tag: string; kind: string; label: string;
  hidden: boolean; locked: boolean; off: boolean; children: TreeRow[];
};
/** A picture clip on screen now, top first, with its layers (none for videos and stills). */
export type TreeClip = { clip: string; kind: string; layers: TreeRow[] };

export type Line = {
  key: string; depth: number; clip: string; row: TreeRow | null;
  /** The keys of the line's siblings (itself included), top first, and its index among them. */
  siblings: string[]; index: number;
  parent: string | null; canOpen: boolean; open: boolean;
};

/** Every line is this tall. */
export const LINE_PX = 26;
/** A press becomes a drag after this much travel. */
export const DRAG_PX = 4;

export const clipKey = (clip: string) => `clip:${clip}`;
export const layerKey = (clip: string, loc: string) => `layer:${clip}:${loc}`;

/** Whether a line is open when the person has not toggled it: a clip always, a row with children
 *  only when it has no siblings. */
function openByDefault(row: TreeRow | null, siblings: number) {
  return row === null || (row.children.length > 0 && siblings === 1);
}

/** The lines shown: clip lines, and the rows of open parents; `toggled` holds the lines whose open
 *  state is the opposite of their default. */
export function buildLines(tree: TreeClip[], toggled: ReadonlySet<string>): Line[] {
  const out: Line[] = [];
  const clips = tree.map((c) => clipKey(c.clip));
  const walk = (clip: string, rows: TreeRow[], parent: string, depth: number) => {
    const keys = rows.map((r) => layerKey(clip, r.loc));
    rows.forEach((r, i) => {
      const key = keys[i];
      const canOpen = r.children.length > 0;
      const open = canOpen && openByDefault(r, rows.length) !== toggled.has(key);
      out.push({ key, depth, clip, row: r, siblings: keys, index: i, parent, canOpen, open });
      if (open) walk(clip, r.children, key, depth + 1);
    });
  };
  tree.forEach((c, i) => {
    const key = clips[i];
    const canOpen = c.layers.length > 0;
    const open = canOpen && !toggled.has(key);
    out.push({ key, depth: 0, clip: c.clip, row: null, siblings: clips, index: i, parent: null, canOpen, open });
    if (open) walk(c.clip, c.layers, key, 1);
  });
  return out;
}

/** The keys of every row's ancestors in the whole tree (open or not), for opening a selected row's parents. */
export function ancestorsOf(tree: TreeClip[], clip: string, loc: string): string[] | null {
  const c = tree.find((x) => x.clip === clip);
  if (!c) return null;
  const path: string[] = [clipKey(clip)];
  const find = (rows: TreeRow[]): boolean => {
    for (const r of rows) {
      if (r.loc === loc) return true;
      path.push(layerKey(clip, r.loc));
      if (find(r.children)) return true;
      path.pop();
    }
    return false;
  };
  return find(c.layers) ? path : null;
}

export type LayerRef = { clipId: string; loc: string };

/** The toggles that open every closed parent of the given layers (shown or not), others kept. */
export function openParents(tree: TreeClip[], toggled: ReadonlySet<string>, refs: LayerRef[]): Set<string> {
  const byDefault = new Map<string, boolean>();
  const walk = (clip: string, rows: TreeRow[]) => rows.forEach((r) => {
    byDefault.set(layerKey(clip, r.loc), openByDefault(r, rows.length));
    walk(clip, r.children);
  });
  for (const c of tree) {
    byDefault.set(clipKey(c.clip), true);
    walk(c.clip, c.layers);
  }
  const next = new Set(toggled);
  for (const ref of refs) {
    for (const k of ancestorsOf(tree, ref.clipId, ref.loc) ?? []) {
      const open = byDefault.get(k) !== next.has(k);
      if (!open) { if (next.has(k)) next.delete(k); else next.add(k); }
    }
  }
  return next;
}
export type Mark = 'on' | 'in';

/** The selection marks: a selected layer's line is on, the lines below it (deeper) in; a clip line
 *  is on when no layer is selected and its clip is. */
export function marks(lines: Line[], layers: LayerRef[], clips: string[]): Map<string, Mark> {
  const out = new Map<string, Mark>();
  const chosen = new Set(layers.map((l) => layerKey(l.clipId, l.loc)));
  for (let i = 0; i < lines.length; i++) {
    const l = lines[i];
    if (l.row ? !chosen.has(l.key) : layers.length > 0 || !clips.includes(l.clip)) continue;
    out.set(l.key, 'on');
    if (!l.row) continue;
    for (let j = i + 1; j < lines.length && lines[j].depth > l.depth; j++) if (!out.has(lines[j].key)) out.set(lines[j].key, 'in');
  }
  return out;
}

/** The layer lines a Shift click takes in, from the anchor to the clicked line either way, without
 *  those whose parent line is itself in the range. */
export function shiftRange(lines: Line[], anchor: string, clicked: string): Line[] {
  const a = lines.findIndex((l) => l.key === anchor);
  const b = lines.findIndex((l) => l.key === clicked);
  if (a < 0 || b < 0) return [];
  const span = lines.slice(Math.min(a, b), Math.max(a, b) + 1).filter((l) => l.row);
  const keys = new Set(span.map((l) => l.key));
  return span.filter((l) => !(l.parent && keys.has(l.parent)));
}

export type DropPlace = {
  /** The line that moves: the pressed one or its ancestor beside the line under the pointer. */
  mover: Line;
  /** Where it goes among its siblings (0 the top), and the top of the indicator in px. */
  index: number; y: number;
  /** The siblings' new order (their keys, top first), null when it lands where it was. */
  order: string[] | null;
};

const lineAt = (lines: Line[], key: string | null) => (key === null ? undefined : lines.find((l) => l.key === key));

/** Where a row pressed at `pressed` lands with the pointer `y` px below the first line; null
 *  without a drop place. */
export function dropPlace(lines: Line[], pressed: string, y: number): DropPlace | null {
  const under = lines[Math.max(0, Math.min(lines.length - 1, Math.floor(y / LINE_PX)))];
  const from = lineAt(lines, pressed);
  if (!under || !from?.row) return null;
  // Walk up both lines' parents until they share one.
  let mover: Line | undefined;
  for (let a: Line | undefined = from; a?.row && !mover; a = lineAt(lines, a.parent)) {
    for (let b: Line | undefined = under; b; b = lineAt(lines, b.parent)) {
      if (b.parent === a.parent) { mover = a; break; }
    }
  }
  if (!mover) return null;
  const at = (key: string) => lines.findIndex((l) => l.key === key);
  let index = mover.siblings.findIndex((k) => (at(k) * LINE_PX + LINE_PX / 2) > y);
  let top: number;
  if (index < 0) {
    index = mover.siblings.length;
    // Below the last sibling and its open children.
    const last = at(mover.siblings[mover.siblings.length - 1]);
    let end = last + 1;
    while (end < lines.length && lines[end].depth > lines[last].depth) end++;
    top = end * LINE_PX;
  } else {
    top = at(mover.siblings[index]) * LINE_PX;
  }
  const rest = mover.siblings.filter((k) => k !== mover!.key);
  const put = index > mover.index ? index - 1 : index;
  const order = [...rest.slice(0, put), mover.key, ...rest.slice(put)];
  const same = order.every((k, i) => k === mover!.siblings[i]);
  return { mover, index, y: top, order: same ? null : order };
}

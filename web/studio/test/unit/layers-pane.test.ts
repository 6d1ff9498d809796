// The layers pane's arithmetic: lines and their default open state, selection marks, Shift ranges,
// drop places when restacking, and what deleting layers writes into a clip's overrides.
import { describe, expect, it } from 'vitest';
import { buildLines, dropPlace, LINE_PX, marks, openParents, shiftRange, type TreeClip, type TreeRow } from '../../src/editor/layers/lines';
import { afterDelete, deleteLayerEdits } from '../../src/editor/layers/deleting';
import { liveAsk, rowTarget } from '../../src/editor/layers/wire';

let handle = 0;
const row = (loc: string, label: string, children: TreeRow[] = [], kind = children.length ? 'group' : 'text'): TreeRow => ({
  handle: ++handle, branch: handle, loc, tag: 'p', kind, label, hidden: false, locked: false, off: false, children,
});
const keys = (lines: { key: string }[]) => lines.map((l) => l.key.replace(/^layer:a:/, ''));

// A page whose body holds one wrapper around three paragraphs.
const wrapped = (): TreeClip[] => [{ clip: 'a', kind: 'page', layers: [row('div', 'Wrapper', [row('p#1', 'One'), row('p#2', 'Two'), row('p#3', 'Three')])] }];

describe('lines', () => {
  it('a sole wrapper of three paragraphs is an open group of three rows; beside a sibling it starts closed', () => {
    const lines = buildLines(wrapped(), new Set());
    expect(keys(lines)).toEqual(['clip:a', 'div', 'p#1', 'p#2', 'p#3']);
    expect(lines[1]).toMatchObject({ canOpen: true, open: true, depth: 1 });
    expect(lines[2]).toMatchObject({ depth: 2, parent: 'layer:a:div', index: 0, siblings: ['layer:a:p#1', 'layer:a:p#2', 'layer:a:p#3'] });
    const t = wrapped();
    t[0].layers.push(row('h1', 'Title'));
    expect(keys(buildLines(t, new Set()))).toEqual(['clip:a', 'div', 'h1']);
    // A toggle turns the default over, either way.
    expect(keys(buildLines(t, new Set(['layer:a:div'])))).toEqual(['clip:a', 'div', 'p#1', 'p#2', 'p#3', 'h1']);
    expect(keys(buildLines(wrapped(), new Set(['clip:a'])))).toEqual(['clip:a']);
  });

  it('marks the selected row on and the rows below it in; a clip line only without a selected layer', () => {
    const lines = buildLines(wrapped(), new Set());
    expect([...marks(lines, [{ clipId: 'a', loc: 'div' }], ['a'])]).toEqual([['layer:a:div', 'on'], ['layer:a:p#1', 'in'], ['layer:a:p#2', 'in'], ['layer:a:p#3', 'in']]);
    expect([...marks(lines, [], ['a'])]).toEqual([['clip:a', 'on']]);
  });

  it('selecting a deep row opens its closed parents, leaving a sole child open by default as it is', () => {
    // Two groups side by side (closed by default), the first holding a sole wrapper of a paragraph.
    const t: TreeClip[] = [{ clip: 'a', kind: 'page', layers: [row('A', 'A', [row('W', 'W', [row('p', 'P')])]), row('B', 'B', [row('q', 'Q')])] }];
    const opened = openParents(t, new Set(['clip:a']), [{ clipId: 'a', loc: 'p' }]);
    expect([...opened]).toEqual(['layer:a:A']);
    expect(keys(buildLines(t, opened))).toEqual(['clip:a', 'A', 'W', 'p', 'B']);
  });

  it('a Shift click from a row to its grandchild takes only the row', () => {
    const t: TreeClip[] = [{ clip: 'a', kind: 'page', layers: [row('section', 'S', [row('div', 'D', [row('p', 'P')])])] }];
    const lines = buildLines(t, new Set());
    expect(shiftRange(lines, 'layer:a:section', 'layer:a:p').map((l) => l.key)).toEqual(['layer:a:section']);
    expect(shiftRange(lines, 'layer:a:p', 'clip:a').map((l) => l.key)).toEqual(['layer:a:section']);
  });
});

describe('restacking by dragging', () => {
  // clip, A(group: a1, a2), B(group: b1)
  const tree = (): TreeClip[] => [{ clip: 'a', kind: 'page', layers: [row('A', 'Card', [row('a1', 'x'), row('a2', 'y')]), row('B', 'Side', [row('b1', 'z')])] }];
  const open = new Set(['layer:a:A', 'layer:a:B']);
  const mid = (i: number) => i * LINE_PX + LINE_PX / 2;

  it('among siblings: the place is the first sibling whose middle lies below the pointer', () => {
    const lines = buildLines(tree(), open);
    expect(keys(lines)).toEqual(['clip:a', 'A', 'a1', 'a2', 'B', 'b1']);
    const down = dropPlace(lines, 'layer:a:a1', mid(3) + 1)!;
    expect(down).toMatchObject({ index: 2, order: ['layer:a:a2', 'layer:a:a1'] });
    expect(down.mover.key).toBe('layer:a:a1');
    // Dropped where it was: no order.
    expect(dropPlace(lines, 'layer:a:a1', mid(2) - 2)!.order).toBeNull();
  });

  it('onto another branch the nearest ancestors that share a parent move', () => {
    const lines = buildLines(tree(), open);
    const d = dropPlace(lines, 'layer:a:a2', mid(5) + 1)!;
    expect(d.mover.key).toBe('layer:a:A');
    expect(d.order).toEqual(['layer:a:B', 'layer:a:A']);
    // Below the last sibling and its open children.
    expect(d.y).toBe(6 * LINE_PX);
    // A clip line has no parent a row shares.
    expect(dropPlace(lines, 'layer:a:a1', 1)).toBeNull();
  });
});

describe('deleting layers', () => {
  it('an entry of the deleted layer only hides it; an override inside it goes; others stay; a new target is added last', () => {
    const overrides = [{ at: 'h1', t: [1, 2] }, { at: 'div', style: { color: 'red' }, t: [3, 4] }, { at: 'div > p', text: 'x' }];
    const r = afterDelete(overrides, [], [{ at: 'div' }], [false, false, true]);
    expect(r.overrides).toEqual([{ at: 'h1', t: [1, 2] }, { at: 'div', style: { display: 'none' } }]);
    expect(afterDelete(null, [], [{ at: 'p', n: 2 }], []).overrides).toEqual([{ at: 'p', n: 2, style: { display: 'none' } }]);
  });

  it('asks the film page which targets lie inside, drops properties naming them but keeps variables', async () => {
    const props = [{ name: 'Words', type: 'text', at: 'div > p' }, { name: 'Ink', type: 'var', var: '--ink' }, { name: 'T', type: 'text', at: 'h1' }];
    const film = { tracks: [{ clips: [{ id: 'a', src: 'a.html', overrides: [{ at: 'div > p', text: 'x' }], attrs: { 'data-props': JSON.stringify(props) } }] }] };
    const asked: unknown[] = [];
    const edits = await deleteLayerEdits(film as never, [{ clip: 'a', at: 'div' }], async (_c, of, targets) => {
      asked.push({ of, targets });
      return targets.map((t) => t.at === 'div > p');
    });
    expect(asked).toEqual([{ of: [{ at: 'div' }], targets: [{ at: 'div > p' }, { at: 'div > p' }, { at: '' }, { at: 'h1' }] }]);
    expect(edits).toEqual([
      { clip: 'a', prop: 'overrides', value: [{ at: 'div', style: { display: 'none' } }] },
      { clip: 'a', prop: 'props', value: JSON.stringify([props[1], props[2]]) },
    ]);
    await expect(deleteLayerEdits(film as never, [{ clip: 'a', at: 'div' }], async () => null)).rejects.toThrow();
  });

  it('names a row by its loc without the instance mark, and its instance', () => {
    expect(rowTarget({ loc: 'p#2', instance: 2 })).toEqual({ at: 'p', n: 2 });
    expect(rowTarget({ loc: '#intro' })).toEqual({ at: '#intro' });
  });
});

describe('the pane\'s ask', () => {
  it('follows a stage that comes after the pane was drawn: null before, the stage\'s answer after', async () => {
    const page: { stageAsk: ((op: string, args?: Record<string, unknown>) => Promise<unknown>) | null } = { stageAsk: null };
    const ask = liveAsk(page);
    expect(await ask('tree')).toBeNull();
    page.stageAsk = async (op, args) => ({ op, args });
    expect(await ask('tree', { x: 1 })).toEqual({ op: 'tree', args: { x: 1 } });
    page.stageAsk = null;
    expect(await ask('tree')).toBeNull();
  });
});

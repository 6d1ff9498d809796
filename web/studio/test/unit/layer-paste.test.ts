// Layer copy and paste on page texts: the tolerant page model, the copy writer (ids, shifts, what is
// left out of pasted markup, looks, where copies go) and the paste's page writes with their undo,
// through the layer desk with an in-memory studio.
import { describe, expect, it } from 'vitest';
import { ApiError } from '../../src/lib/api';
import { copyId, ruleText, snapshotAddress, writeCopies, writeSnapshots, type LayerSource } from '../../src/editor/layers/copywriter';
import { atTarget, bodyChildren, parsePage, targetOf, wordsOf } from '../../src/editor/layers/pagetext';
import type { Film } from '../../src/editor/filmops';
import { LayerDesk, chooseTargets, copyName, renamedOverrides, type LayerClipboard } from '../../src/editor/layers/paste';

const layer = (o: Partial<LayerSource> = {}): LayerSource => ({
  at: '#x', tag: 'div', id: 'x', classes: [], text: 'Hi', place: { position: 'absolute', left: 0, top: 0, width: 10, height: 10 },
  tweaks: [], snapshot: { html: '<div id="x" style="color: red">Hi</div>', fonts: [], base: 'http://f/p/' }, ...o,
});
const tags = (text: string) => bodyChildren(parsePage(text)).map((e) => e.tag);

describe('the page text model', () => {
  it.each([
    ['implied p ends and li ends', '<body><p>a<div>b</div><ul><li>1<li>2</ul></body>', ['p', 'div', 'ul']],
    ['stray closing tags and a lone <', '<body></span><p>a < b</p></body>', ['p']],
    ['raw text and comments', '<body><script>if (a<b) "</p>"</script><!-- <p> --><p>x</p></body>', ['script', 'p']],
    ['no body: the root elements but head and html', '<head></head><p>x</p><img src=a>', ['p', 'img']],
  ])('%s', (_n, text, want) => expect(tags(text)).toEqual(want));

  it('finds a target again by its path, tags and shape, and not once the shape changed', () => {
    const text = '<body><div><p>a<b>x</b></p><p>c</p></div></body>';
    const root = parsePage(text);
    const p = bodyChildren(root)[0].children.filter((c) => c.kind === 'el')[1] as any;
    const t = targetOf(root, p)!;
    expect(t).toMatchObject({ path: [0, 1], tags: ['div', 'p'] });
    expect(wordsOf(text, p)).toBe('c');
    expect(atTarget(parsePage(text), t)?.start).toBe(p.start);
    expect(atTarget(parsePage(text.replace('<p>c</p>', '<p>c<i>!</i></p>')), t)).toBeNull();
  });
});

describe('the copy writer', () => {
  const page = '<html><head></head><body>\n  <div id="x">Hi</div>\n</body></html>';
  const item = (text: string, l = layer()) => {
    const root = parsePage(text);
    const el = bodyChildren(root).find((e) => e.tag === l.tag)!;
    return { layer: l, target: targetOf(root, el)!, place: null, look: [] };
  };

  it('"x-copy" is copied as "x-copy-2", not a second suffix', () => {
    const used = new Set(['x', 'x-copy']);
    expect(copyId('x-copy', used)).toBe('x-copy-2');
    expect(copyId('x-copy-2', used)).toBe('x-copy-3');
    expect(copyId('-copy', new Set())).toBe('layer-copy');
  });

  it('leaves out onclick and scripts, renews ids inside and the references to them', () => {
    const text = '<body>\n<div id="x" onclick="go()" class="c"><label for="f">L</label><input id="f"><script>evil()</script></div>\n</body>';
    const w = writeCopies(text, [item(text, layer({ classes: ['c'], text: 'L' }))], 0)!;
    const copy = w.inserted[0];
    expect(copy).not.toMatch(/onclick|script|evil/);
    expect(copy).toContain('id="x-copy"');
    expect(copy).toContain('for="f-copy"');
    expect(copy).toContain('id="f-copy"');
    expect(w.ats).toEqual(['#x-copy']);
    // The original is untouched.
    expect(w.text.startsWith(text.slice(0, text.indexOf('\n</body>')))).toBe(true);
  });

  it('writes tweaks, the place of a layer not laid out absolutely, the shift, and looks as rules of the same weight', () => {
    const l = layer({ place: { position: 'static', left: 5, top: 6, width: 70, height: 20 }, tweaks: [{ path: [], tag: 'div', t: [10, 0], style: { opacity: 0.5, fontSize: 12 }, text: 'Yo' }] });
    const it0 = { ...item(page, l), look: [{ path: [], rules: [{ sheet: null, within: ['@media screen'], pseudo: null, weight: [0, 1, 1] as [number, number, number], decls: [['color', 'red']] as [string, string][] }] }] };
    const w = writeCopies(page, [it0], 24)!;
    expect(w.inserted[0]).toBe('\n  <div id="x-copy" style="opacity: 0.5; font-size: 12px; position: absolute; left: 5px; top: 6px; width: 70px; height: 20px; margin: 0; box-sizing: border-box; translate: 34px 24px">Yo</div>');
    expect(w.text).toContain('<head><style>\n@media screen { :where(#x-copy):not(.frindlewick-none):not(frindlewick-none) { color: red } }\n</style>\n</head>');
    expect(ruleText('a b', { sheet: 0, within: [], pseudo: '::after', weight: [1, 0, 0], decls: [['content', '"x"']] })).toBe(':where(#a\\ b)#a\\ b::after { content: "x" }');
  });

  it('maps a snapshot\'s addresses under the brought folder, relative to the target page', () => {
    expect(snapshotAddress('http://f/p/assets/a%20b.png', 'http://f/p/', 'pasted/Other', 'shots/b.html')).toBe('../pasted/Other/assets/a b.png');
    expect(snapshotAddress('https://cdn/x.png', 'http://f/p/', '', 'b.html')).toBe('https://cdn/x.png');
    const w = writeSnapshots('<body>\n<p id="x-copy">a</p>\n</body>', [layer({ snapshot: { html: '<div id="x" onclick="a()"><img src="http://f/p/i.png"></div>', fonts: [], base: 'http://f/p/' } })],
      { shift: 0, page: 'b.html', folder: '' })!;
    expect(w.inserted[0]).toBe('<div id="x-copy-2"><img src="i.png"></div>\n');
  });
});

/** An in-memory studio of page files with SHA-like revisions, and a desk over it. */
function studio(pages: Record<string, string>, film: any, cb: LayerClipboard) {
  const files = new Map(Object.entries(pages));
  let n = 0;
  const revs = new Map([...files.keys()].map((k) => [k, `r${n++}`]));
  const store = new Map<string, string>([['frindlewick.layer-clipboard', JSON.stringify(cb)]]);
  const steps: { undo: () => Promise<string | null>; redo: () => Promise<string | null> }[] = [];
  const edits: unknown[] = [];
  const write = async (path: string, text: string | null, expect: string | null) => {
    if ((revs.get(path) ?? null) !== expect) throw new ApiError(`${path} was changed since`, 409, {});
    if (text === null) { files.delete(path); revs.delete(path); return null; }
    files.set(path, text);
    revs.set(path, `r${n++}`);
    return revs.get(path)!;
  };
  const desk = new LayerDesk({
    project: 'p', film: () => film, playheadMs: () => 0,
    ask: async (op) => (op === 'tree' ? [{ clip: 'a', kind: 'page', layers: [] }] : op === 'layer' ? {} : null),
    readPage: async (path) => ({ text: files.get(path)!, rev: revs.get(path)! }),
    writePage: (path, text, expect) => write(path, text, expect),
    bring: async () => ({}),
    edit: async (ops, _label, outside) => { edits.push(ops); steps.push(outside); return null; },
    select: () => {},
    storage: { getItem: (k) => store.get(k) ?? null, setItem: (k, v) => void store.set(k, v), removeItem: (k) => void store.delete(k) },
    words: (k) => k, wait: async () => {},
  });
  const outside = (path: string, text: string) => { files.set(path, text); revs.set(path, `r${n++}`); };
  return { desk, files, steps, edits, outside };
}

const oneClip = (src = 'a.html') => ({ tracks: [{ clips: [{ id: 'a', src }] }] }) as Film;
const copied = (l = layer()): LayerClipboard => ({ project: 'p', atMs: 0, clips: [{ from: 'a', src: 'a.html', layers: [l] }] });

describe('pasting through the desk', () => {
  const page = '<body>\n  <div id="x">Hi</div>\n</body>';

  it('three own pastes shift 24, 48 and 72 px, each after the previous copy', async () => {
    const s = studio({ 'a.html': page }, oneClip(), copied());
    for (let k = 0; k < 3; k++) expect(await s.desk.paste(null)).toBeNull();
    const text = s.files.get('a.html')!;
    const order = [...text.matchAll(/id="([^"]+)"[^>]*translate: (\d+)px (\d+)px/g)].map((m) => [m[1], m[2], m[3]]);
    expect(order).toEqual([['x-copy', '24', '24'], ['x-copy-2', '48', '48'], ['x-copy-3', '72', '72']]);
    expect(text.indexOf('id="x"')).toBeLessThan(text.indexOf('x-copy"'));
  });

  it('a page shown by another clip gets its copy in "name 2.html" (the next free one), and the clip shows it', async () => {
    const film = { tracks: [{ clips: [{ id: 'a', src: 'shots/p.html' }, { id: 'b', src: 'shots/p.html' }] }] };
    const s = studio({ 'shots/p.html': page, 'shots/p 2.html': 'taken' }, film, { ...copied(), clips: [{ from: 'a', src: 'shots/p.html', layers: [layer()] }] });
    expect(await s.desk.paste('a')).toBeNull();
    expect(s.files.get('shots/p.html')).toBe(page);
    expect(s.files.get('shots/p 3.html')).toContain('x-copy');
    expect(s.edits).toEqual([[{ op: 'set', clip: 'a', field: 'src', value: 'shots/p 3.html' }]]);
    expect(copyName('shots/p', 2)).toBe('shots/p 2.html');
    // Undo deletes the new file, redo writes it again.
    await s.steps[0].undo();
    expect(s.files.has('shots/p 3.html')).toBe(false);
    await s.steps[0].redo();
    expect(s.files.get('shots/p 3.html')).toContain('x-copy');
  });

  it('undo after an outside edit takes out only the inserted text, else says the page was changed', async () => {
    const s = studio({ 'a.html': page }, oneClip(), copied());
    await s.desk.paste(null);
    const pasted = s.files.get('a.html')!;
    s.outside('a.html', pasted.replace('</body>', '<p>agent</p></body>'));
    expect(await s.steps[0].undo()).toBeNull();
    expect(s.files.get('a.html')).toBe(page.replace('</body>', '<p>agent</p></body>'));
    expect(await s.steps[0].redo()).toBeNull();
    expect(s.files.get('a.html')).toBe(pasted.replace('</body>', '<p>agent</p></body>'));

    await s.steps[0].undo();
    await s.desk.paste(null);
    const copy = s.files.get('a.html')!;
    s.outside('a.html', copy.replace('x-copy', 'renamed'));
    expect(await s.steps[1].undo()).toBe('layers.pageChanged');
  });

  it('an override whose selector would find the copy too takes the selector the film page answered', () => {
    const film = { tracks: [{ clips: [{ id: 'a', src: 'a.html', overrides: [{ at: 'div', n: 2, t: [1, 1] }, { at: 'h1', text: 'x' }] }] }] } as Film;
    expect(renamedOverrides(film, 'a', ['#x', null])).toEqual([{ at: '#x', t: [1, 1] }, { at: 'h1', text: 'x' }]);
    expect(renamedOverrides(film, 'a', [null, null])).toBeNull();
  });

  it('refuses with the words of an empty clipboard, a locked copy and no page', () => {
    const cb = copied();
    expect(chooseTargets(cb, { project: 'p', film: { tracks: [{ locked: true, clips: [{ id: 'a', src: 'a.html' }] }] } as Film, given: null, under: [] })).toBe('locked');
    expect(chooseTargets({ ...cb, project: 'q' }, { project: 'p', film: oneClip('v.mp4'), given: null, under: ['a'] })).toBe('none');
    expect(chooseTargets({ ...cb, project: 'q' }, { project: 'p', film: oneClip(), given: null, under: ['a'] })).toMatchObject([{ kind: 'other', clip: 'a' }]);
  });
});

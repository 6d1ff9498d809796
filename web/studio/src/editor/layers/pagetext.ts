// A page's text read as a tree that keeps every offset, tolerant as a browser is (implied ends,
// raw-text elements, stray closing tags), so that a paste can find a layer in the file and write its
// copy into the text without touching anything else.
//
//   const doc = parsePage(text);
//   const body = bodyOf(doc);                 // the elements a layer's path counts from
//   const el = atTarget(doc, { path: [0, 2], tags: ['div', 'p'], shape });

export type Attr = { name: string; value: string | null; start: number; end: number };
export type TextRun = { kind: 'text'; start: number; end: number };
export type El = {
  kind: 'el'; tag: string; start: number; nameEnd: number; openEnd: number; closeStart: number; end: number;
  attrs: Attr[]; children: Node[]; implied: boolean; parent: El | null;
};
export type Node = El | TextRun;
export type Shape = { tag: string; children: Shape[] };
export type Target = { path: number[]; tags: string[]; shape: Shape };

const VOID = new Set(['area', 'base', 'br', 'col', 'embed', 'hr', 'img', 'input', 'link', 'meta', 'param', 'source', 'track', 'wbr']);
const RAW = new Set(['script', 'style', 'textarea', 'title', 'xmp', 'template']);
const BLOCK = new Set(['address', 'article', 'aside', 'blockquote', 'details', 'div', 'dl', 'fieldset', 'figcaption', 'figure', 'footer',
  'form', 'h1', 'h2', 'h3', 'h4', 'h5', 'h6', 'header', 'hgroup', 'hr', 'main', 'menu', 'nav', 'ol', 'p', 'pre', 'section', 'table', 'ul']);
const ENTITIES: Record<string, string> = { quot: '"', amp: '&', lt: '<', gt: '>', '#39': "'", apos: "'" };

export const decodeAttr = (v: string) => v.replace(/&(quot|amp|lt|gt|#39|apos);/g, (_m, n: string) => ENTITIES[n]);
/** Text as the browser reads it: the common named entities and numeric ones. */
export const decodeText = (v: string) => v.replace(/&(#x[0-9a-f]+|#\d+|[a-z]+);/gi, (m, n: string) => {
  if (n[0] === '#') {
    const code = n[1] === 'x' || n[1] === 'X' ? parseInt(n.slice(2), 16) : parseInt(n.slice(1), 10);
    return Number.isFinite(code) && code > 0 && code <= 0x10ffff ? String.fromCodePoint(code) : m;
  }
  return ({ ...ENTITIES, nbsp: '\u00a0' } as Record<string, string>)[n.toLowerCase()] ?? m;
});

const newEl = (tag: string, start: number, parent: El | null): El => ({
  kind: 'el', tag, start, nameEnd: start, openEnd: start, closeStart: start, end: start, attrs: [], children: [], implied: false, parent,
});

// Reads the attributes from `i` (just after the tag name) to the tag's end; answers the end and whether it was "/>".
function readAttrs(text: string, i: number, attrs: Attr[]): { end: number; selfClose: boolean } {
  const n = text.length;
  while (i < n) {
    while (i < n && /\s/.test(text[i])) i++;
    if (i >= n) break;
    if (text[i] === '>') return { end: i + 1, selfClose: false };
    if (text[i] === '/' && text[i + 1] === '>') return { end: i + 2, selfClose: true };
    if (text[i] === '/') { i++; continue; }
    const start = i;
    while (i < n && !/[\s=>]/.test(text[i]) && !(text[i] === '/' && text[i + 1] === '>')) i++;
    const name = text.slice(start, i).toLowerCase();
    let j = i;
    while (j < n && /\s/.test(text[j])) j++;
    let value: string | null = null;
    if (text[j] === '=') {
      j++;
      while (j < n && /\s/.test(text[j])) j++;
      const q = text[j];
      if (q === '"' || q === "'") {
        const close = text.indexOf(q, j + 1);
        const stop = close < 0 ? n : close;
        value = decodeAttr(text.slice(j + 1, stop));
        i = Math.min(n, stop + 1);
      } else {
        const s = j;
        while (j < n && !/[\s>]/.test(text[j])) j++;
        value = decodeAttr(text.slice(s, j));
        i = j;
      }
    }
    attrs.push({ name, value, start, end: i });
  }
  return { end: n, selfClose: false };
}

/** The page text as a tree under a root spanning it. */
export function parsePage(text: string): El {
  const root = newEl('#root', 0, null);
  root.end = text.length;
  root.closeStart = text.length;
  const stack: El[] = [root];
  const top = () => stack[stack.length - 1];
  const closeAt = (k: number, at: number, end: number) => {
    for (let s = stack.length - 1; s >= k; s--) {
      const e = stack[s];
      e.closeStart = at;
      e.end = s === k ? end : at;
    }
    stack.length = k;
  };
  // The nearest open element of one of `tags`, not looking past any of `stop`; -1 when none.
  const open = (tags: string[], stop: string[] = []) => {
    for (let s = stack.length - 1; s > 0; s--) {
      if (tags.includes(stack[s].tag)) return s;
      if (stop.includes(stack[s].tag)) return -1;
    }
    return -1;
  };
  const n = text.length;
  let i = 0;
  let textStart = 0;
  const flushText = (to: number) => {
    if (to > textStart) top().children.push({ kind: 'text', start: textStart, end: to });
  };
  while (i < n) {
    const lt = text.indexOf('<', i);
    if (lt < 0) break;
    const c = text[lt + 1] ?? '';
    if (text.startsWith('<!--', lt)) {
      flushText(lt);
      const e = text.indexOf('-->', lt + 4);
      i = textStart = e < 0 ? n : e + 3;
      continue;
    }
    if (c === '!' || c === '?') {
      flushText(lt);
      const e = text.indexOf('>', lt);
      i = textStart = e < 0 ? n : e + 1;
      continue;
    }
    if (c === '/' && /[a-z]/i.test(text[lt + 2] ?? '')) {
      flushText(lt);
      const m = /^<\/([a-z][^\s/>]*)/i.exec(text.slice(lt, lt + 64))!;
      const tag = m[1].toLowerCase();
      const e = text.indexOf('>', lt);
      const end = e < 0 ? n : e + 1;
      const k = open([tag]);
      if (k > 0) closeAt(k, lt, end);
      i = textStart = end;
      continue;
    }
    if (!/[a-z]/i.test(c)) { i = lt + 1; continue; }
    flushText(lt);
    const m = /^<([a-z][^\s/>]*)/i.exec(text.slice(lt, lt + 128))!;
    const tag = m[1].toLowerCase();
    // Implied ends.
    if (BLOCK.has(tag)) { const k = open(['p'], ['button', 'table', 'td', 'th']); if (k > 0) closeAt(k, lt, lt); }
    if (tag === 'li') { const k = open(['li'], ['ul', 'ol']); if (k > 0) closeAt(k, lt, lt); }
    if (tag === 'dt' || tag === 'dd') { const k = open(['dt', 'dd'], ['dl']); if (k > 0) closeAt(k, lt, lt); }
    if (tag === 'option' && (top().tag === 'option' || top().tag === 'optgroup')) closeAt(stack.length - 1, lt, lt);
    if (tag === 'tr') { const k = open(['tr'], ['table']); if (k > 0) closeAt(k, lt, lt); }
    if (tag === 'td' || tag === 'th' || tag === 'tr') { const k = open(['td', 'th'], ['table', 'tr']); if (k > 0) closeAt(k, lt, lt); }
    if (tag === 'tr' && top().tag === 'table') {
      const body = newEl('tbody', lt, top());
      body.implied = true;
      body.nameEnd = body.openEnd = lt;
      top().children.push(body);
      stack.push(body);
    }
    const el = newEl(tag, lt, top());
    el.nameEnd = lt + 1 + m[1].length;
    const r = readAttrs(text, el.nameEnd, el.attrs);
    el.openEnd = r.end;
    top().children.push(el);
    const foreign = tag === 'svg' || tag === 'math' || stack.some((s) => s.tag === 'svg' || s.tag === 'math');
    if (VOID.has(tag) || (r.selfClose && foreign)) {
      el.closeStart = el.end = r.end;
      i = textStart = r.end;
      continue;
    }
    if (RAW.has(tag)) {
      const close = text.toLowerCase().indexOf(`</${tag}`, r.end);
      const stop = close < 0 ? n : close;
      if (stop > r.end) el.children.push({ kind: 'text', start: r.end, end: stop });
      const e = close < 0 ? n : text.indexOf('>', close);
      el.closeStart = stop;
      el.end = close < 0 || e < 0 ? n : e + 1;
      i = textStart = el.end;
      continue;
    }
    stack.push(el);
    i = textStart = r.end;
  }
  textStart = Math.min(textStart, n);
  flushText(n);
  for (let s = stack.length - 1; s > 0; s--) { stack[s].closeStart = n; stack[s].end = n; }
  return root;
}

export const elements = (e: El): El[] => e.children.filter((c): c is El => c.kind === 'el');
export const attrOf = (e: El, name: string) => e.attrs.find((a) => a.name === name);

/** The page's body: the `body` element (inside `html` when present), else null. */
export function bodyElement(root: El): El | null {
  for (const e of elements(root)) {
    if (e.tag === 'body') return e;
    if (e.tag === 'html') return elements(e).find((x) => x.tag === 'body') ?? null;
  }
  return null;
}

/** The elements a layer's path counts from: the body's children, else the root's elements other than head and html. */
export function bodyChildren(root: El): El[] {
  const b = bodyElement(root);
  return b ? elements(b) : elements(root).filter((e) => e.tag !== 'head' && e.tag !== 'html');
}

export const shapeOf = (e: El): Shape => ({ tag: e.tag, children: elements(e).map(shapeOf) });
const sameShape = (a: Shape, b: Shape): boolean =>
  a.tag === b.tag && a.children.length === b.children.length && a.children.every((c, i) => sameShape(c, b.children[i]));

/** The element's path, tags and shape, counted from the body. */
export function targetOf(root: El, el: El): Target | null {
  const path: number[] = [];
  const tags: string[] = [];
  const base = bodyChildren(root);
  for (let e: El | null = el; e; e = e.parent) {
    const at = base.indexOf(e);
    if (at >= 0) {
      path.unshift(at);
      tags.unshift(e.tag);
      return { path, tags, shape: shapeOf(el) };
    }
    if (!e.parent) return null;
    path.unshift(elements(e.parent).indexOf(e));
    tags.unshift(e.tag);
  }
  return null;
}

/** The element a target names again, when every step holds its tag and the shape is the same. */
export function atTarget(root: El, t: Target): El | null {
  let list = bodyChildren(root);
  let el: El | null = null;
  for (let k = 0; k < t.path.length; k++) {
    el = list[t.path[k]] ?? null;
    if (!el || el.tag !== t.tags[k]) return null;
    list = elements(el);
  }
  return el && !el.implied && sameShape(shapeOf(el), t.shape) ? el : null;
}

/** Every element under `e` (itself included), in document order. */
export function allUnder(e: El): El[] {
  const out: El[] = [e];
  for (const c of elements(e)) out.push(...allUnder(c));
  return out;
}

/** An element's words as the file has them: its text decoded, white space collapsed, at most 200 characters. */
export function wordsOf(text: string, e: El): string {
  let s = '';
  const walk = (x: El) => {
    for (const c of x.children) {
      if (c.kind === 'text') s += decodeText(text.slice(c.start, c.end));
      else walk(c);
    }
  };
  walk(e);
  return s.replace(/\s+/g, ' ').trim().slice(0, 200);
}

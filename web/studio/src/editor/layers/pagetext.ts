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

// The reader of one page text: the open elements' stack and where the current text run began.
class PageReader {
  readonly root = newEl('#root', 0, null);
  private stack: El[] = [this.root];
  private textStart = 0;

  constructor(private readonly text: string) {
    this.root.end = this.root.closeStart = text.length;
  }

  private top() { return this.stack[this.stack.length - 1]; }

  // Closes the open element at stack place k and every one opened inside it: k's close tag runs from
  // `at` to `end`, the others end at `at`.
  private closeAt(k: number, at: number, end: number) {
    for (let s = this.stack.length - 1; s >= k; s--) {
      this.stack[s].closeStart = at;
      this.stack[s].end = s === k ? end : at;
    }
    this.stack.length = k;
  }

  // The nearest open element of one of `tags`, not looking past any of `stop`; -1 when none.
  private open(tags: string[], stop: string[] = []) {
    for (let s = this.stack.length - 1; s > 0; s--) {
      if (tags.includes(this.stack[s].tag)) return s;
      if (stop.includes(this.stack[s].tag)) return -1;
    }
    return -1;
  }

  private flushText(to: number) {
    if (to > this.textStart) this.top().children.push({ kind: 'text', start: this.textStart, end: to });
  }

  read(): El {
    const { text } = this;
    const n = text.length;
    let i = 0;
    while (i < n) {
      const lt = text.indexOf('<', i);
      if (lt < 0) break;
      const c = text[lt + 1] ?? '';
      if (text.startsWith('<!--', lt)) i = this.skip(lt, text.indexOf('-->', lt + 4), 3);
      else if (c === '!' || c === '?') i = this.skip(lt, text.indexOf('>', lt), 1);
      else if (c === '/' && /[a-z]/i.test(text[lt + 2] ?? '')) i = this.closeTag(lt);
      else if (/[a-z]/i.test(c)) i = this.openTag(lt);
      else i = lt + 1;
    }
    this.textStart = Math.min(this.textStart, n);
    this.flushText(n);
    for (let s = this.stack.length - 1; s > 0; s--) { this.stack[s].closeStart = n; this.stack[s].end = n; }
    return this.root;
  }

  // A comment, declaration or processing instruction: left out.
  private skip(lt: number, found: number, len: number) {
    this.flushText(lt);
    this.textStart = found < 0 ? this.text.length : found + len;
    return this.textStart;
  }

  private closeTag(lt: number) {
    this.flushText(lt);
    const m = /^<\/([a-z][^\s/>]*)/i.exec(this.text.slice(lt, lt + 64))!;
    const e = this.text.indexOf('>', lt);
    const end = e < 0 ? this.text.length : e + 1;
    const k = this.open([m[1].toLowerCase()]);
    if (k > 0) this.closeAt(k, lt, end);
    this.textStart = end;
    return end;
  }

  // The ends a start tag implies, and the tbody a row directly in a table opens.
  private implied(tag: string, lt: number) {
    const close = (k: number) => { if (k > 0) this.closeAt(k, lt, lt); };
    if (BLOCK.has(tag)) close(this.open(['p'], ['button', 'table', 'td', 'th']));
    if (tag === 'li') close(this.open(['li'], ['ul', 'ol']));
    if (tag === 'dt' || tag === 'dd') close(this.open(['dt', 'dd'], ['dl']));
    if (tag === 'option' && (this.top().tag === 'option' || this.top().tag === 'optgroup')) close(this.stack.length - 1);
    if (tag === 'tr') close(this.open(['tr'], ['table']));
    if (tag === 'td' || tag === 'th' || tag === 'tr') close(this.open(['td', 'th'], ['table', 'tr']));
    if (tag === 'tr' && this.top().tag === 'table') {
      const body = newEl('tbody', lt, this.top());
      body.implied = true;
      this.top().children.push(body);
      this.stack.push(body);
    }
  }

  private openTag(lt: number) {
    const { text } = this;
    this.flushText(lt);
    const m = /^<([a-z][^\s/>]*)/i.exec(text.slice(lt, lt + 128))!;
    const tag = m[1].toLowerCase();
    this.implied(tag, lt);
    const el = newEl(tag, lt, this.top());
    el.nameEnd = lt + 1 + m[1].length;
    const r = readAttrs(text, el.nameEnd, el.attrs);
    el.openEnd = r.end;
    this.top().children.push(el);
    const foreign = tag === 'svg' || tag === 'math' || this.stack.some((s) => s.tag === 'svg' || s.tag === 'math');
    if (VOID.has(tag) || (r.selfClose && foreign)) {
      el.closeStart = el.end = r.end;
    } else if (RAW.has(tag)) {
      const close = text.toLowerCase().indexOf(`</${tag}`, r.end);
      const stop = close < 0 ? text.length : close;
      if (stop > r.end) el.children.push({ kind: 'text', start: r.end, end: stop });
      const e = close < 0 ? -1 : text.indexOf('>', close);
      el.closeStart = stop;
      el.end = e < 0 ? text.length : e + 1;
    } else {
      this.stack.push(el);
      this.textStart = r.end;
      return r.end;
    }
    this.textStart = el.end;
    return el.end;
  }
}

/** The page text as a tree under a root spanning it. */
export function parsePage(text: string): El {
  return new PageReader(text).read();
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

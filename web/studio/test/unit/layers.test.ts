// The editor's source in three layers: lib/ (the studio calls, preferences, words and shared widgets)
// under editor/ (a project's editor) under app/ (the router, the library and the settings, which hand
// the editor its dialogs). An import may only point down or sideways: editor/ never reaches into app/,
// so the two never import each other both ways. Within them no file reaches itself again through its
// imports, types included (who depends on whom reads one way), and a .tsx file exports components and
// hooks only (and the odd function that gives elements): a .ts file takes types from one, never a
// value.
import { readdirSync, readFileSync } from 'node:fs';
import { dirname, join, relative, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';

const src = resolve(dirname(fileURLToPath(import.meta.url)), '../../src');
const LAYERS = ['lib', 'editor', 'app'];

function sources(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((e: { name: string; isDirectory(): boolean }) => {
    const path = join(dir, e.name);
    if (e.isDirectory()) return sources(path);
    return /\.(ts|tsx|mjs|js)$/.test(e.name) ? [path] : [];
  });
}

type Import = { to: string; spec: string; typeOnly: boolean };

/** Whether the import or re-export statement that ends at `at` (just before its `from`) brings types
 *  only: `import type …`, `export type …`, or braces whose every name is marked `type`. */
function typeOnlyAt(text: string, at: number): boolean {
  const head = text.slice(0, at);
  const starts = [...head.matchAll(/^[ \t]*(?:import|export)\b/gm)];
  const start = starts.at(-1);
  if (!start) return false;
  const clause = head.slice(start.index + start[0].length).trim();
  if (/[;'"]/.test(clause)) return false;
  if (/^type\s/.test(clause)) return true;
  const names = clause.match(/^\{([^}]*)\}$/);
  return names !== null && names[1].split(',').map((n) => n.trim()).filter(Boolean).every((n) => n.startsWith('type '));
}

/** Every relative import of the file (static, re-exports, side effects and dynamic ones) as the
 *  layer folder it lands in, with the text that named it and whether it brings types only. */
function importsOf(file: string): Import[] {
  const text = readFileSync(file, 'utf8');
  const found = /(?:\bfrom\s*|\bimport\s*\(\s*|^\s*import\s*)['"]([^'"]+)['"]/gm;
  return [...text.matchAll(found)].filter((m) => m[1].startsWith('.')).map((m) => ({
    spec: m[1],
    to: relative(src, resolve(dirname(file), m[1])).split(/[\\/]/)[0],
    typeOnly: /^from/.test(m[0]) && typeOnlyAt(text, m.index),
  }));
}

const layerOf = (file: string) => relative(src, file).split(/[\\/]/)[0];

describe('the source layers', () => {
  const edges = sources(src).flatMap((file) => importsOf(file).map((i) => ({ from: layerOf(file), file: relative(src, file), ...i })));

  it('see the imports they judge', () => {
    // The router opens the editor and the editor uses the shared layer: without these the scan reads nothing.
    expect(edges.some((e) => e.file === join('app', 'AppRouter.tsx') && e.to === 'editor')).toBe(true);
    expect(edges.some((e) => e.from === 'editor' && e.to === 'lib')).toBe(true);
    expect(edges.some((e) => e.from === 'lib' && e.to === 'lib')).toBe(true);
  });

  it('import only their own layer or one below it', () => {
    const upward = edges.filter((e) => LAYERS.includes(e.from) && LAYERS.includes(e.to) && LAYERS.indexOf(e.to) > LAYERS.indexOf(e.from));
    expect(upward.map((e) => `${e.file} imports ${e.spec}`)).toEqual([]);
  });
});

const FILE_ENDINGS = ['', '.ts', '.tsx', '.mjs', '.js', '/index.ts', '/index.tsx'];

/** The source file an import names, null for anything else (a style sheet, a file outside src/). */
function targetOf(files: Set<string>, file: string, spec: string): string | null {
  const base = resolve(dirname(file), spec);
  const hit = FILE_ENDINGS.map((e) => base + e).find((p) => files.has(p));
  return hit ?? null;
}

/** The strongly connected groups of the graph with more than one file, or a file importing itself:
 *  each an import cycle, its files sorted. */
function cyclesOf(graph: Map<string, string[]>): string[][] {
  const index = new Map<string, number>();
  const low = new Map<string, number>();
  const stack: string[] = [];
  const onStack = new Set<string>();
  const out: string[][] = [];
  let next = 0;
  const visit = (v: string) => {
    index.set(v, next);
    low.set(v, next++);
    stack.push(v);
    onStack.add(v);
    for (const w of graph.get(v) ?? []) {
      if (!index.has(w)) {
        visit(w);
        low.set(v, Math.min(low.get(v)!, low.get(w)!));
      } else if (onStack.has(w)) low.set(v, Math.min(low.get(v)!, index.get(w)!));
    }
    if (low.get(v) !== index.get(v)) return;
    const group: string[] = [];
    for (let w = ''; w !== v;) {
      w = stack.pop()!;
      onStack.delete(w);
      group.push(w);
    }
    if (group.length > 1 || (graph.get(v) ?? []).includes(v)) out.push(group.sort());
  };
  for (const v of graph.keys()) if (!index.has(v)) visit(v);
  return out;
}

describe('the import graph', () => {
  const files = new Set(sources(src));
  const edges = [...files].flatMap((file) => importsOf(file).map((i) => ({ file, target: targetOf(files, file, i.spec), ...i })))
    .filter((e): e is typeof e & { target: string } => e.target !== null);
  const name = (file: string) => relative(src, file).split(/[\\/]/).join('/');

  it('sees the imports it judges', () => {
    // Without these the checks below would pass on a scan that read nothing.
    expect(edges.some((e) => e.typeOnly && e.target.endsWith('.tsx'))).toBe(true);
    expect(edges.some((e) => !e.typeOnly && e.target.endsWith('.tsx'))).toBe(true);
    expect(cyclesOf(new Map([['a', ['b']], ['b', ['c', 'a']], ['c', []], ['d', ['d']]]))).toEqual([['a', 'b'], ['d']]);
  });

  it('has no cycle: no file reaches itself again through its imports', () => {
    const graph = new Map<string, string[]>([...files].map((f) => [f, []]));
    for (const e of edges) graph.get(e.file)!.push(e.target);
    expect(cyclesOf(graph).map((group) => group.map(name).join(' ↔ '))).toEqual([]);
  });

  it('exports from a .tsx file only components, hooks, functions that give elements, and types', () => {
    const value = /^export\s+(?:default\s+)?(?:async\s+)?(function\*?|const|let|var|class|enum)\s+(\w+)/gm;
    const reexport = /^export\s*\{([^}]*)\}/gm;
    const drawn = (name: string) => /^[A-Z](?![A-Z0-9_]*$)/.test(name) || /^use[A-Z]/.test(name);
    // A function's signature runs to the first line that opens its body.
    const givesElements = (text: string, at: number) =>
      /\)\s*:\s*(?:ReactElement|ReactNode|JSX\.Element)(?:\[\])?\s*\{$/m.test(text.slice(at).split(/\{\n/)[0] + '{');
    const wrong = [...files].filter((f) => f.endsWith('.tsx')).flatMap((file) => {
      const text = readFileSync(file, 'utf8');
      const values = [...text.matchAll(value)]
        .filter((m) => !drawn(m[2]) && !(m[1].startsWith('function') && givesElements(text, m.index)))
        .map((m) => m[2]);
      const again = [...text.matchAll(reexport)].flatMap((m) => m[1].split(',').map((n) => n.trim()).filter((n) => n && !n.startsWith('type ')))
        .map((n) => n.split(/\s+as\s+/).pop()!).filter((n) => !drawn(n));
      return [...values, ...again].map((n) => `${name(file)} exports ${n}`);
    });
    expect(wrong).toEqual([]);
  });

  it('takes no value from a .tsx file into a .ts file: pure code lives in .ts files', () => {
    const wrong = edges.filter((e) => /\.ts$/.test(e.file) && e.target.endsWith('.tsx') && !e.typeOnly);
    expect(wrong.map((e) => `${name(e.file)} imports ${e.spec}`)).toEqual([]);
  });
});

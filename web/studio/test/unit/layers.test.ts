// The editor's source in three layers: lib/ (the studio calls, preferences, words and shared widgets)
// under editor/ (a project's editor) under app/ (the router, the library and the settings, which hand
// the editor its dialogs). An import may only point down or sideways: editor/ never reaches into app/,
// so the two never import each other both ways.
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

/** Every relative import of the file (static, re-exports, side effects and dynamic ones) as the
 *  layer folder it lands in, with the text that named it. */
function importsOf(file: string): { to: string; spec: string }[] {
  const text = readFileSync(file, 'utf8');
  const found = /(?:\bfrom\s*|\bimport\s*\(\s*|^\s*import\s*)['"]([^'"]+)['"]/gm;
  return [...text.matchAll(found)].map((m) => m[1]).filter((spec) => spec.startsWith('.')).map((spec) => ({
    spec, to: relative(src, resolve(dirname(file), spec)).split(/[\\/]/)[0],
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

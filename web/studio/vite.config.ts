// Builds the editor into the folder the engine embeds (FW_EDITOR_DIST, else dist/), and runs its
// unit tests and benchmarks. The film document module is web/shared/'s, which the engine's film
// runtime serves too.
import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vite';

const filmDoc = fileURLToPath(new URL('../shared/film-doc.mjs', import.meta.url));
// The subtitle looks and drawing of the film runtime, so the preview draws what an export burns in.
const filmSubtitle = fileURLToPath(new URL('../../server/jsassets/js/film-subtitle.mjs', import.meta.url));

export default defineConfig({
  base: '/',
  resolve: { alias: { '@film-doc': filmDoc, '@film-subtitle': filmSubtitle } },
  oxc: { jsx: { runtime: 'automatic' } },
  build: {
    outDir: process.env.FW_EDITOR_DIST || 'dist',
    emptyOutDir: true,
    assetsDir: 'assets',
    sourcemap: false,
    chunkSizeWarningLimit: 2000,
    rolldownOptions: {
      // lucide-react marks its modules "use client" for server rendering, which a page bundle has none of.
      onwarn(warning, warn) {
        if (warning.code === 'MODULE_LEVEL_DIRECTIVE') return;
        warn(warning);
      },
    },
  },
  server: { fs: { allow: ['..'] } },
  test: {
    include: ['test/unit/**/*.test.ts'],
    benchmark: { include: ['test/unit/**/*.bench.ts'] },
    environment: 'node',
    // The suite runs beside Chromium tests on shared machines: a case that is quick when alone may
    // wait seconds for a core, which is no fault of its own.
    testTimeout: 30000,
    hookTimeout: 60000,
  },
});

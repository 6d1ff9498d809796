// The preview's modules as one script for the browser tests' own page on the editor origin.
import { createElement } from 'react';
import { createRoot } from 'react-dom/client';
import { PreviewFrames } from '../../src/editor/preview/frames';
import { Preview, type PreviewProps } from '../../src/editor/preview/Preview';
import { SoundEngine } from '../../src/editor/preview/sound';

/** Mounts the preview component in an element. */
function renderPreview(el: HTMLElement, props: PreviewProps) {
  createRoot(el).render(createElement(Preview, props));
}

/** The engine's level over both channels in dBFS, or null when it gives no samples. */
function levelOf(engine: SoundEngine): number | null {
  const l = engine.levels();
  if (!l) return null;
  let sum = 0;
  for (const ch of [l.left, l.right]) for (const v of ch) sum += v * v;
  return 10 * Math.log10(sum / (l.left.length * 2) || 1e-12);
}

Object.assign(window, { fw: { PreviewFrames, SoundEngine, renderPreview, levelOf } });

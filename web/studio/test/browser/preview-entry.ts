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

Object.assign(window, { fw: { PreviewFrames, SoundEngine, renderPreview } });

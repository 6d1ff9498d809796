// The preview's modules as one script for the browser tests' own page on the editor origin.
import { PreviewFrames } from '../../src/editor/preview/frames';
import { SoundEngine } from '../../src/editor/preview/sound';

Object.assign(window, { fw: { PreviewFrames, SoundEngine } });

// One sound engine for the lifetime of a screen, driving that screen's preview: every new play line
// goes to the preview's `play`, every still moment (a pause, a seek while paused) to its `seek`, and
// every pointer or key press wakes the engine (browsers start sound only after a gesture).
//
//   const preview = useRef<PreviewHandle | null>(null);
//   const engine = useSoundEngine(preview);
//   <Preview ref={preview} time={() => engine.time} ... />

import { useEffect, useState, type RefObject } from 'react';
import { SoundEngine } from './sound';
import type { PreviewHandle } from './Preview';

export function useSoundEngine(preview: RefObject<PreviewHandle | null>): SoundEngine {
  const [engine] = useState(() => new SoundEngine());
  useEffect(() => {
    engine.onAnchor = (line) => preview.current?.play(line);
    engine.onStill = (t) => preview.current?.seek(t);
    const wake = () => engine.wake();
    window.addEventListener('pointerdown', wake, true);
    window.addEventListener('keydown', wake, true);
    return () => {
      window.removeEventListener('pointerdown', wake, true);
      window.removeEventListener('keydown', wake, true);
      engine.onAnchor = null;
      engine.onStill = null;
    };
  }, [engine, preview]);
  useEffect(() => () => engine.close(), [engine]);
  return engine;
}

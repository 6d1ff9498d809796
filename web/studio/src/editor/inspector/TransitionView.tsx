// The inspector's view of a transition picked on the timeline: its kind, its length in seconds
// (at least one frame, committed as whole milliseconds) and its removal, both through the
// timeline's own transition rules, so film.html follows and undo takes them back.
//
//   <TransitionView transition={page.transition} fps={30} />

import { useWords } from '../../lib/prefs';
import type { PickedTransition } from '../page/contracts';
import { timecode } from '../timeline/scale';
import { NumberField } from './NumberField';
import { Section } from './Section';
import { sentKey } from '../../lib/words';

/** The length in whole milliseconds that typed seconds give, or null when it does not change. */
function transitionLengthMs(seconds: number, was: number, fps: number): number | null {
  const ms = Math.max(Math.ceil(1000 / fps), Math.round(seconds * 1000));
  return ms === was ? null : ms;
}

export function TransitionView({ transition, fps }: { transition: PickedTransition; fps: number }) {
  const t = useWords();
  const seconds = transition.lengthMs / 1000;
  return (
    <div className="insp-view" data-view="transition" data-transition={transition.key}>
      <header className="insp-head">
        <strong>{t(sentKey(`inspector.transitionKind.${transition.kind}`))}</strong>
        <span className="muted">{t('inspector.transition')} · {timecode(transition.lengthMs, fps)}</span>
      </header>
      <Section id="transition" title={t('inspector.transition')}>
        <div className="insp-grid">
          <NumberField label={t('inspector.transitionLength')} name="transition-length" value={seconds} unit="s" step={1 / fps}
            spec={{ time: { fps }, min: 1 / fps, unit: 's' }}
            onCommit={(f) => {
              const ms = transitionLengthMs(f(seconds), transition.lengthMs, fps);
              if (ms !== null) transition.resize(ms);
            }} />
        </div>
        <button type="button" name="transition-remove" onClick={() => transition.remove()}>{t('timeline.removeTransition')}</button>
      </Section>
    </div>
  );
}

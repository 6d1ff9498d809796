// The making of subtitles for heard clips without a transcript. Transcription spends the person's
// credits, so the button first shows what it will take (the files, their length of sound and the
// credits left) and starts only when the person agrees.
import { useEffect, useState } from 'react';
import { useWords } from '../../lib/prefs';
import { format } from '../../lib/words';
import { problemText, type FilmCaptions, type MakeCost } from './captions';

const lengthText = (sec: number) => {
  const s = Math.max(0, Math.round(sec));
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
};

// Worked out at each showing: a file's length may be measured only after the question opened.
const lengthIn = (files: string[], lengthOf: (src: string) => number | undefined) =>
  files.reduce((sum, f) => sum + (lengthOf(f) ?? 0), 0) / 1000;

export function MakeSubtitles({ captions, lengthOf, openSettings }: {
  captions: FilmCaptions; lengthOf: (src: string) => number | undefined;
  /** Opens the settings on a section: the way to sign in when that is what is missing. */
  openSettings?: (section: string) => void;
}) {
  const t = useWords();
  const [asking, setAsking] = useState<MakeCost | null>(null);
  const n = captions.untranscribed.length;
  // Asked for from the timeline's subtitle button: the question opens at once.
  useEffect(() => {
    if (!captions.wanted) return;
    captions.wanted = false;
    if (!captions.making) void captions.cost().then(setAsking);
  }, [captions, captions.wanted]);
  if (n === 0 && !captions.problem) return null;
  if (asking) {
    return (
      <div className="make-subtitles-ask" role="alertdialog" aria-label={t('captions.start')} data-make-ask="">
        <p>{format(t('captions.cost'), { n: asking.files.length, length: lengthText(lengthIn(asking.files, lengthOf)) })}
          {asking.credits !== null ? ` ${format(t('captions.credits'), { credits: asking.credits })}` : ''}</p>
        <div className="row">
          <button type="button" className="primary" onClick={() => { setAsking(null); void captions.make(); }}>{t('captions.start')}</button>
          <button type="button" onClick={() => setAsking(null)}>{t('captions.cancel')}</button>
        </div>
      </div>
    );
  }
  const problem = captions.problem;
  // Nothing to sign in to: the plain statement, no button that could only fail again.
  if (problem?.noService) return <p className="make-subtitles-note" data-make-subtitles="no-service">{t('captions.noService')}</p>;
  const label = captions.making ? t('captions.making')
    : problem ? (problem.connect ? t('captions.signIn') : format(t('captions.failed'), { error: problemText(problem, t) }))
      : n === 1 ? t('captions.makeOne') : format(t('captions.makeMany'), { n });
  const signIn = Boolean(problem?.connect && openSettings);
  return (
    <button type="button" className="make-subtitles" data-make-subtitles={signIn ? 'sign-in' : ''} disabled={captions.making || (n === 0 && !signIn)}
      onClick={async () => {
        if (signIn) { captions.problem = null; openSettings!('providers'); return; }
        setAsking(await captions.cost());
      }}>{label}</button>
  );
}

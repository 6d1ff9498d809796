// The subtitles' language in the subtitles panel: as spoken, or one of the subtitle languages, shown
// alone or under the spoken line (bilingual). Translate has the account translate the film's
// transcripts into the chosen language (a cloud call, so the button says it is busy) and then shows it.
import { useState } from 'react';
import { FILM_SUBTITLE_LANGUAGES, parseFilmSubtitleStyle } from '@film-subtitle';
import { useWords } from '../../lib/prefs';
import { format } from '../../lib/words';
import { problemText, type FilmCaptions } from './captions';

export function SubtitleTranslate({ captions, onProblem }: { captions: FilmCaptions; onProblem: (text: string) => void }) {
  const t = useWords();
  const style = parseFilmSubtitleStyle(captions.style ?? {});
  const [picked, setPicked] = useState<string>(style.language ?? 'en');
  const shown = style.language ?? '';
  const fail = (e: unknown) => onProblem(e instanceof Error ? e.message : String(e));
  const problem = captions.translateProblem;
  return (
    <div className="subtitle-translate">
      <label className="subtitle-look">
        {t('captions.shown')}
        <select value={shown} aria-label={t('captions.shown')}
          onChange={(e) => captions.showLanguage(e.target.value || null, style.bilingual).catch(fail)}>
          <option value="">{t('captions.asSpoken')}</option>
          {FILM_SUBTITLE_LANGUAGES.map(({ code, own }) => <option key={code} value={code}>{own}</option>)}
        </select>
      </label>
      <label className="subtitle-look">
        <input type="checkbox" checked={style.bilingual} disabled={!style.language}
          onChange={(e) => captions.showLanguage(style.language, e.target.checked).catch(fail)} />
        {t('captions.bilingual')}
      </label>
      <div className="subtitle-undo">
        <select value={picked} aria-label={t('captions.translateInto')} onChange={(e) => setPicked(e.target.value)}>
          {FILM_SUBTITLE_LANGUAGES.map(({ code, own }) => <option key={code} value={code}>{own}</option>)}
        </select>
        <button type="button" data-subtitle-translate="" disabled={captions.translating}
          onClick={() => void captions.translate(picked, style.bilingual)}>
          {captions.translating ? t('captions.translating') : t('captions.translate')}
        </button>
      </div>
      {problem ? <p className="muted" role="status" data-translate-problem="">{problem.connect ? t('captions.translateSignIn')
        : problem.noService ? t('captions.translateNoService')
          : format(t(problem.some ? 'captions.translateFailed' : 'captions.translateFailedAll'), { error: problemText(problem, t) })}</p> : null}
    </div>
  );
}

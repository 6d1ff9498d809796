// The subtitle style's look in the subtitles panel: one of the five ready-made looks, written to the
// project's style file and remembered for the next new project.
import { FILM_SUBTITLE_LOOK_IDS, matchFilmSubtitleLook, parseFilmSubtitleStyle } from '@film-subtitle';
import { useWords } from '../../lib/prefs';
import type { FilmCaptions } from './captions';
import { sentKey } from '../../lib/words';

export function SubtitleLook({ captions, onProblem }: { captions: FilmCaptions; onProblem: (text: string) => void }) {
  const t = useWords();
  const current = matchFilmSubtitleLook(parseFilmSubtitleStyle(captions.style ?? {})) ?? '';
  return (
    <label className="subtitle-look">
      {t('captions.look')}
      <select value={current} aria-label={t('captions.look')}
        onChange={(e) => captions.setLook(e.target.value).catch((err) => onProblem(err instanceof Error ? err.message : String(err)))}>
        {current === '' ? <option value="">{t('captions.ownLook')}</option> : null}
        {FILM_SUBTITLE_LOOK_IDS.map((id) => <option key={id} value={id}>{t(sentKey(`captions.looks.${id}`))}</option>)}
      </select>
    </label>
  );
}

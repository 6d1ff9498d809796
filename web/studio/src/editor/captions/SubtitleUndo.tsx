// Undo and redo of the subtitle writes made in the subtitles panel: each puts the media file's
// transcript files back as they were on one side of a write, and is refused (with the studio's
// reason) when those files were changed elsewhere since.
import { useWords } from '../../lib/prefs';
import type { FilmCaptions } from './captions';

export function SubtitleUndo({ captions, onProblem }: { captions: FilmCaptions; onProblem: (text: string) => void }) {
  const t = useWords();
  const run = (step: () => Promise<void>) => step().catch((e) => onProblem(e instanceof Error ? e.message : String(e)));
  return (
    <div className="subtitle-undo">
      <button type="button" data-subtitle-undo="" disabled={captions.undos.length === 0} onClick={() => void run(() => captions.undo())}>
        {t('captions.undo')}
      </button>
      <button type="button" data-subtitle-redo="" disabled={captions.redos.length === 0} onClick={() => void run(() => captions.redo())}>
        {t('captions.redo')}
      </button>
    </div>
  );
}

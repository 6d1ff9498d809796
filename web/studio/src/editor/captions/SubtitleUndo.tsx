// Undo and redo of the subtitle edits (the panel's and the subtitle row's), while the project's
// history has one next: a file's write puts its transcript files back as they were on one side of
// it, refused (with the studio's reason) when those files were changed elsewhere since; a look
// puts the style back.
import { useWords } from '../../lib/prefs';
import type { FilmCaptions } from './captions';

export function SubtitleUndo({ captions, onProblem }: { captions: FilmCaptions; onProblem: (text: string) => void }) {
  const t = useWords();
  const run = (step: () => Promise<void>) => step().catch((e) => onProblem(e instanceof Error ? e.message : String(e)));
  return (
    <div className="subtitle-undo">
      <button type="button" data-subtitle-undo="" disabled={!captions.can('undo')} onClick={() => void run(() => captions.undo())}>
        {t('captions.undo')}
      </button>
      <button type="button" data-subtitle-redo="" disabled={!captions.can('redo')} onClick={() => void run(() => captions.redo())}>
        {t('captions.redo')}
      </button>
    </div>
  );
}

// Subtitles made by hand in the subtitles panel: a subtitle file (SRT or WebVTT) brought in for one
// of the film's heard files, its lines in place of that file's subtitles, and a line added at the
// playhead. Each is a write of the heard file's subtitles that Undo takes back.
import { useRef, useState } from 'react';
import { useWords } from '../../lib/prefs';
import { format } from '../../lib/words';
import type { FilmCaptions } from './captions';

const nameOf = (path: string) => path.slice(path.lastIndexOf('/') + 1);

export function SubtitleFiles({ captions, playheadAt, onProblem }: {
  captions: FilmCaptions;
  /** The heard file under the playhead: its path, the moment of it and the end of its clip (file ms). */
  playheadAt: () => { src: string; ms: number; endMs: number } | null;
  onProblem: (text: string) => void;
}) {
  const t = useWords();
  const heard = captions.heard;
  const [picked, setPicked] = useState('');
  const [adding, setAddingState] = useState<string | null>(null);
  const open = useRef<string | null>(null);
  const setAdding = (text: string | null) => { open.current = text; setAddingState(text); };
  const input = useRef<HTMLInputElement>(null);
  if (heard.length === 0) return null;
  const src = heard.includes(picked) ? picked : heard[0];
  const fail = (e: unknown) => onProblem(e instanceof Error ? e.message : String(e));
  const bringIn = async (file: File) => {
    if (!(await captions.bringIn(src, await file.text()))) onProblem(format(t('captions.nothingIn'), { name: file.name }));
  };
  const add = async (text: string) => {
    const at = playheadAt();
    if (!at || !(await captions.addLine(at.src, at.ms, at.endMs, text))) onProblem(t('captions.noRoom'));
  };
  // The field's blur as it goes away after Enter must not add the line a second time.
  const done = (save: boolean) => {
    const text = open.current;
    open.current = null;
    setAdding(null);
    if (save && text !== null && text.trim() !== '') add(text).catch(fail);
  };
  return (
    <div className="subtitle-files">
      {heard.length > 1 ? (
        <label className="subtitle-field">
          <span>{t('captions.bringInFor')}</span>
          <select value={src} aria-label={t('captions.bringInFor')} onChange={(e) => setPicked(e.target.value)}>
            {heard.map((f) => <option key={f} value={f} title={f}>{nameOf(f)}</option>)}
          </select>
        </label>
      ) : null}
      <div className="subtitle-undo">
        <button type="button" data-subtitle-bring-in="" title={format(t('captions.bringInHint'), { name: nameOf(src) })}
          onClick={() => input.current?.click()}>{t('captions.bringIn')}</button>
        <input ref={input} type="file" accept=".srt,.vtt,text/vtt,application/x-subrip" hidden aria-label={t('captions.bringIn')}
          onChange={(e) => {
            const file = e.target.files?.[0];
            e.target.value = '';
            if (file) bringIn(file).catch(fail);
          }} />
        <button type="button" data-subtitle-add="" onClick={() => setAdding('')}>{t('captions.addLine')}</button>
      </div>
      {adding !== null ? (
        <input className="subtitle-line-edit" autoFocus value={adding} aria-label={t('captions.newLine')} placeholder={t('captions.newLine')}
          onChange={(e) => setAdding(e.target.value)} onBlur={() => done(true)}
          onKeyDown={(e) => {
            e.stopPropagation();
            if (e.key === 'Enter') done(true);
            else if (e.key === 'Escape') done(false);
          }} />
      ) : null}
    </div>
  );
}

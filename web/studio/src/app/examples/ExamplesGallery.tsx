// The examples gallery: the example films the studio's examples index names, as cards with their
// poster, length and chapters. In its start mode a card's button hands the example's repository
// address and title to the caller, which fetches it into the library.
//
//   <ExamplesGallery mode="start" heading={t('launcher.community')} onStart={(url, title) => fetchIt(url, title)} />

import { useEffect, useState } from 'react';
import { Film, Play } from 'lucide-react';
import { apiCall } from '../../lib/api';
import { useWords } from '../../lib/prefs';

export type ExampleSegment = { title: string; from: number; to: number };
export type Example = {
  id: string;
  title: string;
  description: string;
  poster: string | null;
  video: string | null;
  duration: number | null;
  url: string;
  category: string | null;
  segments: ExampleSegment[];
};

type Props = {
  mode: 'start';
  heading: string;
  onStart: (url: string, title: string) => void;
  /** An example's id or address to bring into view and mark, once the list is there. */
  focus?: string;
};

/** Minutes and two-digit seconds of a length in seconds, rounded to whole seconds. */
function clockText(seconds: number): string {
  const s = Math.round(seconds);
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
}

export function ExamplesGallery(props: Props) {
  const t = useWords();
  const [examples, setExamples] = useState<Example[] | null>(null);
  const [failed, setFailed] = useState(false);
  const [attempt, setAttempt] = useState(0);

  useEffect(() => {
    let live = true;
    setFailed(false);
    apiCall<{ examples?: Example[] }>('examples')
      .then((r) => { if (live) setExamples(Array.isArray(r.examples) ? r.examples : []); })
      .catch(() => { if (live) setFailed(true); });
    return () => { live = false; };
  }, [attempt]);
  const focused = props.focus && examples ? examples.find((e) => e.id === props.focus || e.url === props.focus) : undefined;
  useEffect(() => {
    if (focused) document.querySelector(`.example-card[data-example="${CSS.escape(focused.id)}"]`)?.scrollIntoView({ block: 'nearest' });
  }, [focused]);

  return (
    <section className="examples-gallery" aria-label={props.heading}>
      <div className="library-title-row"><h2>{props.heading}</h2></div>
      {failed ? (
        <div className="library-failed" role="alert">{t('examples.loadFailed')} <button type="button" onClick={() => setAttempt((n) => n + 1)}>{t('projects.loadRetry')}</button></div>
      ) : examples === null ? (
        <div className="library-spinner" aria-busy="true" />
      ) : examples.length === 0 ? (
        <p className="muted library-empty">{t('examples.empty')}</p>
      ) : (
        <div className="examples-grid">
          {examples.map((e, i) => <ExampleCard key={`${e.id}-${i}`} example={e} focused={e === focused} onStart={() => props.onStart(e.url, e.title)} startWord={t('examples.start')} />)}
        </div>
      )}
    </section>
  );
}

function ExampleCard({ example: e, focused, onStart, startWord }: { example: Example; focused: boolean; onStart: () => void; startWord: string }) {
  const [broken, setBroken] = useState(false);
  return (
    <article className={`example-card${focused ? ' focused' : ''}`} data-example={e.id} aria-current={focused ? 'true' : undefined}>
      <div className="example-picture">
        {e.poster && !broken ? <img src={e.poster} alt="" loading="lazy" onError={() => setBroken(true)} /> : <Film size={28} aria-hidden="true" />}
        {e.duration !== null ? <span className="example-duration">{clockText(e.duration)}</span> : null}
      </div>
      <div className="example-text">
        <h3>{e.title}</h3>
        {e.category ? <span className="example-category">{e.category}</span> : null}
        {e.description ? <p className="muted">{e.description}</p> : null}
        {e.segments.length > 0 ? (
          <ol className="example-segments">
            {e.segments.map((s, i) => <li key={i}><span className="muted">{clockText(s.from)}</span> {s.title}</li>)}
          </ol>
        ) : null}
      </div>
      <button type="button" className="primary" onClick={onStart}><Play size={14} aria-hidden="true" /> {startWord}</button>
    </article>
  );
}

import { useEffect, useState } from 'react';
import { ArrowLeft } from 'lucide-react';
import { studioApi } from '../lib/api';
import { reportTitle, type StudioHost } from '../lib/host';
import { format } from '../lib/words';
import { useWords } from '../lib/prefs';
import { subscribeProject } from '../lib/sockets';

type Film = { stage?: { w?: number; h?: number }; tracks?: { clips?: unknown[] }[]; title?: string };

/** A project's editor: its film's tracks, following the project's events. */
export function ProjectEditor({ id, host, onHome, onGone }: {
  id: string; host: StudioHost | null; onHome: () => void; onGone: () => void;
}) {
  const t = useWords();
  const [film, setFilm] = useState<Film | null>(null);
  const [name, setName] = useState('');
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    let live = true;
    const load = () => studioApi.film(id).then((r) => {
      if (!live) return;
      setFilm((r.value ?? null) as Film | null);
      setName(String(r.project?.name ?? id));
      setError(r.doc ? null : t('project.broken'));
    }, (e) => live && setError(String(e?.message ?? e)));
    void load();
    const off = subscribeProject(id, (ev) => {
      if (ev.type === 'film') void load();
      if (ev.type === 'gone') onGone();
    });
    return () => { live = false; off(); };
  }, [id]);

  useEffect(() => { if (name) reportTitle(host, name); }, [host, name]);

  const tracks = film?.tracks ?? [];
  return (
    <main className="project-editor" data-project={id}>
      <header className="project-bar">
        <button type="button" onClick={onHome} title={t('project.back')} aria-label={t('project.back')}>
          <ArrowLeft size={16} aria-hidden="true" />
        </button>
        <h1>{name}</h1>
      </header>
      {error ? <p className="error" role="alert">{error}</p> : null}
      {!film && !error ? <p>{t('project.loading')}</p> : null}
      {film ? (
        <section className="tracks" aria-label={t('project.tracks')}>
          {tracks.map((tr, i) => (
            <div className="track" key={i}>
              #{i} · {format(t('project.clips'), { n: Array.isArray(tr.clips) ? tr.clips.length : 0 })}
            </div>
          ))}
        </section>
      ) : null}
    </main>
  );
}

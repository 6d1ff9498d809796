import { useEffect, useRef, useState, useSyncExternalStore } from 'react';
import { ArrowLeft, Redo2, Undo2 } from 'lucide-react';
import { studioApi } from '../lib/api';
import { reportTitle, type StudioHost } from '../lib/host';
import { format } from '../lib/words';
import { useWords } from '../lib/prefs';
import { subscribeProject } from '../lib/sockets';
import type { Film } from './filmops';
import { FilmEditStore } from './store';
import { Library } from '../app/library/Library';

/** A project's editor: its film's tracks through the edit store, following the project's events. */
export function ProjectEditor({ id, host, onOpenProject, onGone }: {
  id: string; host: StudioHost | null; onOpenProject: (id: string) => void; onGone: () => void;
}) {
  const [library, setLibrary] = useState(false);
  const t = useWords();
  const [store, setStore] = useState<FilmEditStore | null>(null);
  const [name, setName] = useState('');
  const [error, setError] = useState<string | null>(null);
  const tick = useRef(0);
  const version = useSyncExternalStore(
    (l) => (store ? store.onChange(() => { tick.current++; l(); }) : () => {}),
    () => tick.current,
  );

  useEffect(() => {
    let live = true;
    let made: FilmEditStore | null = null;
    studioApi.film(id).then((r) => {
      if (!live) return;
      setName(String(r.project?.name ?? id));
      const initial = r.doc && r.value ? { value: r.value as Film, rev: String(r.rev ?? '') } : null;
      made = new FilmEditStore(id, initial, () => { tick.current++; });
      setStore(made);
      if (!initial) setError(t('project.broken'));
    }, (e) => live && setError(String(e?.message ?? e)));
    const off = subscribeProject(id, (ev) => {
      if (ev.type === 'gone') onGone();
      if (ev.type === 'project' && ev.project && typeof ev.project === 'object') {
        setName(String((ev.project as { name?: string }).name ?? id));
      }
    });
    return () => { live = false; off(); made?.close(); };
  }, [id]);

  useEffect(() => { if (name) reportTitle(host, name); }, [host, name]);

  void version;
  const film = store?.film ?? null;
  const tracks: { clips?: unknown[] }[] = Array.isArray(film?.tracks) ? film!.tracks : [];
  const shown = store?.broken ?? store?.error ?? error;
  return (
    <main className="project-editor" data-project={id}>
      <header className="project-bar">
        <button type="button" onClick={() => setLibrary(true)} title={t('project.back')} aria-label={t('project.back')}>
          <ArrowLeft size={16} aria-hidden="true" />
        </button>
        <h1>{name}</h1>
        <button type="button" disabled={!store?.canUndo} onClick={() => void store?.undo()}
          title={t('history.undo')} aria-label={t('history.undo')}>
          <Undo2 size={16} aria-hidden="true" />
        </button>
        <button type="button" disabled={!store?.canRedo} onClick={() => void store?.redo()}
          title={t('history.redo')} aria-label={t('history.redo')}>
          <Redo2 size={16} aria-hidden="true" />
        </button>
      </header>
      {shown ? <p className="error" role="alert">{shown}</p> : null}
      {!film && !shown ? <p>{t('project.loading')}</p> : null}
      {film ? (
        <section className="tracks" aria-label={t('project.tracks')}>
          {tracks.map((tr, i) => (
            <div className="track" key={i}>
              #{i} · {format(t('project.clips'), { n: Array.isArray(tr.clips) ? tr.clips.length : 0 })}
            </div>
          ))}
        </section>
      ) : null}
      {library ? (
        <Library mode="dialog" currentId={id} host={host} onOpen={onOpenProject} onRemoved={onGone} onClose={() => setLibrary(false)} />
      ) : null}
    </main>
  );
}

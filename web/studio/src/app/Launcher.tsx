import { useEffect, useState } from 'react';
import { FolderOpen } from 'lucide-react';
import { studioApi } from '../lib/api';
import { useWords } from '../lib/prefs';

type Project = { id: string; name?: string; missing?: string };

/** The list of projects; opening one calls back with its id. */
export function Launcher({ onOpen }: { onOpen: (id: string) => void }) {
  const t = useWords();
  const [projects, setProjects] = useState<Project[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    studioApi.projects().then((p) => setProjects(p as Project[]), (e) => setError(String(e?.message ?? e)));
  }, []);
  return (
    <main className="launcher">
      <h1>{t('launcher.title')}</h1>
      {error ? <p className="error" role="alert">{error}</p> : null}
      {projects && projects.length === 0 ? <p>{t('launcher.empty')}</p> : null}
      <ul>
        {(projects ?? []).map((p) => (
          <li key={p.id}>
            <button type="button" disabled={Boolean(p.missing)} onClick={() => onOpen(p.id)}>
              <FolderOpen size={16} aria-hidden="true" /> {p.name || p.id}
              {p.missing ? <span className="muted"> · {t('launcher.missing')}</span> : null}
            </button>
          </li>
        ))}
      </ul>
    </main>
  );
}

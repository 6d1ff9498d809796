// A project's cover from the library: a picture chosen from the computer, or back to the automatic
// poster. Either way the entry takes the new cover time, and with it a new poster address.
//
//   const covers = useCovers(setProjects, showFlash);
//   covers.change(project);   // opens the file chooser
//   {covers.input}            // the hidden file chooser, rendered once

import { useRef, type Dispatch, type SetStateAction } from 'react';
import { apiCall } from '../../lib/api';
import { useWords } from '../../lib/prefs';
import { posterOf, type ProjectEntry } from './model';

const COVER_TYPES = 'image/png,image/jpeg,image/webp,image/gif';

export function useCovers(setProjects: Dispatch<SetStateAction<ProjectEntry[]>>, flash: (text: string) => void) {
  const t = useWords();
  const input = useRef<HTMLInputElement>(null);
  const target = useRef<ProjectEntry | null>(null);
  const take = (id: string, cover: number | null) =>
    setProjects((list) => list.map((p) => (p.id === id ? { ...p, cover, poster: posterOf({ ...p, cover }) } : p)));
  const send = async (file: File) => {
    const p = target.current;
    if (!p) return;
    try {
      const r = await apiCall<{ cover: number | null }>(`projects/${encodeURIComponent(p.id)}/cover`, {
        method: 'PUT', body: file, headers: { 'content-type': 'application/octet-stream' },
      });
      take(p.id, r.cover);
    } catch {
      flash(t('projects.coverFailed'));
    }
  };
  return {
    change(p: ProjectEntry) {
      target.current = p;
      input.current?.click();
    },
    async restore(p: ProjectEntry) {
      try {
        await apiCall(`projects/${encodeURIComponent(p.id)}/cover`, { method: 'DELETE' });
        take(p.id, null);
      } catch {
        flash(t('projects.coverFailed'));
      }
    },
    input: (
      <input ref={input} type="file" accept={COVER_TYPES} hidden data-cover-input=""
        onChange={(e) => {
          const file = e.target.files?.[0];
          e.target.value = '';
          if (file) void send(file);
        }} />
    ),
  };
}

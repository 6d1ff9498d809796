// The library's lists of projects and folders as the studio gives them: read on opening, again when
// the window comes back into view or another screen changed the library, and again once a poster
// has told a project's length; and the flash line that says what went wrong.
//
//   const lists = useLibraryLists();       // { projects, folders, state, load, ... }
//   const pictured = usePosterRelist(lists.load);
//   const [flash, showFlash] = useFlash();

import { useCallback, useEffect, useRef, useState } from 'react';
import { apiCall, withTimeLimit } from '../../lib/api';
import { WINDOW_EVENTS } from '../../lib/storage';
import { posterOf, type FolderEntry, type ProjectEntry } from './model';

/** The time a call to the studio may take before the library gives up on it. */
export const LIMIT_MS = 15000;

const RELIST_MS = 500;
const withPosters = (list: ProjectEntry[]) => list.map((p) => ({ ...p, poster: posterOf(p) }));

export type LibraryLists = ReturnType<typeof useLibraryLists>;

/** The loaded lists and the calls that change them. */
export function useLibraryLists() {
  const [projects, setProjects] = useState<ProjectEntry[]>([]);
  const [folders, setFolders] = useState<FolderEntry[]>([]);
  const [state, setState] = useState<'loading' | 'loaded' | 'failed'>('loading');
  const loading = useRef(false);
  const loadedOnce = useRef(false);
  const load = useCallback(async () => {
    if (loading.current) return;
    loading.current = true;
    try {
      const [p, f] = await Promise.all([
        withTimeLimit(apiCall<{ projects: ProjectEntry[] }>('projects'), LIMIT_MS),
        withTimeLimit(apiCall<{ folders: FolderEntry[] }>('projects/folders'), LIMIT_MS),
      ]);
      setProjects(withPosters(Array.isArray(p.projects) ? p.projects : []));
      setFolders(Array.isArray(f.folders) ? f.folders : []);
      loadedOnce.current = true;
      setState('loaded');
    } catch {
      if (!loadedOnce.current) setState('failed');
    } finally {
      loading.current = false;
    }
  }, []);
  useEffect(() => {
    void load();
    const again = () => { if (document.visibilityState === 'visible') void load(); };
    window.addEventListener('focus', again);
    document.addEventListener('visibilitychange', again);
    window.addEventListener(WINDOW_EVENTS.library, again);
    return () => {
      window.removeEventListener('focus', again);
      document.removeEventListener('visibilitychange', again);
      window.removeEventListener(WINDOW_EVENTS.library, again);
    };
  }, [load]);
  return { projects, setProjects, folders, setFolders, state, load };
}

/** What to call when a project's poster has come: the film's length is learnt by drawing its poster,
 *  so once a poster of a project without a known length has come, the lists are read again (once per
 *  project, a few together) to show it. */
export function usePosterRelist(load: () => Promise<void>) {
  const drawn = useRef(new Set<string>());
  const relist = useRef<ReturnType<typeof setTimeout>>(undefined);
  useEffect(() => () => clearTimeout(relist.current), []);
  return (p: ProjectEntry) => {
    if (p.missing || (typeof p.duration === 'number' && p.duration > 0) || drawn.current.has(p.id)) return;
    drawn.current.add(p.id);
    clearTimeout(relist.current);
    relist.current = setTimeout(() => void load(), RELIST_MS);
  };
}

/** A line of text shown for 4 s, and the call that shows one. */
export function useFlash(): [string | null, (text: string) => void] {
  const [text, setText] = useState<string | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout>>(undefined);
  const show = useCallback((t: string) => {
    setText(t);
    clearTimeout(timer.current);
    timer.current = setTimeout(() => setText(null), 4000);
  }, []);
  useEffect(() => () => clearTimeout(timer.current), []);
  return [text, show];
}

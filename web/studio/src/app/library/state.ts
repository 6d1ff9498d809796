// The library screen's own state: what it shows (section, folder, search, sort, cards or rows, the
// sidebar), what is selected or being renamed, which menu and dialog is open and what is opening; and
// the rules that keep it consistent as the lists change, with Escape's part in it.
//
//   const ui = useLibraryState(props, projects);
//   ui.setView((v) => ({ ...v, sort: 'title' }));

import { useEffect, useRef, useState } from 'react';
import type { Browsing, Busy, Confirm, Editing, LibraryProps, MoveTarget } from './context';
import type { ProjectEntry, View } from './model';

export type Fetching = { address?: string; title: string; start: boolean };

export function useLibraryState(props: LibraryProps, projects: ProjectEntry[]) {
  const [busy, setBusy] = useState<Busy>(null);
  const [view, setView] = useState<View>({ section: props.examples ? 'examples' : 'all', folder: null, search: '', sort: 'recent', missing: 'all' });
  // Asked again for the examples while open (another "show-examples"), the library goes back to them.
  const examplesAsked = props.examples;
  useEffect(() => {
    if (examplesAsked) setView((v) => ({ ...v, section: 'examples', folder: null, search: '' }));
  }, [examplesAsked]);
  const [layout, setLayout] = useState<'cards' | 'list'>('cards');
  const [sidebar, setSidebar] = useState(true);
  const [treeOpen, setTreeOpen] = useState(true);
  const [selected, setSelected] = useState<Set<string> | null>(null);
  const [editing, setEditing] = useState<Editing | null>(null);
  const [confirm, setConfirm] = useState<Confirm | null>(null);
  const [move, setMove] = useState<MoveTarget | null>(null);
  const [menu, setMenu] = useState<string | null>(null);
  const [browsing, setBrowsing] = useState<Browsing | null>(null);
  const [fetching, setFetching] = useState<Fetching | null>(null);
  const missingCount = projects.filter((p) => p.missing).length;

  // Selected projects that disappear leave the selection; when all are gone, selection mode ends.
  useEffect(() => {
    if (!selected) return;
    const ids = new Set(projects.map((p) => p.id));
    const kept = new Set([...selected].filter((id) => ids.has(id)));
    if (selected.size > 0 && kept.size === 0) setSelected(null);
    else if (kept.size !== selected.size) setSelected(kept);
  }, [projects, selected]);
  useEffect(() => { if (view.missing === 'missing' && missingCount === 0) setView((v) => ({ ...v, missing: 'all' })); }, [missingCount, view.missing]);
  useEffect(() => { setBusy(null); }, [props.currentId]);
  // Escape closes the dialog unless one of its own dialogs is open (they take Escape for themselves).
  const escape = useRef<() => void>(() => {});
  escape.current = () => { if (!confirm && !move && !browsing && !fetching) props.onClose?.(); };
  useEffect(() => {
    if (props.mode !== 'dialog') return undefined;
    const onKey = (e: KeyboardEvent) => { if (e.key === 'Escape') escape.current(); };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [props.mode]);
  // Escape also ends selection mode.
  useEffect(() => {
    if (!selected) return undefined;
    const onKey = (e: KeyboardEvent) => { if (e.key === 'Escape') setSelected(null); };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [selected]);

  const showFolder = (id: string | null) => setView((v) => ({ ...v, section: 'all', folder: id, search: '', missing: 'all' }));
  const toggle = (id: string) => setSelected((s) => {
    const next = new Set(s ?? []);
    if (next.has(id)) next.delete(id);
    else next.add(id);
    return next;
  });

  return {
    busy, setBusy, view, setView, layout, setLayout, sidebar, setSidebar, treeOpen, setTreeOpen, selected, setSelected, toggle,
    editing, setEditing, confirm, setConfirm, move, setMove, menu, setMenu, browsing, setBrowsing, fetching, setFetching,
    missingCount, showFolder,
  };
}

export type LibraryState = ReturnType<typeof useLibraryState>;

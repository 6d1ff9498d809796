// The pool's hooks: the Saved library's listing, the toolbar's fit for the pane's width, the marquee
// that selects what its band meets, and what shows over the list (menus, dialogs, the problem line).
//
//   const listed = useSavedListing(inSaved, tick, say);
//   const marquee = useMarquee(listBox, { root, picked, setPicked, done: (last) => ... });

import type React from 'react';
import { useEffect, useMemo, useRef, useState, type RefObject } from 'react';
import { apiCall } from '../../lib/api';
import { readListing, type Listing } from '../page/media';
import { edgeScroll, textWidth, toolbarFit } from './poolView';
import type { MenuAt, MenuItem } from '../../lib/ui/ContextMenu';
import { EDGE_PX, MARQUEE_MIN_PX, meets, rectOf, type Rect } from './poolSelect';
import type { Target } from './poolMenus';
import type { Confirm, PendingMove } from './poolWork';

/** The Saved library's listing while the Saved scope shows, read again when `tick` changes. */
export function useSavedListing(on: boolean, tick: number, say: (text: string, error?: boolean) => void): Listing | null {
  const [listing, setListing] = useState<Listing | null>(null);
  useEffect(() => {
    if (!on) return;
    let live = true;
    apiCall('saved/files').then((r) => { if (live) setListing({ ...readListing(r), folder: typeof r?.folder === 'string' ? r.folder : '' }); }, (e) => say(e instanceof Error ? e.message : String(e), true));
    return () => { live = false; };
  }, [on, tick]);
  return on ? listing : null;
}

/** The toolbar's fit for the pane's width, measured again once the fonts have loaded. */
export function useToolbarFit(width: number, upload: string, search: string, searching: boolean) {
  const [fonts, setFonts] = useState(0);
  useEffect(() => { void document.fonts?.ready.then(() => setFonts((n) => n + 1)); }, []);
  return useMemo(() => {
    const family = getComputedStyle(document.body).fontFamily || 'sans-serif';
    return toolbarFit(width, textWidth(upload, 500, family), textWidth(search, 400, family), searching);
  }, [width, upload, search, searching, fonts]);
}

/** A press on empty space of the list that moves 4 px draws a band; the items it meets become the
 *  selection (added to what was held with Ctrl, Cmd or Shift), and the list scrolls near its edges.
 *  `done` gets the selection when a band ends; `ended` tells the click that follows it apart. */
export function useMarquee(listBox: RefObject<HTMLDivElement | null>,
  o: { root: string; picked: string[]; setPicked: (p: string[]) => void; done: (last: string[]) => void }) {
  const [band, setBand] = useState<Rect | null>(null);
  const ended = useRef(false);
  const start = (e: React.PointerEvent) => {
    if (e.button !== 0 || e.target !== e.currentTarget) return;
    const box = listBox.current!;
    const r = box.getBoundingClientRect();
    if (e.clientX - r.left > box.clientWidth) return; // the scroll bar
    const from = { x: e.clientX, y: e.clientY + box.scrollTop };
    const held = e.ctrlKey || e.metaKey || e.shiftKey ? o.picked : [];
    let last: string[] = held;
    let active = false;
    const move = (ev: PointerEvent) => {
      const b = box.getBoundingClientRect();
      if (ev.clientY < b.top + EDGE_PX) box.scrollTop -= edgeScroll(b.top + EDGE_PX - ev.clientY);
      else if (ev.clientY > b.bottom - EDGE_PX) box.scrollTop += edgeScroll(ev.clientY - (b.bottom - EDGE_PX));
      const to = { x: ev.clientX, y: ev.clientY + box.scrollTop };
      if (!active && Math.hypot(to.x - from.x, to.y - from.y) < MARQUEE_MIN_PX) return;
      active = true;
      const drawn = rectOf(from, to);
      setBand({ x: drawn.x - b.left, y: drawn.y - b.top, w: drawn.w, h: drawn.h });
      const view = { ...drawn, y: drawn.y - box.scrollTop };
      const hit = [...box.querySelectorAll<HTMLElement>('[data-path], [data-folder]')]
        .filter((el) => meets(view, el.getBoundingClientRect()))
        .map((el) => el.dataset.path ?? `${o.root}/${el.dataset.folder}`);
      last = [...new Set([...held, ...hit])];
      o.setPicked(last);
    };
    const up = () => {
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', up);
      setBand(null);
      if (!active) return;
      ended.current = true;
      o.done(last);
    };
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', up);
  };
  return { band, start, ended };
}

/** What shows over the list: the open menu, the item being renamed, a new folder being named, the
 *  delete and move confirmations, the problem line, the work under way and the folder a drag is over. */
export function usePoolPanels() {
  const [menu, setMenu] = useState<(MenuAt & { items: MenuItem[] }) | null>(null);
  const [renaming, setRenaming] = useState<Target | null>(null);
  const [naming, setNaming] = useState(false);
  const [confirm, setConfirm] = useState<Confirm | null>(null);
  const [pendingMove, setPendingMove] = useState<PendingMove | null>(null);
  const [problem, setProblem] = useState<string | null>(null);
  const [busy, setBusy] = useState(0);
  const [dropAt, setDropAt] = useState<string | null>(null);
  return { menu, setMenu, renaming, setRenaming, naming, setNaming, confirm, setConfirm, pendingMove, setPendingMove, problem, setProblem, busy, setBusy, dropAt, setDropAt };
}

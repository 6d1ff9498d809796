// The layers pane: what the picture shows at the playhead, the top clip first and, inside each page
// clip, its layers as a tree in drawing order. It follows and drives the stage's selection, points
// layers out on the picture, hides, locks and deletes them, and restacks them by dragging. The tree
// comes from the film page (`tree`); the pane writes nothing itself: every change goes out through
// its handlers as overrides edits.
//
//   <LayersPane width={240} ask={ask} playheadMs={ms} playing={false} filmKey={rev} clipOf={clipOf}
//     selectedLayers={[{ clipId: 'a', loc: 'h1' }]} selectedClips={['a']} on={handlers} onClose={hide} />

import { useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { ChevronDown, ChevronRight, Eye, EyeOff, FileText, Film, Image, Lock, LockOpen, Square, Trash2, Type, X } from 'lucide-react';
import { useWords } from '../../lib/prefs';
import { LAYER_ICONS } from './icons';
import { format } from '../../lib/words';
import {
  DRAG_PX, LINE_PX, buildLines, dropPlace, layerKey, marks, openParents, shiftRange,
  type DropPlace, type LayerRef, type Line, type TreeClip, type TreeRow,
} from './lines';

/** How soon after opening, how often unanswered and how often while playing the tree is asked. */
const FIRST_MS = 60;
const RETRY_MS = 500;
const PLAYING_MS = 400;

export type LayerHandlers = {
  onSelectLayers: (list: LayerRef[], toggle: boolean) => void;
  onSelectClip: (clipId: string) => void;
  onPoint: (ref: LayerRef | null) => void;
  onToggle: (clipId: string, row: TreeRow, what: 'hidden' | 'locked') => void;
  onDelete: (clipId: string, row: TreeRow) => void;
  onRestack: (clipId: string, edits: { target: { at: string; n?: number }; style: Record<string, unknown> }[]) => void;
  onNotify: (text: string) => void;
  /** A right click on a line: the layer (no loc for a clip line) and the point on screen. */
  onMenu?: (ref: { clipId: string; loc?: string; row?: TreeRow }, at: { x: number; y: number }) => void;
};

type Props = {
  width: number;
  ask: ((op: string, args?: Record<string, unknown>) => Promise<unknown>) | null;
  playheadMs: number; playing: boolean;
  /** Changes whenever the film does, and whenever the pages it shows were read again. */
  filmKey: unknown;
  pagesKey: unknown;
  clipOf: (id: string) => { title: string; kind: string } | null;
  selectedLayers: LayerRef[]; selectedClips: string[];
  on: LayerHandlers;
  onClose: () => void;
};

/** The tree the film page answered, asked afresh when the playhead or the film moves, again every
 *  500 ms until it answers and every 400 ms while the film plays; a tree equal to the one shown is
 *  not taken. */
function useTree(ask: Props['ask'], playheadMs: number, playing: boolean, filmKey: unknown, pagesKey: unknown) {
  const [tree, setTree] = useState<TreeClip[] | null>(null);
  const shown = useRef('');
  const askRef = useRef(ask);
  askRef.current = ask;
  const [tick, setTick] = useState(0);
  useEffect(() => {
    let gone = false;
    let timer: ReturnType<typeof setTimeout> | undefined;
    // A page that reloads answers its new rows a moment later: a few more asks follow each change.
    let settling = 3;
    const again = (ms: number) => { timer = setTimeout(run, ms); };
    const run = async () => {
      const a = askRef.current;
      const got = a ? await a('tree').catch(() => null) : null;
      if (gone) return;
      if (!Array.isArray(got)) { again(RETRY_MS); return; }
      const text = JSON.stringify(got);
      if (text !== shown.current) {
        shown.current = text;
        setTree(got as TreeClip[]);
      }
      if (playing) again(PLAYING_MS);
      else if (settling-- > 0) again(RETRY_MS);
    };
    again(tick === 0 ? FIRST_MS : 0);
    return () => { gone = true; clearTimeout(timer); };
  }, [playheadMs, playing, filmKey, pagesKey, tick, ask === null]);
  return { tree, refresh: () => setTick((n) => n + 1) };
}

type Drag = { key: string; x0: number; y0: number; pointer: number; moving: boolean; place: DropPlace | null };

export function LayersPane({ width, ask, playheadMs, playing, filmKey, pagesKey, clipOf, selectedLayers, selectedClips, on, onClose }: Props) {
  const t = useWords();
  const { tree, refresh } = useTree(ask, playheadMs, playing, filmKey, `${pagesKey} ${selectedLayers.map((l) => l.clipId + l.loc).join()}`);
  const [toggled, setToggled] = useState<Set<string>>(() => new Set());
  const anchor = useRef<string | null>(null);
  const list = useRef<HTMLDivElement>(null);
  const lines = useMemo(() => buildLines(tree ?? [], toggled), [tree, toggled]);
  const marked = useMemo(() => marks(lines, selectedLayers, selectedClips), [lines, selectedLayers, selectedClips]);
  const selectedKey = selectedLayers.map((l) => layerKey(l.clipId, l.loc)).join('\n');

  // A newly selected layer's closed parents open, and its line scrolls into view.
  useEffect(() => {
    if (!tree || selectedLayers.length === 0) return;
    setToggled((s) => {
      const next = openParents(tree, s, selectedLayers);
      return next.size === s.size && [...next].every((k) => s.has(k)) ? s : next;
    });
  }, [selectedKey, tree]);
  useLayoutEffect(() => {
    const first = list.current?.querySelector('[data-mark="on"]');
    (first as HTMLElement | null)?.scrollIntoView?.({ block: 'nearest' });
  }, [selectedKey, lines.length]);
  useEffect(() => () => on.onPoint(null), []);

  const flip = (key: string) => setToggled((s) => {
    const next = new Set(s);
    if (next.has(key)) next.delete(key); else next.add(key);
    return next;
  });
  const refOf = (l: Line): LayerRef => ({ clipId: l.clip, loc: l.row!.loc });

  const click = (l: Line, e: React.MouseEvent) => {
    if (!l.row) { on.onSelectClip(l.clip); anchor.current = null; return; }
    const mod = e.ctrlKey || e.metaKey;
    if (e.shiftKey) {
      const chosen = new Set(selectedLayers.map((s) => layerKey(s.clipId, s.loc)));
      const from = anchor.current && chosen.has(anchor.current) ? anchor.current
        : selectedLayers.length ? layerKey(selectedLayers[selectedLayers.length - 1].clipId, selectedLayers[selectedLayers.length - 1].loc) : l.key;
      const range = shiftRange(lines, from, l.key).map(refOf);
      const keep = mod ? selectedLayers.filter((s) => !range.some((r) => r.clipId === s.clipId && r.loc === s.loc)) : [];
      on.onSelectLayers([...keep, ...range], false);
      return;
    }
    anchor.current = l.key;
    on.onSelectLayers([refOf(l)], mod);
  };

  const { drag, down, move, up } = useRestack(lines, list, ask, on, refresh, click);

  const clips = tree ?? [];
  const icon = (l: Line) => {
    if (!l.row) {
      const kind = clipOf(l.clip)?.kind ?? clips.find((c) => c.clip === l.clip)?.kind;
      return kind === 'page' || kind === 'mg' ? FileText : kind === 'video' ? Film : Image;
    }
    return LAYER_ICONS[l.row.kind] ?? Square;
  };

  return (
    <aside className="pane layers-pane" style={{ width }} aria-label={t('editor.layers')} data-pane="layers" onPointerLeave={() => on.onPoint(null)}>
      <header className="layers-head">
        <h2>{t('editor.layers')}</h2>
        <button type="button" className="icon" aria-label={t('layers.hide')} title={t('layers.hide')} onClick={onClose}><X size={14} aria-hidden="true" /></button>
      </header>
      {tree && clips.length === 0 ? <p className="muted layers-none">{t('layers.nothing')}</p> : null}
      <div className="layers-lines" ref={list} role="tree" aria-label={t('editor.layers')}
        onPointerMove={move} onPointerUp={(e) => void up(e)} onPointerCancel={(e) => void up(e, true)}>
        {lines.map((l) => (
          <LayerLine key={l.key} line={l} mark={marked.get(l.key)} Icon={icon(l)} title={clipOf(l.clip)?.title || l.clip} on={on}
            onFlip={() => flip(l.key)} onDown={(e) => down(l, e)} onClipClick={(e) => click(l, e)}
            onEnter={() => on.onPoint(l.row ? refOf(l) : null)}
            onMenu={on.onMenu ? (e) => {
              e.preventDefault();
              const r = l.row;
              if (r) on.onSelectLayers([refOf(l)], false); else on.onSelectClip(l.clip);
              on.onMenu!(r ? { clipId: l.clip, loc: r.loc, row: r } : { clipId: l.clip }, { x: e.clientX, y: e.clientY });
            } : undefined} />
        ))}
        {drag?.moving && drag.place ? (
          <div className="layers-drop" data-drop="" style={{ top: drag.place.y, left: 4 + 12 * drag.place.mover.depth }}>
            {drag.place.mover.key !== drag.key ? <span>{format(t('layers.movesAll'), { name: drag.place.mover.row?.label ?? '' })}</span> : null}
          </div>
        ) : null}
      </div>
    </aside>
  );
}

/** One line: a clip in bold or a layer with its tools (delete, lock, eye) shown on hover or when on. */
function LayerLine({ line: l, mark, Icon, title, on, onFlip, onDown, onClipClick, onEnter, onMenu }: {
  line: Line; mark: string | undefined; Icon: typeof Type; title: string; on: LayerHandlers;
  onFlip: () => void; onDown: (e: React.PointerEvent) => void; onClipClick: (e: React.MouseEvent) => void;
  onEnter: () => void; onMenu?: (e: React.MouseEvent) => void;
}) {
  const t = useWords();
  const r = l.row;
  const dim = r && (r.hidden || r.off);
  const tool = (label: string, active: boolean, act: () => void, icon: React.ReactNode) => (
    <button type="button" className={`icon${active ? ' active' : ''}`} aria-label={label} title={label}
      onClick={(e) => { e.stopPropagation(); act(); }}>{icon}</button>
  );
  return (
    <div className={`layers-line${mark ? ` mark-${mark}` : ''}${dim ? ' dim' : ''}${r ? '' : ' clip-line'}`}
      role="treeitem" aria-selected={mark === 'on'} aria-expanded={l.canOpen ? l.open : undefined} aria-level={l.depth + 1}
      data-line={l.key} data-mark={mark} data-hidden={r?.hidden ? '' : undefined} data-locked={r?.locked ? '' : undefined}
      title={r && r.off && !r.hidden ? t('layers.off') : undefined}
      style={{ height: LINE_PX, paddingLeft: 4 + 12 * l.depth }}
      onPointerDown={onDown} onClick={(e) => { if (!r) onClipClick(e); }} onPointerEnter={onEnter} onContextMenu={onMenu}>
      {l.canOpen ? (
        <button type="button" className="icon chevron" aria-label={t(l.open ? 'layers.collapse' : 'layers.expand')}
          onClick={(e) => { e.stopPropagation(); onFlip(); }}>
          {l.open ? <ChevronDown size={12} aria-hidden="true" /> : <ChevronRight size={12} aria-hidden="true" />}
        </button>
      ) : <span className="chevron-gap" />}
      <Icon size={13} aria-hidden="true" />
      <span className={`layers-label${r ? '' : ' strong'}`}>{r ? r.label : title}</span>
      {r ? (
        <span className="layers-tools">
          {!r.locked ? tool(t('layers.delete'), false, () => on.onDelete(l.clip, r), <Trash2 size={12} aria-hidden="true" />) : null}
          {tool(t(r.locked ? 'layers.unlock' : 'layers.lock'), r.locked, () => on.onToggle(l.clip, r, 'locked'),
            r.locked ? <Lock size={12} aria-hidden="true" /> : <LockOpen size={12} aria-hidden="true" />)}
          {tool(t(r.hidden ? 'layers.showLayer' : 'layers.hideLayer'), r.hidden, () => on.onToggle(l.clip, r, 'hidden'),
            r.hidden ? <EyeOff size={12} aria-hidden="true" /> : <Eye size={12} aria-hidden="true" />)}
        </span>
      ) : null}
    </div>
  );
}

/** Restacking by dragging a line: a press becomes a drag after 4 px, the drop place follows the
 *  pointer, and the release asks the film page for the edits (a press without travel is a click). */
function useRestack(lines: Line[], list: React.RefObject<HTMLDivElement | null>, ask: Props['ask'], on: LayerHandlers, refresh: () => void,
  click: (l: Line, e: React.MouseEvent) => void) {
  const t = useWords();
  const [drag, setDrag] = useState<Drag | null>(null);
  const pointerY = (clientY: number) => clientY - (list.current?.getBoundingClientRect().top ?? 0) + (list.current?.scrollTop ?? 0);
  const down = (l: Line, e: React.PointerEvent) => {
    if (e.button !== 0 || !l.row || (e.target as HTMLElement).closest('button')) return;
    setDrag({ key: l.key, x0: e.clientX, y0: e.clientY, pointer: e.pointerId, moving: false, place: null });
  };
  const move = (e: React.PointerEvent) => {
    if (!drag) return;
    if (!drag.moving && Math.hypot(e.clientX - drag.x0, e.clientY - drag.y0) < DRAG_PX) return;
    if (!drag.moving) list.current?.setPointerCapture(e.pointerId);
    setDrag({ ...drag, moving: true, place: dropPlace(lines, drag.key, pointerY(e.clientY)) });
  };
  const up = async (e: React.PointerEvent, cancelled = false) => {
    const d = drag;
    setDrag(null);
    if (!d) return;
    if (!d.moving) {
      const l = lines.find((x) => x.key === d.key);
      if (l && !cancelled) click(l, e as unknown as React.MouseEvent);
      return;
    }
    if (cancelled || !d.place?.order || !ask) return;
    const mover = d.place.mover;
    const byKey = new Map(lines.filter((l) => l.row).map((l) => [l.key, l.row!]));
    const order = d.place.order.map((k) => byKey.get(k)?.branch);
    const got = await ask('restack', { order, moved: mover.row!.branch }).catch(() => null) as { edits?: Parameters<LayerHandlers['onRestack']>[1]; reason?: string | null } | null;
    if (!got || !Array.isArray(got.edits)) { on.onNotify(t('layers.cantRestack')); return; }
    if (got.edits.length === 0) { if (got.reason === 'blocked') on.onNotify(t('layers.blocked')); return; }
    on.onRestack(mover.clip, got.edits);
    refresh();
  };

  return { drag, down, move, up };
}

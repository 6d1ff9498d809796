// The inspector pane: what is selected, changed by numbers, choices and words. It shows a layer
// selected on the stage first, else one clip, else several clips, else a transition picked on the
// timeline, else a group of layers selected on the stage, else the film; the view is made afresh
// for every selection, so previews and refusals end with it.
//
//   <Inspector width={300} page={page} lanes={lanes} stage={stage} onClose={() => hide()} />

import { useWords } from '../../lib/prefs';
import type { ProjectPage } from '../page/page';
import type { TimelineLane } from '../timeline/lanes';
import type { Size } from '../stage/geometry';
import { useEffect, useRef } from 'react';
import { X } from 'lucide-react';
import type { MenuItem } from '../../lib/ui/ContextMenu';
import { ClipView } from './ClipView';
import { ClipsView } from './ClipsView';
import { FilmView } from './FilmView';
import { LayerView } from './LayerView';
import { LayersView } from './LayersView';
import { TransitionView } from './TransitionView';
import './inspector.css';

type Props = {
  width: number; page: ProjectPage; lanes: TimelineLane[]; stage: Size;
  /** The entries that replace a clip's file, as the project editor offers them. */
  replaceItems?: (clipId: string) => MenuItem[];
  /** Hides the pane (its own button); without it the pane has none. */
  onClose?: () => void;
};

export function Inspector({ width, page, lanes, stage, replaceItems, onClose }: Props) {
  const t = useWords();
  const root = useRef<HTMLElement>(null);
  // A press anywhere outside blurs a focused field here, which commits what it holds.
  useEffect(() => {
    const down = (e: PointerEvent) => {
      const el = document.activeElement as HTMLElement | null;
      if (el && root.current?.contains(el) && !root.current.contains(e.target as Node)) el.blur();
    };
    document.addEventListener('pointerdown', down, true);
    return () => document.removeEventListener('pointerdown', down, true);
  }, []);
  const picked = lanes.flatMap((lane) => lane.blocks.filter((b) => b.clipId && page.selected.includes(b.clipId)).map((block) => ({ block, lane })));
  let view;
  if (page.layer) {
    view = <LayerView key={`${page.layer.clip} ${page.layer.at} ${page.layer.n ?? ''}`} page={page} layer={page.layer} stage={stage} />;
  } else if (picked.length === 1) {
    view = <ClipView key={picked[0].block.clipId} page={page} block={picked[0].block} lane={picked[0].lane} lanes={lanes} stage={stage} replaceItems={replaceItems} />;
  } else if (picked.length > 1) {
    view = <ClipsView key={picked.map((p) => p.block.clipId).join(' ')} page={page} picked={picked} stage={stage} />;
  } else if (page.transition) {
    view = <TransitionView key={page.transition.key} transition={page.transition} fps={page.fps || 30} />;
  } else if (page.layers.length > 1) {
    view = <LayersView key={page.layers.map((l) => `${l.clip} ${l.at} ${l.n ?? ''}`).join('|')} page={page} layers={page.layers} stage={stage} />;
  } else {
    view = <FilmView page={page} lanes={lanes} stage={stage} />;
  }
  return (
    // Presses inside the inspector never clear the stage's selection.
    <aside ref={root} className="pane inspector-pane" style={{ width }} aria-label={t('editor.inspector')} data-pane="inspector" data-inspector="">
      <header className="inspector-head">
        <h2>{t('editor.inspector')}</h2>
        {onClose ? <button type="button" className="icon" aria-label={t('inspector.hide')} title={t('inspector.hide')} onClick={onClose}><X size={14} aria-hidden="true" /></button> : null}
      </header>
      {view}
    </aside>
  );
}

// The stage's keys, ahead of the timeline's own shortcuts: arrows nudge a selected clip, layer or
// group (one edit 350 ms after the last press), C crops, Enter retypes, Escape clears; a layer's or
// layer group's own shortcuts (menuFor.ts); in crop mode Enter keeps, Escape cancels and arrows are
// swallowed. Keys typed into a field, with Control, Command or Alt, or in the timeline are not
// the stage's, nor any while the viewer is full screen.
//
//   useStageKeys(S, menuOf);   // in the Stage component

import { useEffect } from 'react';
import type { MenuItem } from '../../lib/ui/ContextMenu';
import type { StageLayer } from '../page/contracts';
import { runGroupKey, runLayerKey } from './menuFor';
import type { Selection } from './model';
import { cropCancel, cropDone, startCrop, startText } from './modes';
import { nudgeClip, nudgeClips, nudgeLayer, nudgeLayers } from './nudge';
import { clipGroup } from './selecting';
import type { StageCtx } from './state';
import type { WordKey } from '../../lib/words';

const typingInField = (el: EventTarget | null) => !!(el as HTMLElement | null)?.closest?.('input, textarea, select, [contenteditable="true"], button');
const ARROWS: Record<string, number[]> = { ArrowLeft: [-1, 0], ArrowRight: [1, 0], ArrowUp: [0, -1], ArrowDown: [0, 1] };

/** Takes the key from the page: nothing else acts on it. */
const take = (e: KeyboardEvent) => {
  e.preventDefault();
  e.stopImmediatePropagation();
};

export function useStageKeys(S: StageCtx, menuOf: (s: Selection) => MenuItem[]) {
  useEffect(() => {
    const key = (e: KeyboardEvent) => {
      // In full screen the stage's overlay is hidden, and the keys are the player's.
      if (document.fullscreenElement) return;
      if (e.key === 'Alt' && S.measure) S.setMeasure(null);
      const s = S.selRef.current;
      if (S.editingRef.current) return;
      const target = e.target as HTMLElement | null;
      const dir = ARROWS[e.key];
      if (S.cropRef.current) {
        if (e.key === 'Enter') { e.preventDefault(); void cropDone(S); } else if (e.key === 'Escape') { take(e); cropCancel(S); } else if (dir) take(e);
        return;
      }
      const film = S.pageRef.current.film;
      const t = (k: WordKey) => S.t(k);
      if (s?.kind === 'layer' && !typingInField(target) && runLayerKey(e, film, s.layer, () => menuOf(s), t)) return;
      if (s?.kind === 'layers' && !typingInField(target) && runGroupKey(e, film, s.layers as unknown as StageLayer[], () => menuOf(s), t)) return;
      const cg = s ? null : clipGroup(S);
      if ((!s && !cg) || e.ctrlKey || e.metaKey || e.altKey || typingInField(target) || target?.closest?.('.timeline')) return;
      if (!s) {
        // Linked clips move together, shown at once and written 350 ms after the last press.
        if (!dir || !cg || cg.locked) return;
        take(e);
        return nudgeClips(S, cg, dir, e.shiftKey ? 10 : 1);
      }
      // C opens a crop before the timeline's own use of the key.
      if ((e.key === 'c' || e.key === 'C') && !e.shiftKey && s.kind === 'clip' && startCrop(S)) return take(e);
      if (e.key === 'Enter' && !e.shiftKey && s.kind === 'layer' && s.layer.text) {
        take(e);
        return void startText(S, s.layer);
      }
      if (e.key === 'Escape' && !target?.closest?.('[role="menu"], [role="listbox"], [role="dialog"], .inspector, [data-pane="inspector"]')) {
        // The layer's clip was selected with it; left selected it would stay outlined as a picked clip
        // whenever the editor's own Escape does not reach the timeline.
        if (s.kind === 'layer' || s.kind === 'layers') S.pageRef.current.select?.([]);
        return S.setSel(null);
      }
      if (!dir) return;
      const step = e.shiftKey ? 10 : 1;
      if (s.kind === 'layers') {
        // Each press of a layer group is kept at once.
        if (!s.layers.every((l) => S.layerEditable(l))) return;
        take(e);
        return nudgeLayers(S, s.layers, dir, step);
      }
      if (s.kind === 'layer') {
        if (!S.layerEditable(s.layer)) return;
        take(e);
        return nudgeLayer(S, s.layer, dir, step);
      }
      const c = S.info(s.id);
      if (!c || c.locked) return;
      take(e);
      nudgeClip(S, s.id, dir, step);
    };
    const up = (e: KeyboardEvent) => { if (e.key === 'Alt') S.setMeasure(null); };
    window.addEventListener('keydown', key, true);
    window.addEventListener('keyup', up, true);
    return () => {
      window.removeEventListener('keydown', key, true);
      window.removeEventListener('keyup', up, true);
    };
  });
}

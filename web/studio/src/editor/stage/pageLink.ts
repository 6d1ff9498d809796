// The stage and the project page following each other: the inspector follows what the stage selects
// (and where it is drawn), the stage follows a selection made elsewhere (the timeline, the
// inspector, the layers pane), lends the page its channel and its controls while shown, and takes
// the film page's events (typing, a text's end, a key, a page drawn anew). A press outside the
// stage and the panes that work on its selection clears the selection.
//
//   usePageLink(S, setWidth);   // in the Stage component

import { useEffect } from 'react';
import type { StageGeometry } from '../page/contracts';
import type { StageEvent } from '../preview/frames';
import { cropLook } from './cropState';
import { clipGeometry, groupGeometry, layerGeometry, toggled } from './group';
import { maskKey, membersOf, type Layer } from './model';
import { cropClip, cropDone, endText } from './modes';
import { remeasure } from './remeasure';
import { placeLayers, selectAll, selectMany } from './selecting';
import type { StageCtx } from './state';

/** The selection followed both ways between the stage and the page. */
export function usePageLink(S: StageCtx, setWidth: (w: number) => void) {
  const { sel, frames } = S;
  const page = S.pageRef.current;
  useEffect(() => {
    const el = S.root.current!;
    const o = new ResizeObserver(() => setWidth(el.clientWidth));
    o.observe(el);
    return () => o.disconnect();
  }, []);

  // The inspector follows what the stage selects; it previews through the stage's channel.
  useEffect(() => {
    const p = S.pageRef.current;
    if (sel?.kind === 'clip') p.select?.([sel.id]);
    else if (sel?.kind === 'layer') p.selectLayer?.(sel.layer);
    else if (sel?.kind === 'layers') p.selectLayers?.(sel.layers);
    else if (p.layer || p.layers?.length) p.selectLayer?.(null);
  }, [sel]);
  // A layer group the page let go of (a clip picked on the timeline, the layers pane) leaves the stage.
  // When the stage's selection and the page's changed together, the effect above has just handed the
  // stage's to the page: the page's older one is not followed back, or the two would trade places
  // on every render without end (a paste selecting its copy while the inspector re-read the layer).
  const pageLayers = page.layers;
  useEffect(() => {
    if (S.pageRef.current.layers !== pageLayers) return;
    if (S.selRef.current?.kind === 'layers' && !pageLayers?.length) S.setSel(null);
  }, [pageLayers]);
  // A selection made elsewhere (the timeline, the inspector, the layers) is followed: a layer the
  // page no longer holds leaves the stage, another measured one is taken; a whole clip goes when the
  // page's selected clips no longer name it.
  const pageLayer = page.layer as Layer | null | undefined;
  const pageSelected = (page.selected ?? []).join('\n');
  useEffect(() => {
    const s = S.selRef.current;
    if (S.pageRef.current.layer !== pageLayer) return;
    if (s?.kind !== 'layer' || pageLayer?.handle === s.layer.handle) return;
    S.setSel(pageLayer?.rect && pageLayer.geo ? { kind: 'layer', layer: pageLayer } : null);
  }, [pageLayer]);
  useEffect(() => {
    const s = S.selRef.current;
    const selected = S.pageRef.current.selected;
    // Several clips picked together are a clip group, which the whole-clip selection gives way to.
    if (s?.kind === 'clip' && selected && (!selected.includes(s.id) || selected.length > 1)) S.setSel(null);
  }, [pageSelected]);
  useEffect(() => {
    S.pageRef.current.stageAsk = S.ask;
    return () => { S.pageRef.current.stageAsk = null; };
  }, [frames]);
  useStageLayers(S);

  // Mask editing ends with the selection it belongs to.
  useEffect(() => {
    const m = S.projectPage().maskEdit;
    if (m && maskKey(sel) !== m.target) S.projectPage().editMask(null);
  }, [sel]);
  // A selection whose clip left the film ends; crop mode ends (keeping the crop) with its clip's selection.
  const selClip = S.selClip;
  useEffect(() => {
    if (sel?.kind === 'clip' && !selClip) S.setSel(null);
  }, [sel, selClip]);
  useEffect(() => {
    const crop = S.crop;
    if (crop && !(sel?.kind === 'clip' && sel.id === crop.id)) void cropDone(S);
  }, [sel]);
}

/** The stage's selection and pointing as other panes drive them (the layers pane). */
function useStageLayers(S: StageCtx) {
  useEffect(() => {
    let pointing = 0;
    S.pageRef.current.stageLayers = {
      select: (refs, toggle) => {
        const n = ++S.press.current;
        if (!refs.length) return S.setSel(null);
        // Several rows picked together are a layer group.
        void Promise.all(refs.map((r) => S.ask('layer', { clip: r.clip, loc: r.loc, detail: true, any: true }))).then((got) => {
          const found = got.filter((l) => l && (l as Layer).rect) as Layer[];
          if (n !== S.press.current || !found.length) return;
          if (toggle) return selectMany(S, found.reduce((list, l) => toggled(list, l), membersOf(S.selRef.current)));
          selectMany(S, found);
        });
      },
      selectClip: (id) => { S.press.current++; S.setSel(S.info(id) ? { kind: 'clip', id } : null); },
      point: (ref) => {
        const n = ++pointing;
        if (!ref) return S.setPointed(null);
        void S.ask('layer', { clip: ref.clip, loc: ref.loc, any: true }).then((l) => {
          if (n === pointing) S.setPointed((l as Layer | null)?.rect ?? null);
        });
      },
    };
    return () => { S.pageRef.current.stageLayers = null; };
  }, [S.frames]);
}

/** When the selection moves to another element while typing, the typing is kept; the film page's
 *  events are taken; a press outside clears the selection; the inspector hears where the selection
 *  is drawn and gets the stage's controls. */
export function useStageEvents(S: StageCtx) {
  const { sel, frames } = S;
  useEffect(() => {
    const e = S.editingRef.current;
    if (e && !(sel?.kind === 'layer' && sel.layer.handle === e.handle)) void S.ask('textFinish', { commit: true });
  }, [sel]);

  // A press outside the stage, the inspector, menus, lists, popovers and dividers clears the
  // selection; in the timeline only a layer one (the timeline decides about whole clips); on a row of
  // the layers pane with a modifier it stays.
  useEffect(() => {
    const down = (e: PointerEvent) => {
      const el = e.target as HTMLElement | null;
      const s = S.selRef.current;
      if (!s || !el?.closest || S.root.current?.contains(el)) return;
      if (el.closest('[data-pane="inspector"], [role="menu"], [role="menuitem"], [role="listbox"], [role="dialog"], [role="separator"], .context-menu, [aria-haspopup]')) return;
      if (el.closest('.timeline')) {
        if (s.kind !== 'clip') S.setSel(null);
        return;
      }
      if (el.closest('[data-pane="layers"]') && (e.shiftKey || e.ctrlKey || e.metaKey)) return;
      S.setSel(null);
      if (s.kind === 'clip') S.pageRef.current.select?.([]);
    };
    document.addEventListener('pointerdown', down, true);
    return () => document.removeEventListener('pointerdown', down, true);
  }, []);

  // Where the selection is drawn goes to the inspector once a gesture is over.
  useEffect(() => {
    if (S.dragRef.current) return;
    const s = S.selRef.current;
    let g: StageGeometry | null = null;
    if (s?.kind === 'layers') g = groupGeometry(s.layers, S.stage);
    else if (s?.kind === 'layer' && s.layer.rect) g = layerGeometry(s.layer, S.stage);
    else if (s?.kind === 'clip') {
      const c = S.info(s.id);
      if (c) g = clipGeometry(`film.html#${c.track}.${c.index}`, S.nudged ?? S.transform(c), c.own, S.stage);
    }
    S.pageRef.current.setGeometry?.(g);
  });
  useEffect(() => {
    const p = S.pageRef.current;
    const mine = () => selectAll(S);
    p.stageControl = { placeLayers: (to) => placeLayers(S, to), selectAll: mine, cropClip: (id) => cropClip(S, id), typing: () => !!S.editingRef.current };
    return () => { if (p.stageControl?.selectAll === mine) p.stageControl = null; };
  });
  useEffect(() => {
    const off = frames()?.onStage((e: StageEvent) => {
      if (e.event === 'key' && e.key) window.dispatchEvent(e.key);
      else if (e.event === 'typing') {
        const s = S.selRef.current;
        if (s?.kind === 'layer' && s.layer.handle === e.handle && typeof e.value === 'string') S.setSel({ kind: 'layer', layer: { ...s.layer, text: { ...s.layer.text, value: e.value } } });
      } else if (e.event === 'text') void endText(S, e);
      else if (e.event === 'reset') {
        // The page was drawn anew: a text edit ends, the selection is measured again, a crop is shown again.
        if (S.editingRef.current) S.setEditing(null);
        void remeasure(S);
        if (S.cropRef.current) S.ch.looks.push({ clip: S.cropRef.current.id, css: cropLook(S.cropRef.current) });
      }
    });
    return off;
  }, [frames]);
}

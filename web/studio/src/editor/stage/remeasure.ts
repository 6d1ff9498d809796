// Re-measuring: the selected layer (or layer group) is asked of the film page again whenever the
// film, the spans or the stage's width change, and once more a little later; one not found is kept
// as lost for a while (`LOST_MS`) before the selection lets it go, and a layer whose kind changed
// goes at once. The clips the film page shows now are asked likewise while clips are picked.
//
//   useRemeasure(S, width);        // in the Stage component
//   void remeasure(S);             // after anything that may have moved the selection

import { useEffect } from 'react';
import { LOST_MS, type Layer } from './model';
import type { StageCtx } from './state';

/** The selected layer, or layer group, measured again; not while a drag or typing goes on. */
export async function remeasure(S: StageCtx): Promise<void> {
  const s = S.selRef.current;
  if (s?.kind === 'layers' && !S.dragRef.current) return remeasureGroup(S, s.layers);
  if (s?.kind !== 'layer' || S.dragRef.current || S.editingRef.current) return;
  const l = s.layer;
  if (S.pending.current?.handle === l.handle && performance.now() < S.pending.current.until) return;
  const fresh = (await S.ask('layer', { handle: l.handle, clip: l.clip, at: l.at, n: l.n, detail: true })) as Layer | null;
  const now = S.selRef.current;
  if (now?.kind !== 'layer' || now.layer !== l) return;
  if (!fresh || !fresh.rect) {
    if (S.lostSince.current === null) {
      S.lostSince.current = performance.now();
      S.setLost(true);
      setTimeout(() => void remeasure(S), LOST_MS);
    } else if (performance.now() - S.lostSince.current >= LOST_MS - 20) S.setSel(null);
    return;
  }
  if (fresh.kind !== l.kind || fresh.tag !== l.tag) return S.setSel(null);
  S.setSel({ kind: 'layer', layer: fresh });
}

/** A layer group measured again: members not found are kept as lost for a while and then let go;
 *  one whose kind changed goes at once; fewer than two left become a single selection or none. */
async function remeasureGroup(S: StageCtx, members: Layer[]): Promise<void> {
  if (S.pending.current && performance.now() < S.pending.current.until) return;
  const got = await S.ask('layers', { refs: members.map((l) => ({ handle: l.handle, clip: l.clip, at: l.at, n: l.n, detail: true })) });
  const now = S.selRef.current;
  if (now?.kind !== 'layers' || now.layers !== members || !Array.isArray(got)) return;
  const fresh = members.map((l, i) => {
    const f = got[i] as Layer | null;
    return f?.rect && f.kind === l.kind && f.tag === l.tag ? f : f?.rect ? null : undefined;
  });
  const gone = fresh.some((f) => f === undefined);
  if (gone && S.lostSince.current === null) {
    S.lostSince.current = performance.now();
    S.setLost(true);
    setTimeout(() => void remeasure(S), LOST_MS);
    return;
  }
  if (gone && performance.now() - S.lostSince.current! < LOST_MS - 20) return;
  const kept = fresh.filter((f): f is Layer => !!f);
  S.setSel(kept.length > 1 ? { kind: 'layers', layers: kept } : kept.length ? { kind: 'layer', layer: kept[0] } : null);
}

/** Re-measures on a change of the film, the spans or the stage's `width`, now and a little later;
 *  and, while clips are picked, asks which clips the film page shows (every half second of play). */
export function useRemeasure(S: StageCtx, width: number) {
  const page = S.pageRef.current;
  const film = page.film;
  const spans = page.info.spans;
  useEffect(() => {
    void remeasure(S);
    const later = setTimeout(() => void remeasure(S), 150);
    return () => clearTimeout(later);
  }, [film, spans]);
  useEffect(() => {
    const later = setTimeout(() => void remeasure(S), 180);
    void remeasure(S);
    return () => clearTimeout(later);
  }, [width]);

  const linkedKey = (page.selected ?? []).join('\n');
  const step = Math.floor((page.playheadMs ?? 0) / 500);
  useEffect(() => {
    if ((page.selected ?? []).length === 0) return;
    let live = true;
    void S.ask('clips').then((list) => {
      if (live && Array.isArray(list)) S.setShownNow(new Set(list.filter((c: { visible?: boolean } | null) => c?.visible).map((c: { id: string }) => c.id)));
    });
    return () => { live = false; };
  }, [linkedKey, film, spans, step]);
}

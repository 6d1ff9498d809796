// What a click, a marquee or select-all takes on the stage, asked of the film page: the layer under a
// point (Alt cycling through those beneath, Shift adding or taking away), else the clip there as a
// whole; the clips wholly inside a marquee, else the outermost unlocked visible layers inside it; a
// region handed to the chat with the clips and words inside it. Also the layer group's align and
// typed place, and the clip group the timeline's linked clips make on the stage.
//
//   void click(S, x, y, alt, shift);
//   void marquee(S, rect, shift, remembered);

import { boundsOf, frameOf, type Frame, type Rect } from './geometry';
import { alignGroup, groupRect, placeGroup, toggled, withoutRepeats, type GroupAlign } from './group';
import {
  MARQUEE_PX, REGION_PX, clipsWithin, membersOf, rectFrame, selectionOf, type ClipGroup, type ClipInfo, type Layer, type ShownClip,
} from './model';
import { commitLayers } from './commits';
import { flushNudge } from './nudge';
import { regionBox, regionTexts } from './tools';
import type { StageCtx } from './state';

/** Several layers (two or more) as the selection, one as a layer selection, none clears it. */
export const selectMany = (S: StageCtx, list: Layer[]) => S.setSel(selectionOf(list));

/** A click: the layer under the point, else the clip there as a whole, else nothing. */
export async function click(S: StageCtx, x: number, y: number, alt = false, shift = false) {
  const n = S.press.current;
  const from = S.selRef.current?.kind === 'layer' ? S.selRef.current.layer.handle : undefined;
  const layer = (await S.ask('hit', { x, y, detail: true, from, ...(alt && from !== undefined ? { cycleFrom: from } : {}) })) as Layer | null;
  if (n !== S.press.current) return;
  // With Shift the layer found is added to the layers selected, or taken out of them.
  if (layer && layer.rect && shift) return selectMany(S, toggled(membersOf(S.selRef.current), layer));
  if (layer && layer.rect) return S.setSel({ kind: 'layer', layer });
  const id = (await S.ask('clipAt', { x, y })) as string | null;
  if (n !== S.press.current) return;
  S.setSel(id && S.info(id) ? { kind: 'clip', id } : null);
}

/** A click in a clip group: the clip under the point is selected as a whole. */
export async function clickClip(S: StageCtx, x: number, y: number) {
  const n = S.press.current;
  const id = (await S.ask('clipAt', { x, y })) as string | null;
  if (n !== S.press.current) return;
  if (id && S.info(id)) S.setSel({ kind: 'clip', id });
}

const within = (S: StageCtx, list: unknown, r: Rect) => clipsWithin(list, r, S.stage, (id) => !!S.info(id));

/** A marquee takes the clips wholly inside it (one as a whole, several linked on the timeline; with
 *  Shift added to the linked ones); when it holds no clip, the outermost unlocked visible layers
 *  inside it (with Shift added to the layers remembered at the press). */
export async function marquee(S: StageCtx, r: Rect, shift = false, remembered: Layer[] = []) {
  const n = S.press.current;
  const inside = within(S, await S.ask('clips'), r);
  if (n !== S.press.current) return;
  if (inside.length) {
    const ids: string[] = [...new Set([...(shift ? S.pageRef.current.selected ?? [] : []), ...inside.map((c) => c.id)])];
    if (ids.length === 1) return S.setSel({ kind: 'clip', id: ids[0] });
    S.setSel(null);
    return S.pageRef.current.select?.(ids);
  }
  const layers = await S.ask('box', r);
  if (n !== S.press.current) return;
  const found = (Array.isArray(layers) ? layers : []).filter((l: Layer | null) => l?.rect) as Layer[];
  selectMany(S, shift ? withoutRepeats(remembered, found) : found);
}

/** What a marquee being drawn would take, outlined: the clips inside it, else the layers. */
export async function draftAt(S: StageCtx, r: Rect) {
  if (r.w < MARQUEE_PX || r.h < MARQUEE_PX) return S.setDrafted([]);
  if (!S.draftClips.current) S.draftClips.current = ((await S.ask('clips')) as unknown[] | null) ?? [];
  const inside = within(S, S.draftClips.current, r);
  let frames: Frame[];
  if (inside.length) frames = inside.map((c) => { const ci = S.info(c.id)!; return frameOf(S.transform(ci), ci.own); });
  else {
    const layers = await S.ask('box', r);
    frames = (Array.isArray(layers) ? layers : []).filter((l: Layer | null) => l?.rect).map((l: Layer) => l.frame ?? rectFrame(l.rect));
  }
  if (S.dragRef.current?.kind === 'marquee') S.setDrafted(frames);
}

/** Every outermost unlocked visible layer of the stage; whether the stage could ask. */
export function selectAll(S: StageCtx): boolean {
  if (!S.frames()) return false;
  flushNudge(S);
  const n = ++S.press.current;
  void S.ask('box', { x: 0, y: 0, w: S.stage.w, h: S.stage.h }).then((list) => {
    if (n === S.press.current && Array.isArray(list)) selectMany(S, (list as Layer[]).filter((l) => l?.rect));
  });
  return true;
}

/** Align or distribute the layer group; kept at once. */
export function alignLayers(S: StageCtx, how: GroupAlign) {
  const s = S.selRef.current;
  if (s?.kind !== 'layers') return;
  const gs = alignGroup(s.layers, how);
  S.ch.groupPaints.push({ items: s.layers.map((l, i) => ({ handle: l.handle, g: gs[i] })) });
  void commitLayers(S, s.layers, gs);
}

/** The layer group moved or scaled to a box typed in the inspector. */
export async function placeLayers(S: StageCtx, to: { x?: number; y?: number; w?: number; h?: number }): Promise<string | null> {
  const s = S.selRef.current;
  if (s?.kind !== 'layers') return null;
  const gs = placeGroup(s.layers, to);
  if (!gs) return null;
  S.ch.groupPaints.push({ items: s.layers.map((l, i) => ({ handle: l.handle, g: gs[i] })) });
  await commitLayers(S, s.layers, gs);
  return null;
}

/** The clips linked from the timeline when two or more of them are picture clips on screen, as one
 *  group; null otherwise, or while layers are selected. */
export function clipGroup(S: StageCtx): ClipGroup | null {
  const ids = S.pageRef.current.selected ?? [];
  if (ids.length < 2 || S.selRef.current?.kind === 'layer' || S.selRef.current?.kind === 'layers') return null;
  const clips = ids.map(S.info).filter((c): c is ClipInfo => !!c && (!S.shownNow || S.shownNow.has(c.id)));
  if (clips.length < 2) return null;
  const box = groupRect(clips.map((c) => ({ rect: boundsOf(frameOf(S.transform(c), c.own)) })));
  return { ids: clips.map((c) => c.id), clips, box, locked: clips.some((c) => c.locked), videos: clips.every((c) => c.kind === 'video') };
}

/** The other clips on screen, as snap targets. */
export async function otherClips(S: StageCtx, id: string): Promise<Rect[]> {
  const list = await S.ask('clips');
  return Array.isArray(list) ? (list as ShownClip[]).filter((r) => r.visible && r.id !== id).map((r) => ({ x: r.x, y: r.y, w: r.w, h: r.h })) : [];
}

/** Where the selection is drawn, as an upright rectangle. */
export function selectionBox(S: StageCtx): Rect | null {
  const s = S.selRef.current;
  if (s?.kind === 'layers') return groupRect(s.layers);
  if (s?.kind === 'layer') return s.layer.rect;
  if (s?.kind === 'clip') {
    const c = S.info(s.id);
    return c ? boundsOf(frameOf(S.transform(c), c.own)) : null;
  }
  return null;
}

/** A region at least 8 screen px each way goes to the chat with the clips and words inside it. */
export async function region(S: StageCtx, d: { x0: number; y0: number; x: number; y: number }) {
  const s = S.scale();
  if (Math.abs(d.x - d.x0) * s < REGION_PX || Math.abs(d.y - d.y0) * s < REGION_PX) return;
  const box = regionBox(d.x0, d.y0, d.x, d.y, S.stage);
  S.setFlash({ box, fading: false });
  setTimeout(() => S.setFlash((f) => (f && f.box === box ? { ...f, fading: true } : f)), 500);
  setTimeout(() => S.setFlash((f) => (f && f.box === box ? null : f)), 850);
  const [clips, layers] = await Promise.all([S.ask('clips'), S.ask('box', { ...box, all: true })]);
  const over = (c: ShownClip) => c.visible && c.x < box.x + box.w && c.x + c.w > box.x && c.y < box.y + box.h && c.y + c.h > box.y;
  const clipIds = (Array.isArray(clips) ? (clips as ShownClip[]) : []).filter(over).map((c) => c.id);
  S.pageRef.current.refer?.({
    kind: 'region', time: (S.pageRef.current.playheadMs ?? 0) / 1000, box, clipIds, texts: regionTexts(layers),
    image: { viewer: true, crop: box, stage: S.stage },
  });
}

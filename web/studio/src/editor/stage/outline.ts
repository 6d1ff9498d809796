// What the stage draws for its selection, worked out from what it holds now: the selection's frame
// (where a drag or a nudge has it, with its handles, edges and size label), the members of a layer
// group, the clips linked from the timeline, the marquee or region being drawn, and the mask whose
// handles show over the selection.
//
//   const d = stageDrawing(S, live, groupLive);   <StageView drawing={d} ... />

import type { MaskEditing } from '../page/contracts';
import { boundsOf, frameOf, type Frame, type Rect } from './geometry';
import { groupRect, normalAngle } from './group';
import { clipsDrag, groupDrag, maskKey, rectFrame, rectOf } from './model';
import { clipGroup } from './selecting';
import type { StageCtx } from './state';

/** The selection's frame as drawn: handles and edges to show, the size label, its lock. */
export type Outline = { f: Frame; handles: boolean; edges: boolean; label: string; locked: boolean; kind?: string };

export type StageDrawing = {
  outline: Outline | null;
  /** A layer group's members, outlined each. */
  members: Frame[];
  /** The clips linked from the timeline, outlined each. */
  linked: Frame[];
  /** The marquee or region being drawn. */
  marquee: Rect | null;
  /** What the stage names as selected (its `data-selected`). */
  selected: string | undefined;
  /** The mask being edited over the selection, and the frame it is drawn over. */
  mask: { edit: MaskEditing; f: Frame } | null;
};

/** A whole clip selected: where a drag or a nudge has it, with its size, turn or place as the label. */
function clipOutline(S: StageCtx, id: string): Outline | null {
  const c = S.selClip;
  if (!c) return null;
  const drag = S.drag;
  const moving = drag && (drag.kind === 'clip-move' || drag.kind === 'clip-scale' || drag.kind === 'clip-rotate') && drag.id === id;
  const tr = moving ? drag.t : S.nudged ?? S.transform(c);
  const f = frameOf(tr, c.own);
  const label = drag?.kind === 'clip-rotate' && moving ? `${Math.round(tr.rotate)}°` : drag?.kind === 'clip-move' && moving ? `${Math.round(tr.x)}, ${Math.round(tr.y)}` : `${Math.round(f.w)} × ${Math.round(f.h)}`;
  return { f, handles: !c.locked, edges: c.kind === 'video', label, locked: c.locked };
}

/** A layer selected: where the film page painted it while dragged, or moved by the travel so far. */
function layerOutline(S: StageCtx, live: Frame | null): Outline | null {
  if (S.sel?.kind !== 'layer') return null;
  const { drag } = S;
  const c = S.info(S.sel.layer.clip);
  const l = S.sel.layer;
  let f: Frame = l.frame ?? { cx: l.rect.x + l.rect.w / 2, cy: l.rect.y + l.rect.h / 2, w: l.rect.w, h: l.rect.h, r: 0 };
  if (drag && 'layer' in drag && live) f = live;
  else if (drag?.kind === 'layer-move' && drag.moving) {
    const k = l.geo.k || 1;
    const a = (l.geo.parentR * Math.PI) / 180;
    const ddx = (drag.g.t[0] - l.geo.g.t[0]) * k;
    const ddy = (drag.g.t[1] - l.geo.g.t[1]) * k;
    f = { ...f, cx: f.cx + ddx * Math.cos(a) - ddy * Math.sin(a), cy: f.cy + ddx * Math.sin(a) + ddy * Math.cos(a) };
  }
  const locked = !!c?.locked || !!l.locked;
  const label = drag?.kind === 'layer-rotate' ? `${Math.round(drag.g.r)}°` : `${Math.round(f.w)} × ${Math.round(f.h)}`;
  return { f, handles: !locked && !l.group && !S.lost, edges: true, label, locked: !!c?.locked };
}

export function stageDrawing(S: StageCtx, live: Frame | null, groupLive: (Rect | null)[] | null): StageDrawing {
  const { sel, drag, crop } = S;
  let outline: Outline | null = null;
  let members: Frame[] = [];
  if (crop) outline = null;
  else if (sel?.kind === 'clip') outline = clipOutline(S, sel.id);
  else if (sel?.kind === 'layer') outline = layerOutline(S, live);
  else if (sel?.kind === 'layers') {
    // The group's frame is the rectangle around its members, where the film page painted them while dragged.
    const rects = sel.layers.map((l, i) => (groupDrag(drag) && groupLive?.[i]) || l.rect);
    const f = rectFrame(groupRect(rects.map((rect) => ({ rect }))));
    const locked = sel.layers.some((l) => !!S.info(l.clip)?.locked);
    const editable = sel.layers.every((l) => !l.locked) && !locked && !S.lost;
    const label = drag?.kind === 'layers-rotate' ? `${Math.round(normalAngle(drag.g[0].r - drag.items[0].geo.g.r))}°` : `${Math.round(f.w)} × ${Math.round(f.h)}`;
    outline = { f, handles: editable, edges: true, label, locked, kind: 'layers' };
    members = rects.map(rectFrame);
  }
  // Clips linked from the timeline: each outlined where it is drawn, the group with handles of its own.
  const cg = !crop && sel?.kind !== 'layer' && sel?.kind !== 'layers' ? clipGroup(S) : null;
  const linked: Frame[] = [];
  const page = S.pageRef.current;
  if (cg) {
    const ts = clipsDrag(drag) ? drag.t : S.clipsNudged && S.clipsNudged.length === cg.clips.length ? S.clipsNudged : cg.clips.map(S.transform);
    linked.push(...cg.clips.map((c, i) => frameOf(ts[i], c.own)));
    const f = rectFrame(groupRect(linked.map((x) => ({ rect: boundsOf(x) }))));
    const label = drag?.kind === 'clips-rotate' ? `${Math.round(drag.t[0].rotate - drag.t0[0].rotate)}°` : `${Math.round(f.w)} × ${Math.round(f.h)}`;
    outline = { f, handles: !cg.locked, edges: cg.videos, label, locked: cg.locked, kind: 'clips' };
  } else if (!crop && sel?.kind !== 'layer' && sel?.kind !== 'layers') {
    // One clip picked on the timeline (not the one selected as a whole) is outlined too.
    for (const id of page.selected ?? []) {
      const c = S.info(id);
      if (!c || (sel?.kind === 'clip' && sel.id === id) || !c.clip || (S.shownNow && !S.shownNow.has(id))) continue;
      if ((page.info.spans ?? []).some((x: { id?: string; w?: number } | null) => x?.id === id && (x.w ?? 0) > 0)) linked.push(frameOf(S.transform(c), c.own));
    }
  }
  const marquee = drag?.kind === 'marquee' || drag?.kind === 'region' ? rectOf(drag.x0, drag.y0, drag.x, drag.y) : null;
  const selected = sel?.kind === 'clip' ? sel.id : sel?.kind === 'layer' ? `${sel.layer.clip} ${sel.layer.at}`
    : sel?.kind === 'layers' ? sel.layers.map((l) => `${l.clip} ${l.at}`).join(', ') : undefined;
  // The mask's handles show over the selection it belongs to, unless a crop or typing is open.
  const edit = page.maskEdit && !crop && !S.editing && outline && maskKey(sel) === page.maskEdit.target ? page.maskEdit : null;
  const selClip = S.selClip;
  const mask = edit && outline ? { edit, f: sel?.kind === 'clip' && selClip ? frameOf(S.transform(selClip), selClip.own) : outline.f } : null;
  return { outline, members, linked, marquee, selected, mask };
}

// The stage's right-press menu: over the selection its own menu, else what is there (locked layers
// too) is selected and its menu opens; the recovery items follow. A menu with no items does not open.
//
//   const menuOf = (s) => selectionMenu(S, s, clipMask);
//   <div onContextMenu={(e) => void openMenu(S, e, menuOf)} />

import type { MenuItem } from '../../lib/ui/ContextMenu';
import type { MaskShape } from '../inspector/look';
import type { MaskEditing, StageLayer } from '../page/contracts';
import { startMask } from './maskEdit';
import { joined, recoveryMenu } from './menus';
import { clipMenuOf, groupMenuOf, layerMenuOf, type MenuHooks } from './menuFor';
import { inside, isPicture, type ClipInfo, type Layer, type Selection } from './model';
import { startCrop, startText } from './modes';
import { alignLayers, selectionBox } from './selecting';
import type { StageCtx } from './state';
import type { WordKey } from '../../lib/words';

/** The selection's own menu items, its acts bound to the page; `clipMask` gives a whole clip's mask
 *  editing record. */
export function selectionMenu(S: StageCtx, s: Selection, clipMask: (c: ClipInfo) => MaskEditing): MenuItem[] {
  const p0 = S.projectPage();
  const t = (k: WordKey) => S.t(k);
  if (s?.kind === 'layers') {
    const locked = s.layers.some((l) => !!S.info(l.clip)?.locked);
    return groupMenuOf(p0, s.layers as unknown as StageLayer[], { t, select: () => S.setSel(null), align: (how) => alignLayers(S, how), locked });
  }
  const c = s?.kind === 'clip' ? S.info(s.id) : null;
  const hooks: MenuHooks = {
    t,
    startText: () => { if (s?.kind === 'layer') void startText(S, s.layer); },
    startCrop: c && isPicture(c.kind) ? () => void startCrop(S) : null,
    select: (x) => S.setSel(x?.kind === 'layer' ? { kind: 'layer', layer: x.layer as unknown as Layer } : x),
    startMask: c ? (shape) => void startMask(p0, clipMask(c), shape as MaskShape | null) : null,
    maskShape: c ? clipMask(c).mask?.shape ?? null : null,
  };
  if (s?.kind === 'layer') return layerMenuOf(p0, s.layer as unknown as StageLayer, hooks);
  return s?.kind === 'clip' ? clipMenuOf(p0, s.id, hooks) : [];
}

/** A right press on the stage. */
export async function openMenu(S: StageCtx, e: React.MouseEvent, menuOf: (s: Selection) => MenuItem[]) {
  e.preventDefault();
  if (S.editingRef.current || S.cropRef.current) return;
  const p = S.point(e);
  const at = { x: e.clientX, y: e.clientY };
  const n = ++S.press.current;
  let s = S.selRef.current;
  const box = selectionBox(S);
  const over = s?.kind === 'layer' ? inside(s.layer.rect, p.x, p.y) : s ? !!box && inside(box, p.x, p.y) : false;
  if (!over) {
    const l = (await S.ask('hit', { x: p.x, y: p.y, detail: true, includeLocked: true })) as Layer | null;
    const id = l?.rect ? null : ((await S.ask('clipAt', { x: p.x, y: p.y })) as string | null);
    if (n !== S.press.current) return;
    s = l?.rect ? { kind: 'layer', layer: l } : id && S.info(id) ? { kind: 'clip', id } : null;
    S.setSel(s);
  }
  const p0 = S.pageRef.current;
  const items = joined(menuOf(s), recoveryMenu(p0.film, { t: (k) => S.t(k), edit: p0.edit.bind(p0) }));
  if (items.length) S.setMenu({ at, items });
}

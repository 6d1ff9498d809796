// Pictures put into a layer of a page clip: the rule the inspector's picture chooser follows (the
// layer's override `style` `content` for an `img`, `backgroundImage` for a painted box, as a CSS
// `url` of the path relative to the page), shared by the stage's Replace picture menu and by a
// picture of the project dropped on the stage, with the drag's outline of the layer that takes it.
//
//   await putPicture(page, layer, 'assets/sky.png');   // the refusal's words, or null
//   const drop = usePictureDrop({ ask, point, put });  <div {...drop.on}>{drop.over && ...}</div>

import { useRef, useState } from 'react';
import { DRAG_TYPES } from '../../lib/storage';
import type { StageLayer } from '../page/contracts';
import type { ProjectPage } from '../page/page';
import { heldResource, readResource, type Resource } from '../timeline/landing';
import { stepLabel } from '../timeline/actions';
import { cssUrl, relativeTo } from '../inspector/props';
import { applyOverride, type Rect } from './geometry';
import { clipById } from './model';

export const PICTURE_FILE = /\.(png|jpe?g|gif|webp|avif|svg|bmp)$/i;
export const PICTURE_TYPES = '.png,.jpg,.jpeg,.gif,.webp,.avif,.svg,.bmp';

type Picture = { kind?: string; at?: string; n?: number; changed?: boolean };
const pictureOf = (l: { [k: string]: unknown }) => l.picture as Picture | undefined;

/** Whether a layer has a picture that can be replaced. */
export const canTakePicture = (l: { [k: string]: unknown }) => {
  const p = pictureOf(l);
  return !!p && (p.kind === 'img' || p.kind === 'bg');
};

/** Puts a project file (null: the page's own picture again) in place of a layer's picture, held so
 *  that its neighbours stay; the refusal's words, or null. */
export async function putPicture(page: ProjectPage, l: StageLayer, path: string | null): Promise<string | null> {
  const p = pictureOf(l);
  const clip = clipById(page.film, l.clip);
  if (!p || !clip || !canTakePicture(l)) return null;
  // A picture inside a box is the inner element's.
  const target = p.at ? { clip: l.clip, at: p.at, n: p.n } : { clip: l.clip, at: l.at, n: l.n };
  const key = p.kind === 'bg' ? 'backgroundImage' : 'content';
  const value = path === null ? null : cssUrl(relativeTo(String(clip.src ?? ''), path));
  const hold = ((await page.stageAsk?.('hold', { ...target, style: { [key]: value } }).catch(() => null)) ?? {}) as Record<string, string>;
  const list = applyOverride(clip.overrides, target.at, target.n, { style: { ...hold, [key]: value } });
  const failed = await page.edit([{ op: 'props', edits: [{ clip: l.clip, prop: 'overrides', value: list }] }], stepLabel('history.stepEdit', [l.clip]));
  if (failed) void page.stageAsk?.('tweak', { ...target, patch: null });
  return failed;
}

/** The project picture a drag carries, null for anything else (files, pages, Saved items). */
export function draggedPicture(dt: DataTransfer | null): Resource | null {
  if (!Array.from(dt?.types ?? []).includes(DRAG_TYPES.resource)) return null;
  let r: Resource | null = null;
  try { r = readResource(JSON.parse(dt!.getData(DRAG_TYPES.resource) || 'null')); } catch { r = null; }
  // While dragging the browser hides the data; the media pool holds what it dragged.
  r ??= heldResource.current;
  return r && r.kind === 'image' && !r.saved ? r : null;
}

type DropDeps = {
  ask: (op: string, args?: Record<string, unknown>) => Promise<unknown>;
  /** A pointer's place in stage px. */
  point: (e: { clientX: number; clientY: number }) => { x: number; y: number };
  /** Whether a layer found there can take a picture (not locked, its track not locked). */
  takes: (l: StageLayer) => boolean;
  put: (l: StageLayer, path: string) => void;
};

/** The stage's drag handlers for project pictures: the layer under the pointer that can take the
 *  picture is outlined and gets the copy effect; dropping puts the picture in it. */
export function usePictureDrop(d: DropDeps) {
  const [over, setOver] = useState<Rect | null>(null);
  // The last answer for the pointer: a layer, null for none, undefined before the first one.
  const found = useRef<StageLayer | null | undefined>(undefined);
  const asked = useRef(0);
  const leave = () => {
    asked.current++;
    found.current = undefined;
    setOver(null);
  };
  /** The layer at a pointer that can take the picture, null when none. */
  const taker = async (p: { x: number; y: number }) => {
    const l = (await d.ask('hit', { x: p.x, y: p.y, detail: true }).catch(() => null)) as StageLayer | null;
    return l && l.rect && canTakePicture(l) && d.takes(l) ? l : null;
  };
  const look = (e: React.DragEvent) => {
    const n = ++asked.current;
    void taker(d.point(e)).then((l) => {
      if (n !== asked.current) return;
      found.current = l;
      setOver(l ? (l.rect as Rect) : null);
    });
  };
  const on = {
    onDragOver: (e: React.DragEvent) => {
      if (!draggedPicture(e.dataTransfer)) return;
      look(e);
      // The last answer decides (the drop asks again); before any, the drop is let through.
      e.preventDefault();
      e.dataTransfer.dropEffect = found.current === null ? 'none' : 'copy';
    },
    onDragLeave: (e: React.DragEvent) => {
      if (!e.currentTarget.contains(e.relatedTarget as Node | null)) leave();
    },
    onDrop: (e: React.DragEvent) => {
      const r = draggedPicture(e.dataTransfer);
      leave();
      if (!r) return;
      e.preventDefault();
      e.stopPropagation();
      // The layer is asked for again where it was let go: the last look may not have answered yet.
      void taker(d.point(e)).then((l) => { if (l) d.put(l, r.path); });
    },
  };
  return { over, on };
}

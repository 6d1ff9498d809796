// The stage's two modes over a selection: crop mode on a whole video or still (opened by C, a double
// press or the menu; kept by Enter, Done or a press outside; cancelled by Escape) and typing a text
// layer in place (the film page types; the stage keeps the words as one edit when it ends).
//
//   if (startCrop(S)) ...;   void cropDone(S);
//   void startText(S, layer);

import { cropLook, openCrop, ratioOf } from './cropState';
import { cropEdit, textEdit } from './gestures';
import { isPicture, type Layer } from './model';
import { flushNudge } from './nudge';
import { remeasure } from './remeasure';
import { ratioRect } from './tools';
import type { StageCtx } from './state';

/** Opens crop mode on a selected, editable video or still; whether it opened. */
export function startCrop(S: StageCtx): boolean {
  const s = S.selRef.current;
  if (s?.kind !== 'clip' || S.cropRef.current) return false;
  const c = S.info(s.id);
  if (!c || c.locked || !isPicture(c.kind)) return false;
  flushNudge(S);
  const open = openCrop(c.id, S.transform(c), c.own, c.clip.style);
  if (!open) return false;
  S.setCrop(open);
  S.ch.looks.push({ clip: c.id, css: cropLook(open) });
  return true;
}

/** Crop mode on a clip, selecting it on the stage first; whether it opened. */
export function cropClip(S: StageCtx, id: string): boolean {
  if (!(S.selRef.current?.kind === 'clip' && S.selRef.current.id === id)) S.setSel({ kind: 'clip', id });
  return startCrop(S);
}

/** Crop mode closed keeping the crop: one `style` edit when it changed; the look shown goes. */
export async function cropDone(S: StageCtx) {
  const c = S.cropRef.current;
  if (!c) return;
  S.setCrop(null);
  const op = cropEdit(c);
  await S.ch.looks.idle();
  if (!op) return void S.ask('look', { clip: c.id, css: null });
  const failed = await S.pageRef.current.edit([op], 'history.stepEdit');
  if (failed) void S.ask('look', { clip: c.id, css: null });
}

/** Crop mode closed without a change. */
export function cropCancel(S: StageCtx) {
  const c = S.cropRef.current;
  if (!c) return;
  S.setCrop(null);
  void S.ch.looks.idle().then(() => S.ask('look', { clip: c.id, css: null }));
}

/** An aspect choice of crop mode: the crop takes the largest rectangle of it within the present one. */
export function cropRatio(S: StageCtx, choice: string) {
  const c = S.cropRef.current;
  if (!c) return;
  const r = ratioOf(c, choice);
  S.setCrop({ ...c, ratio: choice, rect: r ? ratioRect(c.drawn, c.rect, r) : c.rect });
}

/** Typing starts in a text layer that can be changed. */
export async function startText(S: StageCtx, l: Layer) {
  if (!l.text || !S.layerEditable(l) || S.editingRef.current) return;
  flushNudge(S);
  const ok = await S.ask('textStart', { handle: l.handle });
  if (!ok) return;
  S.setEditing({ handle: l.handle, layer: l });
}

/** The film page's end of typing: kept words become one edit on the layer typed in, wherever the
 *  selection went meanwhile (a press on the timeline or the top bar takes it away before the page
 *  tells the typing's end); anything else lets the layer go back. */
export async function endText(S: StageCtx, e: { handle: unknown; commit: unknown; value?: unknown; hold?: unknown }) {
  const typing = S.editingRef.current;
  S.setEditing(null);
  const s = S.selRef.current;
  const selected = s?.kind === 'layer' && s.layer.handle === e.handle ? s.layer : null;
  const l = selected ?? (typing && typing.handle === e.handle ? typing.layer : null);
  if (!l) return;
  if (!e.commit || typeof e.value !== 'string' || e.value === '') {
    void S.ask('release', { clip: l.clip });
    return void setTimeout(() => void remeasure(S), 50);
  }
  const c = S.info(l.clip);
  if (!c) return;
  const hold = e.hold && typeof e.hold === 'object' ? (e.hold as Record<string, string>) : undefined;
  if (selected) S.setSel({ kind: 'layer', layer: { ...l, text: { ...l.text, value: e.value } } });
  const failed = await S.pageRef.current.edit([textEdit(c.clip.overrides, l, e.value, hold)], 'history.stepEdit');
  if (failed) {
    void S.ask('release', { clip: l.clip });
    if (selected) S.setSel({ kind: 'layer', layer: l });
  }
}

// The stage: the editing layer over the film's picture. A click selects the layer under the point
// (asked of the film page) or else the clip there as a whole; a selected clip is moved by its frame,
// scaled by its corners (stretched by its edges when a video) and rotated by the zones outside its
// corners; a selected layer likewise; arrows nudge. A double press or Enter retypes a text layer in
// place, C or a double press crops a video or still, Alt shows the distances to what is under the
// pointer and Control (Command on Apple systems) draws a region for the chat. Every gesture is shown
// live in the film page (`place`, `paint`, `look`) and becomes one `props` edit through the page's
// edit store when it ends, so film.html follows and undo restores it. Clips on locked tracks show no
// handles. Several layers (a shift-click, a marquee, select-all) or several clips linked from the
// timeline are moved, scaled, turned, aligned and nudged together; the layer or clip under the
// pointer is outlined, and where the selection is drawn is reported to the inspector.
//
//   <Stage frames={() => preview.current} page={page} stage={{ w: 1920, h: 1080 }} />
//
// Everything runs on the page's thread; the film page answers asynchronously, and answers that come
// after a newer press are dropped (`press` counter).

//
// The parts: the model and the drags as pure steps (model.ts, gestures.ts), the shared state
// (state.ts), the channel to the film page (channel.ts), the re-measuring and nudge timers
// (remeasure.ts, nudge.ts), the pointer, keys, hover and menu (pointer.ts, stageKeys.ts, hover.ts,
// stageMenu.ts), the page's side (pageLink.ts), and the view that draws it all (StageView.tsx).

import { clipTarget } from '../inspector/clipTarget';
import type { MaskEditing } from '../page/contracts';
import type { PreviewFrames } from '../preview/frames';
import { putPicture, usePictureDrop } from './drops';
import type { Size } from './geometry';
import { useHover } from './hover';
import { maskEditing } from './maskEdit';
import type { ClipInfo, Selection, StagePage } from './model';
import { cropCancel, cropDone, cropRatio } from './modes';
import { useNudgeFlush } from './nudge';
import { stageDrawing } from './outline';
import { usePageLink, useStageEvents } from './pageLink';
import { usePointer } from './pointer';
import { useRemeasure } from './remeasure';
import { useStageKeys } from './stageKeys';
import { openMenu, selectionMenu } from './stageMenu';
import { useStageState } from './state';
import { StageView } from './StageView';

export function Stage({ frames, page, stage }: { frames: () => PreviewFrames | null; page: StagePage; stage: Size }) {
  const { S, shown } = useStageState(frames, page, stage);
  usePageLink(S, shown.setWidth);
  useRemeasure(S, shown.width);
  useStageEvents(S);

  /** A whole clip's mask editing record, over its look at its drawn size read afresh each time. */
  const clipMask = (c: ClipInfo): MaskEditing => maskEditing(c.id, () => {
    const now = S.info(c.id);
    const tr = now ? S.transform(now) : null;
    return clipTarget(S.projectPage(), c.id, now && tr ? { w: now.own.w * tr.scaleX, h: now.own.h * tr.scaleY } : null);
  });
  const menuOf = (s: Selection) => selectionMenu(S, s, clipMask);
  useStageKeys(S, menuOf);
  useNudgeFlush(S);
  const hover = useHover(S);
  const pointer = usePointer(S, hover);

  // A picture of the project dragged over a layer that can take it puts it there.
  const drop = usePictureDrop({
    ask: S.ask, point: S.point,
    takes: (l) => !l.locked && !S.info(l.clip)?.locked,
    put: (l, path) => void putPicture(S.projectPage(), l, path),
  });

  return (
    <StageView root={S.root} s={S.scale()} stage={stage} drawing={stageDrawing(S, shown.live, shown.groupLive)}
      selKind={S.sel?.kind} dragging={S.drag?.kind ?? null} editing={!!S.editing} lost={S.lost} crop={S.crop}
      hover={shown.hover} drafted={shown.drafted} guides={shown.guides} flash={shown.flash} hint={shown.hint} refer={!!page.refer}
      measure={S.measure} menu={shown.menu} pointed={shown.pointed} dropOver={drop.over}
      on={{
        drop: drop.on, down: pointer.down, move: pointer.move, up: pointer.up, lostCapture: () => { if (S.dragRef.current) pointer.up(); },
        leave: hover.leave, doubleClick: pointer.doubleClick, menu: (e) => void openMenu(S, e, menuOf), closeMenu: () => S.setMenu(null),
        cropRatio: (choice) => cropRatio(S, choice), cropCancel: () => cropCancel(S), cropDone: () => void cropDone(S),
      }} />
  );
}

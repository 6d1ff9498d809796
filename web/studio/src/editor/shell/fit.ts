// The largest picture of a stage's proportions that fits a box, centred in it.
//
//   const { w, h, left, top, k } = fitStage({ w: 1920, h: 1080 }, { w: 800, h: 600 });

export function fitStage(stage: { w: number; h: number }, box: { w: number; h: number }) {
  const sw = stage.w > 0 ? stage.w : 1920;
  const sh = stage.h > 0 ? stage.h : 1080;
  const k = Math.max(0.01, Math.min(box.w / sw, box.h / sh));
  const w = Math.floor(sw * k);
  const h = Math.floor(sh * k);
  return { k, w, h, left: Math.floor((box.w - w) / 2), top: Math.floor((box.h - h) / 2) };
}

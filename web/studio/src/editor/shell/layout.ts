// How the project page shares its room: which panes show and how big they are, from the row's width,
// the main area's height and the person's switches and sizes; and where those switches and sizes are
// kept between visits.
//
//   const l = paneLayout({ ...defaultSwitches(), width: 1280, height: 700, windowHeight: 800, contentHeight: 180 });
//   if (l.inspector.shown) drawInspector(l.inspector.width);
//   saveTimelineHeight(l.timelineHeight);

import { LOCAL, readLocal, writeLocal } from '../../lib/storage';

export const TITLEBAR_PX = 32;
export const PAD_PX = 6;
export const ASSETS_MIN = 200;
export const ASSETS_DEFAULT = 280;
export const LAYERS_MIN = 180;
export const LAYERS_DEFAULT = 240;
export const INSPECTOR_DEFAULT = 300;
export const INSPECTOR_MIN = 240;
export const TIMELINE_MIN = 104;
/** The viewer's least height under a timeline, with the seam between them. */
export const VIEWER_MIN_H = 220;
export const SEAM_PX = 6;
/** Below this row width an inspector with nothing to show gives its room to the viewer. */
export const NARROW_ROW = 820;

export type LayoutInput = {
  /** The row's width (W) and the main area's height (H, 0 while not measured). */
  width: number;
  height: number;
  windowHeight: number;
  inspectorOn: boolean;
  inspectorWidth: number;
  selectionEmpty: boolean;
  assetsOn: boolean;
  assetsWidth: number;
  /** The chat panel shows the assets itself. */
  assetsHosted: boolean;
  layersOn: boolean;
  layersWidth: number;
  timelineOn: boolean;
  /** The height the person last gave the timeline, or null. */
  savedTimelineHeight: number | null;
  /** The height the timeline's rows want. */
  contentHeight: number;
};

export type PaneBox = { shown: boolean; width: number };
export type Layout = {
  inspector: PaneBox;
  assets: PaneBox;
  layers: PaneBox;
  timeline: { shown: boolean; height: number };
};

/** The inspector's width for a row: the saved width within W − 288, at least 200. */
export const inspectorWidthFor = (saved: number, W: number) => Math.max(200, Math.min(saved, W - 288));

/** The timeline's height: a saved height leaves the viewer 220 px, else its rows' height within
 *  200 px and 45 % of the window (and of the main area once measured). */
export function timelineHeightFor(saved: number | null, contentHeight: number, H: number, windowHeight: number): number {
  if (saved !== null && Number.isFinite(saved)) {
    const limited = H > 0 ? Math.min(saved, H - VIEWER_MIN_H - SEAM_PX) : saved;
    return Math.max(TIMELINE_MIN, limited);
  }
  let h = Math.min(Math.max(contentHeight, 200), 0.45 * windowHeight);
  if (H > 0) h = Math.min(h, Math.max(TIMELINE_MIN, 0.45 * H));
  return Math.round(h);
}

/** The panes of the main area for one measure of the page. */
export function paneLayout(i: LayoutInput): Layout {
  const W = i.width;
  const inspectorShown = i.inspectorOn && !(W < NARROW_ROW && i.selectionEmpty);
  const inspectorWidth = inspectorWidthFor(i.inspectorWidth, W);
  const inspectorTaken = inspectorShown ? inspectorWidth : 0;
  const assetsWidth = Math.min(i.assetsWidth, W - inspectorTaken - 456);
  const assetsShown = i.assetsOn && !i.assetsHosted && assetsWidth >= ASSETS_MIN;
  const assetsTaken = assetsShown ? assetsWidth : 0;
  const layersWidth = Math.min(i.layersWidth, W - inspectorTaken - assetsTaken - 296);
  const layersShown = i.layersOn && layersWidth >= LAYERS_MIN;
  return {
    inspector: { shown: inspectorShown, width: inspectorWidth },
    assets: { shown: assetsShown, width: Math.max(0, assetsWidth) },
    layers: { shown: layersShown, width: Math.max(0, layersWidth) },
    timeline: { shown: i.timelineOn, height: timelineHeightFor(i.savedTimelineHeight, i.contentHeight, i.height, i.windowHeight) },
  };
}

/** Whether switching assets or layers on in this row leaves no room for the inspector too. */
export function crowdsInspector(i: LayoutInput, pane: 'assets' | 'layers'): boolean {
  const on = { ...i, [pane === 'assets' ? 'assetsOn' : 'layersOn']: true };
  const l = paneLayout(on);
  return !(pane === 'assets' ? l.assets.shown : l.layers.shown) && l.inspector.shown;
}

/** A seam moved by the keyboard: 16 px a press, 48 px with Shift; null for other keys. */
export function seamStep(key: string, shift: boolean, forward: 'ArrowRight' | 'ArrowDown' | 'ArrowLeft' | 'ArrowUp'): number | null {
  const size = shift ? 48 : 16;
  const back = { ArrowRight: 'ArrowLeft', ArrowLeft: 'ArrowRight', ArrowDown: 'ArrowUp', ArrowUp: 'ArrowDown' }[forward];
  if (key === forward) return size;
  if (key === back) return -size;
  return null;
}

// ---- What is kept between visits -----------------------------------------------------------------

export type Switches = {
  assetsOn: boolean;
  layersOn: boolean;
  timelineOn: boolean;
  inspectorOn: boolean;
  assetsWidth: number;
  layersWidth: number;
  inspectorWidth: number;
  savedTimelineHeight: number | null;
};

const flag = (key: string, fallback: boolean) => {
  const v = readLocal(key);
  return v === null ? fallback : v === '1' || v === 'true';
};
const size = (key: string) => {
  const v = readLocal(key);
  const n = v === null ? NaN : Number(v);
  return Number.isFinite(n) && n > 0 ? n : null;
};

/** The switches and sizes as stored (assets, layers and timeline switches, inspector width and
 *  timeline height), the rest at their defaults. */
export function defaultSwitches(): Switches {
  return {
    assetsOn: flag(LOCAL.projectAssets, true),
    layersOn: flag(LOCAL.projectLayers, false),
    timelineOn: flag(LOCAL.projectTimeline, true),
    inspectorOn: true,
    assetsWidth: ASSETS_DEFAULT,
    layersWidth: LAYERS_DEFAULT,
    inspectorWidth: Math.max(INSPECTOR_MIN, size(LOCAL.projectInspectorW) ?? INSPECTOR_DEFAULT),
    savedTimelineHeight: size(LOCAL.projectTimelineH),
  };
}

/** Stores the switches that last beyond the page. */
export function storeSwitch(name: 'assetsOn' | 'layersOn' | 'timelineOn', on: boolean) {
  const key = { assetsOn: LOCAL.projectAssets, layersOn: LOCAL.projectLayers, timelineOn: LOCAL.projectTimeline }[name];
  writeLocal(key, on ? '1' : '0');
}

/** Stores a size at the end of a resize. */
export function storeSize(name: 'inspectorWidth' | 'savedTimelineHeight', px: number) {
  writeLocal(name === 'inspectorWidth' ? LOCAL.projectInspectorW : LOCAL.projectTimelineH, String(Math.round(px)));
}

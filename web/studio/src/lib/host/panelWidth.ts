// The assistant panel's width: the saved width when it is at least 340 pixels, else 400, always
// between 340 and the window's width less 640 (340 when the window is narrower than that).

export const PANEL_MIN = 340;
export const PANEL_DEFAULT = 400;
/** What the panel leaves to the editor on its left. */
export const EDITOR_KEEP = 640;

export function panelWidthFor(saved: unknown, windowWidth: number): number {
  const w = typeof saved === 'number' && Number.isFinite(saved) && saved >= PANEL_MIN ? Math.round(saved) : PANEL_DEFAULT;
  return Math.max(PANEL_MIN, Math.min(w, windowWidth - EDITOR_KEEP));
}

/** A width the person asked for (dragging, arrow keys) kept between 340 and the window less 640. */
export function clampPanelWidth(width: number, windowWidth: number): number {
  return Math.max(PANEL_MIN, Math.min(Math.round(width), windowWidth - EDITOR_KEEP));
}

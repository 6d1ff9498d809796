// The project page's keyboard dispatcher: a key press outside text fields, menus and dialogs becomes
// one of the 56 actions of the person's key scheme (matched by physical key, so letters work on any
// layout) and reaches the transport, the edit store or the timeline's commands.
//
//   window.addEventListener('keydown', (e) => dispatchKey(e, context()));
//   window.addEventListener('keyup', (e) => releaseKey(e, context()));

import type { ActionId } from '../shortcuts/keymap';
import type { EditorKeys } from '../shortcuts/keys';
import type { Transport } from '../player/transport';
import type { TimelineCommands } from '../timeline/view/TimelineView';
import { cutPoints } from '../timeline/actions';
import type { TimelineLane } from '../timeline/lanes';

type KeyLike = {
  key: string; code?: string; ctrlKey: boolean; metaKey: boolean; shiftKey: boolean; altKey: boolean; repeat?: boolean;
  target: EventTarget | null; preventDefault?: () => void;
};

/** Whether a key press is the page's rather than a text field's, a menu's or a dialog's. */
export function isEditorKey(e: { target: EventTarget | null }): boolean {
  const el = e.target as HTMLElement | null;
  if (!el || typeof el.closest !== 'function') return true;
  if (el.closest('input, textarea, select, [contenteditable=""], [contenteditable="true"], [role="menu"], [role="dialog"], [role="listbox"]')) return false;
  return true;
}

/** What the dispatcher reaches on the page. */
export type KeyContext = {
  keys: EditorKeys;
  transport: Transport;
  timeline: TimelineCommands | null;
  lanes: TimelineLane[];
  selected: string[];
  undo: () => void;
  redo: () => void;
  /** A file is open in the media viewer (the shuttle and markers are the viewer's then). */
  viewerOpen?: boolean;
  /** The element that has the focus (document.activeElement). */
  focus?: Element | null;
  /** Opens the inspector on the selected clip with its speed field focused. */
  openSpeed?: () => void;
  /** Hands the selection to the chat; absent when the chat does not offer it. */
  refer?: () => void;
  /** The layer clipboard: copy the stage's selected layer (false when none is selected), paste it
   *  (false when it holds none), and empty it (copying clips does). */
  layers?: { copy: () => boolean; paste: () => boolean; clear: () => void };
  /** Selects every layer of the stage when the focus is on the page, the viewer or the stage (false
   *  when it is elsewhere or there is no stage). */
  selectLayers?: () => boolean;
  /** The marker keys while the timeline is not shown (while it is, its own commands take them). */
  markers?: Pick<TimelineCommands, 'addMarker' | 'stepMarker'> | null;
  /** Whether a text of the picture is being typed in place: until the caret is in it, a key meant
   *  for the text (Control+A among them) must not act on the timeline or the stage. */
  typingInPicture?: () => boolean;
};

const ONE_SHOT = new Set<ActionId>(['undo', 'redo', 'split', 'split-all', 'toggle-magnet', 'toggle-snap', 'toggle-linkage', 'loop',
  'mark-in', 'mark-out', 'clear-range', 'range-clip', 'play-range', 'select-mode', 'split-mode', 'ripple-start', 'ripple-end', 'add-marker',
  'select-left', 'select-right', 'select-all', 'zoom-fit', 'zoom-reset', 'remove', 'ripple-delete', 'go-in', 'go-out', 'speed', 'refer',
  'next-marker', 'prev-marker']);

const focusIsControl = (el: Element | null | undefined) => Boolean(el && el.closest?.('button, a[href], summary'));
const focusIsSlider = (el: Element | null | undefined) => Boolean(el && el.closest?.('[role="slider"], input[type="range"]'));

function transportAction(id: ActionId, c: KeyContext): boolean {
  const tr = c.transport;
  const long = tr.lengthMs > 0;
  switch (id) {
    case 'shuttle-back': case 'shuttle-stop': case 'shuttle-forward':
      if (!long || c.viewerOpen) return false;
      tr.shuttleKey(id === 'shuttle-back' ? 'j' : id === 'shuttle-stop' ? 'k' : 'l');
      return true;
    case 'frame-back': case 'frame-forward': tr.step(id === 'frame-back' ? -1 : 1); return true;
    case 'jump-back': case 'jump-forward': tr.step(id === 'jump-back' ? -10 : 10); return true;
    case 'start': tr.seekPaused(0); return true;
    case 'end': tr.seekPaused(tr.lengthMs); return true;
    case 'prev-cut': case 'next-cut': {
      const at = tr.cutFrom(cutPoints(c.lanes), id === 'prev-cut' ? -1 : 1);
      if (at !== null) tr.seekPaused(at);
      return true;
    }
    case 'mark-in': tr.markIn(); return true;
    case 'mark-out': tr.markOut(); return true;
    case 'clear-range': tr.setRange(null); return true;
    case 'go-in': if (tr.range) tr.seekPaused(tr.range.startMs); return true;
    case 'go-out': if (tr.range) tr.seekPaused(tr.range.endMs); return true;
    case 'loop': tr.toggleLoop(); return true;
    case 'play-range': tr.playRange(); return true;
    case 'range-clip': {
      const blocks = c.lanes.flatMap((l) => l.blocks).filter((b) => b.clipId && c.selected.includes(b.clipId));
      if (blocks.length > 0) tr.setRange({ startMs: Math.min(...blocks.map((b) => b.startMs)), endMs: Math.max(...blocks.map((b) => b.endMs)) });
      return true;
    }
    default: return false;
  }
}

// Markers are the film's: with the timeline hidden the page's own marker commands take the keys;
// none while the film has no length or a file is open in the viewer.
function markerAction(id: ActionId, c: KeyContext): boolean {
  if (id !== 'add-marker' && id !== 'next-marker' && id !== 'prev-marker') return false;
  const m = c.timeline ?? c.markers;
  if (!m || c.transport.lengthMs <= 0 || c.viewerOpen) return false;
  if (id === 'add-marker') m.addMarker(); else m.stepMarker(id === 'next-marker' ? 1 : -1);
  return true;
}

function timelineAction(id: ActionId, c: KeyContext): boolean {
  const tl = c.timeline;
  if (!tl) return false;
  switch (id) {
    case 'split': tl.split(); return true;
    case 'split-all': tl.splitAll(); return true;
    case 'nudge-back': case 'nudge-forward': tl.nudge(id === 'nudge-back' ? -1 : 1); return true;
    case 'zoom-fit': tl.zoomFit(); return true;
    case 'zoom-in': tl.zoomIn(); return true;
    case 'zoom-out': tl.zoomOut(); return true;
    case 'zoom-reset': tl.zoomReset(); return true;
    case 'select-left': case 'select-right': tl.selectSide(id === 'select-left' ? -1 : 1); return true;
    case 'ripple-start': tl.rippleTrimStart(); return true;
    case 'ripple-end': tl.rippleTrimEnd(); return true;
    case 'toggle-snap': tl.toggleSnap(); return true;
    case 'toggle-magnet': tl.toggleMagnet(); return true;
    case 'toggle-linkage': tl.toggleLinkage(); return true;
    case 'remove': case 'ripple-delete': tl.remove(id === 'ripple-delete'); return true;
    case 'copy': c.layers?.clear(); tl.copy(); return true;
    case 'cut': tl.cut(); return true;
    case 'paste': tl.paste(); return true;
    case 'duplicate': tl.duplicate(); return true;
    case 'copy-attrs': tl.copyAttrs(); return true;
    case 'paste-attrs': tl.pasteAttrs(); return true;
    case 'detach-audio': tl.detachAudio(); return true;
    case 'select-mode': tl.setMode('select'); return true;
    case 'split-mode': tl.setMode('split'); return true;
    case 'select-all':
      if (!tl.focused()) return false;
      tl.selectAll();
      return true;
    default: return false;
  }
}

/** Handles a key press: the action it triggers, or null when the press is not the page's. */
export function dispatchKey(e: KeyLike, c: KeyContext): ActionId | 'escape' | null {
  if (!isEditorKey(e) || c.typingInPicture?.()) return null;
  const id = c.keys.action(e);
  if (!id) {
    if (e.key === 'Escape' && !e.ctrlKey && !e.metaKey && !e.altKey && !e.shiftKey) {
      c.transport.setRange(null);
      c.timeline?.escape();
      return 'escape';
    }
    return null;
  }
  const focus = c.focus ?? null;
  if (id === 'play-pause') {
    if (focusIsControl(focus)) return null;
    e.preventDefault?.();
    if (e.repeat) return id;
    (focus as HTMLElement | null)?.blur?.();
    c.transport.togglePlay();
    return id;
  }
  if (/^(frame|jump)-|^(start|end)$/.test(id) && focusIsSlider(focus)) return null;
  // A held key repeats steps and nudges, never one-shot actions or shuttle steps.
  if (e.repeat && (ONE_SHOT.has(id) || id.startsWith('shuttle-'))) {
    e.preventDefault?.();
    return id;
  }
  let done = false;
  if (id === 'undo') { c.undo(); done = true; }
  else if (id === 'redo') { c.redo(); done = true; }
  else if (id === 'speed') { done = c.selected.length === 1 && Boolean(c.openSpeed); if (done) c.openSpeed!(); }
  else if (id === 'refer') { done = Boolean(c.refer); if (done) c.refer!(); }
  else if (id === 'copy' && c.layers?.copy()) done = true;
  else if (id === 'paste' && c.layers?.paste()) done = true;
  else if (id === 'select-all' && !c.timeline?.focused() && c.selectLayers?.()) done = true;
  else done = transportAction(id, c) || markerAction(id, c) || timelineAction(id, c);
  if (!done) return null;
  e.preventDefault?.();
  return id;
}

/** A key let go: releasing the stop key ends stepping with J and L. */
export function releaseKey(e: KeyLike, c: KeyContext) {
  if (c.keys.is(e, 'shuttle-stop') || e.key.toLowerCase() === 'k') c.transport.releaseStop();
}

// The editor's names in browser storage, window events and drag data, and guarded storage access:
// a storage that throws (disabled, full, a sandboxed frame) reads as empty and ignores writes.
//
//   const lang = readLocal(LOCAL.language);      // null when absent or storage refuses
//   writeLocal(LOCAL.theme, 'light');
//   window.dispatchEvent(new Event(WINDOW_EVENTS.prefs));

export const LOCAL = {
  language: 'frindlewick.language',
  theme: 'frindlewick.theme',
  projectAssets: 'frindlewick.project.assets',
  projectLayers: 'frindlewick.project.layers',
  projectTimeline: 'frindlewick.project.timeline',
  projectTimelineH: 'frindlewick.project.timelineH',
  projectInspectorW: 'frindlewick.project.inspectorW',
  previewFitPages: 'frindlewick.preview.fitPages',
  previewRenders: 'frindlewick.preview.renders',
  previewStats: 'frindlewick.preview.stats',
  timelineSnap: 'frindlewick.timeline.snap',
  timelineMagnet: 'frindlewick.timeline.mainTrackMagnet',
  timelineLinkage: 'frindlewick.timeline.mainTrackLinkage',
  timelineSubtitleRow: 'frindlewick.timeline.subtitleRow',
  subtitles: 'frindlewick.subtitles',
  inspectorClosed: 'frindlewick.inspector.closed',
  inspectorTime: 'frindlewick.inspector.time',
  recentFonts: 'frindlewick.recentFonts',
  recentColors: 'frindlewick.colors.recent',
  layerClipboard: 'frindlewick.layer-clipboard',
  chatOpen: 'frindlewick.chat.open',
  chatWidth: 'frindlewick.chat.width',
  chatModel: 'frindlewick.chat.model',
  exportMoments: 'frindlewick.exportMoments.v1',
  exportCenter: 'frindlewick.exportCenter.v1',
  doctor: 'frindlewick-doctor',
} as const;

/** The media pool's key of a project (the older form is `frindlewick.media.<id>`). */
export const mediaKey = (projectId: string) => `frindlewick.media.v2.${projectId}`;

export const SESSION = {
  reloadedFor: 'frindlewick-studio:reloaded-for',
} as const;
export const exportTrayClosedKey = (projectId: string) => `frindlewick.exportTray.closed.${projectId}`;

export const WINDOW_EVENTS = {
  prefs: 'frindlewick:prefs',
  library: 'frindlewick:library',
  whatsNew: 'frindlewick:whats-new',
  skillsChanged: 'frindlewick:skills-changed',
} as const;

export const DRAG_TYPES = {
  ref: 'application/x-frindlewick-ref',
  resource: 'application/x-frindlewick-resource',
  media: 'application/x-frindlewick-media',
  tab: 'application/x-frindlewick-tab',
  pill: 'application/x-frindlewick-pill',
} as const;

function local(): Storage | null {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

function session(): Storage | null {
  try {
    return globalThis.sessionStorage ?? null;
  } catch {
    return null;
  }
}

function read(s: Storage | null, key: string): string | null {
  if (!s) return null;
  try {
    return s.getItem(key);
  } catch {
    return null;
  }
}

function write(s: Storage | null, key: string, value: string | null): boolean {
  if (!s) return false;
  try {
    if (value === null) s.removeItem(key);
    else s.setItem(key, value);
    return true;
  } catch {
    return false;
  }
}

/** The local-storage text at key, or null when absent or when storage refuses. */
export const readLocal = (key: string) => read(local(), key);
/** Stores (null removes) a local-storage text; false when storage refused. */
export const writeLocal = (key: string, value: string | null) => write(local(), key, value);
/** The session-storage text at key, or null when absent or refused. */
export const readSession = (key: string) => read(session(), key);
/** Stores a session-storage text; false when session storage is unavailable or refuses. */
export const writeSession = (key: string, value: string | null) => write(session(), key, value);
/** Whether session storage can be read and written at all. */
export function sessionWorks(): boolean {
  const s = session();
  if (!s) return false;
  try {
    s.getItem(SESSION.reloadedFor);
    return true;
  } catch {
    return false;
  }
}

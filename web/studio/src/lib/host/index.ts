// The contract with the desktop program's bridge object `frindlewickHost`: every member is optional,
// and each use below tests its member and falls back to what a plain browser page can do.
//
//   const host = readHost();                           // once, at start
//   openProject(host, id, navigate);                   // a tab in the desktop program, else navigate
//   const path = await pickFolder(host, { title });    // native dialog, else the studio's route

import { studioApi } from '../api';
import { LOCAL, readLocal, writeLocal } from '../storage';
import { clampPanelWidth, panelWidthFor } from './panelWidth';

export type Tab = {
  id: string; projectId: string; title: string; active: boolean; working: boolean; asking: boolean;
  exporting: number | null;
};
export type TabList = { self: string | null; tabs: Tab[] };
export type HostUpdate = null | { status: 'ready' | 'installing'; version: string; waiting: string | null };
export type UpdateState = {
  status: string; version: string; channel: string; availableVersion: string | null;
  /** The download's share in percent, 0..100. */
  progress: number;
  checkedAt: number | null; error: string | null;
};
export type CliStatus = {
  program: string; installed: string; onPath: boolean; conflict: string; supported: boolean;
  removable: boolean; transient: boolean; note: string;
};
export type ChatRef = { kind: string; [k: string]: unknown };
export type Selection = {
  projectId: string; time: number; refs: ChatRef[]; range: { start: number; end: number } | null;
  stage: { w: number; h: number };
};
export type Command = { type: string; [k: string]: unknown };
/** A skill the editor puts into the chat, in a new conversation when it asks for one. */
export type ChatSkill = { name: string; description?: string; newConversation?: boolean };
export type PanelState = {
  label: string; open: boolean; width: number; assets?: { open: boolean; bottom: number };
  onChange(listener: (p: PanelState) => void): (() => void) | void;
  setOpen(open: boolean): void;
  setWidth(width: number, commit: boolean): void;
  setAssetsOpen?(open: boolean): void;
};
type Unsub = () => void;

/** The bridge object as the editor reads it; every member may be missing. */
export type StudioHost = {
  version?: number;
  name?: string;
  titlebar?: { inset?: number; insetRight?: number; onChange?(l: (px: number) => void): Unsub };
  panel?: PanelState;
  refer?(ref: ChatRef): void;
  onSelection?(s: Selection): void;
  onHover?(ref: ChatRef | null): void;
  onCommand?(handler: (c: Command) => void): Unsub | void;
  useSkill?(skill: { name: string; description: string; newConversation: true }): void;
  projectChanged?(project: unknown): void;
  settings?: { onOpen?(l: () => void): Unsub };
  cli?: {
    onOpen?(l: () => void): Unsub; status?(): Promise<CliStatus>; install?(o?: { user: true }): Promise<unknown>;
    uninstall?(): Promise<unknown>; clients?(): Promise<unknown[]>; connect?(id: string): Promise<unknown>;
    config?(): Promise<string>;
  };
  tabs?: {
    list?(): Promise<TabList>; onChange?(l: (tabs: Tab[]) => void): Unsub; show?(id: string): void;
    close?(id: string): void; open?(projectId: string): void; move?(id: string, index: number): void;
    report?(r: { title: string } | { exporting: number | null } | { gone: true }): void;
    gone?(ids: string[]): Promise<unknown>; retitle?(id: string, title: string): Promise<unknown>;
    openRequest?(path: string): void; onPick?(l: () => void): Unsub; onCovered?(l: () => void): Unsub;
  };
  folders?: { pick?(o: { title?: string; button?: string; at?: string }): Promise<string | null>; pathOf?(f: File): string };
  update?: {
    onChange?(l: (u: HostUpdate) => void): Unsub; restart?(): Promise<{ ok: boolean; error?: string }>;
    onState?(l: (s: UpdateState) => void): Unsub; check?(): Promise<UpdateState>;
  };
  agents?: Bridge;
  asks?: { show?(asks: unknown[], answer: (id: string, allow: boolean) => void): void };
  developer?: { get?(): unknown; set?(patch: unknown): void; onChange?(l: (v: unknown) => void): Unsub };
  skills?: { add?(): void };
};

/** A member of the bridge the page calls: what it answers is read field by field. */
export type BridgeFn = (...a: unknown[]) => unknown;
/** A part of the bridge whose members the page looks up by name (the agents' calls). */
export type Bridge = Record<string, BridgeFn>;

/** The page's bridge object, read once: `frindlewickHost` when it is an object, else none. */
export function readHost(scope: Record<string, unknown> = globalThis as never): StudioHost | null {
  const h = scope.frindlewickHost;
  return h !== null && typeof h === 'object' ? (h as StudioHost) : null;
}

/** Whether a bridge member is a function the page may call (older desktop programs lack some). */
// A member keeps its own type where the bridge's type names it; any function passes.
export const isFn = (v: unknown): v is (...a: never[]) => unknown => typeof v === 'function';
const fn = isFn;

/** Whether the page runs in the desktop program's window (the bridge has tabs). */
export const hasTabs = (host: StudioHost | null) => Boolean(host?.tabs && typeof host.tabs === 'object');

/** Opens a project: the desktop program's tab, else the page navigates itself. */
export function openProject(host: StudioHost | null, id: string, navigate: (path: string) => void) {
  if (hasTabs(host) && fn(host!.tabs!.open)) host!.tabs!.open(id);
  else navigate(`/projects/${id}`);
}

/** Leaves a project that is gone: the tab is told, else the page goes home. */
export function leaveGoneProject(host: StudioHost | null, navigate: (path: string, replace?: boolean) => void) {
  if (hasTabs(host) && fn(host!.tabs!.report)) host!.tabs!.report({ gone: true });
  else navigate('/', true);
}

/** Reports the film's title to the tab strip (nothing in a plain browser). */
export function reportTitle(host: StudioHost | null, title: string) {
  if (fn(host?.tabs?.report)) host!.tabs!.report({ title });
}

/** A folder chosen with the desktop dialog, else the studio's dialog route; null when cancelled. */
export async function pickFolder(host: StudioHost | null, o: { title: string; button?: string; at?: string }) {
  if (fn(host?.folders?.pick)) {
    try {
      return (await host!.folders!.pick(o)) ?? null;
    } catch {
      return null;
    }
  }
  const path = await studioApi.pickFolder(o.title, o.at);
  return typeof path === 'string' && path !== '' ? path : null;
}

/** The local path of a dropped file (only during the drop), "" when the page cannot know it. */
export function pathOf(host: StudioHost | null, file: File): string {
  if (!fn(host?.folders?.pathOf)) return '';
  try {
    const p = host!.folders!.pathOf(file);
    return typeof p === 'string' ? p : '';
  } catch {
    return '';
  }
}

/** Whether every dropped file has a local path, so they can be brought in by path, not uploaded. */
export function dropPaths(host: StudioHost | null, files: File[]): string[] | null {
  const paths = files.map((f) => pathOf(host, f));
  return paths.length > 0 && paths.every((p) => p !== '') ? paths : null;
}

/** The type the desktop program gives the stand-in of a dropped folder (the desktop's name for one). */
export const FOLDER_TYPE = 'inode/directory';

/** What the page knows of one dropped item: its file, and whether the browser's own entry for it is a
 *  folder (the desktop program's stand-ins have no such entry; their type tells). */
export type DroppedItem = { file: File; folder: boolean };

/** The dropped items of a drop, read while the drop is handled (entries are gone after it). */
export function droppedItems(dt: DataTransfer | null): DroppedItem[] {
  const out: DroppedItem[] = [];
  for (const item of Array.from(dt?.items ?? [])) {
    if (item.kind !== 'file') continue;
    const file = item.getAsFile();
    if (!file) continue;
    let folder = false;
    try {
      folder = isFn(item.webkitGetAsEntry) && item.webkitGetAsEntry()?.isDirectory === true;
    } catch {
      folder = false;
    }
    out.push({ file, folder });
  }
  return out;
}

/** The local path of the first dropped folder; "" when the drop holds none (or the bridge cannot tell
 *  its path), null without a bridge that gives paths (the drop is then not the page's to take). */
export function droppedFolderPath(host: StudioHost | null, items: DroppedItem[]): string | null {
  if (!fn(host?.folders?.pathOf)) return null;
  const first = items.find((i) => i.folder || i.file.type === FOLDER_TYPE);
  return first ? pathOf(host, first.file) : '';
}

// ---- The chat members and their in-page fallbacks -------------------------------------------------

/** The assistant's own handlers, used where the bridge lacks a chat member. */
export type ChatHandlers = {
  refer(ref: ChatRef): void;
  useSkill(skill: { name: string; description: string; newConversation: true }): void;
  onSelection(s: Selection): void;
  onHover(ref: ChatRef | null): void;
  onCommand(handler: (c: Command) => void): Unsub;
};

/** The page's own chat handlers: items wait in a queue for the chat, the latest selection is kept. */
export class PageChat implements ChatHandlers {
  queue: ({ ref: ChatRef } | { skill: unknown })[] = [];
  selection: Selection | null = null;
  hover: ChatRef | null = null;
  private handler: ((c: Command) => void) | null = null;
  constructor(private panel: ChatPanelState) {}
  private put: ((ref: ChatRef) => void) | null = null;
  private putSkill: ((skill: ChatSkill) => void) | null = null;
  refer(ref: ChatRef) {
    this.panel.setOpen(true);
    if (this.put) this.put(ref); else this.queue.push({ ref });
  }
  /** The page's own panel takes the references and skills that waited, in order, and every later
   *  one, until it lets go. */
  take(put: (ref: ChatRef) => void, putSkill: (skill: ChatSkill) => void = () => {}): Unsub {
    this.put = put;
    this.putSkill = putSkill;
    const waiting = this.queue;
    this.queue = [];
    for (const q of waiting) if ('ref' in q) put(q.ref); else putSkill(q.skill as ChatSkill);
    return () => { if (this.put === put) { this.put = null; this.putSkill = null; } };
  }
  useSkill(skill: ChatSkill) {
    this.panel.setOpen(true);
    if (this.putSkill) this.putSkill(skill); else this.queue.push({ skill });
  }
  onSelection(s: Selection) { this.selection = s; }
  onHover(ref: ChatRef | null) { this.hover = ref; }
  onCommand(handler: (c: Command) => void): Unsub {
    this.handler = handler;
    return () => { if (this.handler === handler) this.handler = null; };
  }
  /** Hands a command from the chat to the one registered handler. */
  command(c: Command) { this.handler?.(c); }
}

/** The chat panel's state kept by the page itself (local storage), the fallback of `panel`. */
export class ChatPanelState implements PanelState {
  label = 'Chat';
  private listeners = new Set<(p: PanelState) => void>();
  /** The width while the seam is dragged, before it is saved. */
  private dragged: number | null = null;
  constructor(private windowWidth: () => number = () => globalThis.innerWidth ?? 1280) {}
  get open() { return readLocal(LOCAL.chatOpen) === '1'; }
  get width() {
    const saved = readLocal(LOCAL.chatWidth);
    return panelWidthFor(this.dragged ?? (saved === null ? NaN : Number(saved)), this.windowWidth());
  }
  onChange(listener: (p: PanelState) => void) {
    this.listeners.add(listener);
    return () => { this.listeners.delete(listener); };
  }
  setOpen(open: boolean) { writeLocal(LOCAL.chatOpen, open ? '1' : '0'); this.tell(); }
  setWidth(width: number, commit: boolean) {
    const w = clampPanelWidth(width, this.windowWidth());
    this.dragged = commit ? null : w;
    if (commit) writeLocal(LOCAL.chatWidth, String(w));
    this.tell();
  }
  private tell() { for (const l of [...this.listeners]) l(this); }
}

/** The record of chat members the screens use: the bridge's own (bound to it), else the page's. */
export function chatMembers(host: StudioHost | null, own: ChatHandlers): ChatHandlers {
  const pick = <K extends keyof ChatHandlers>(k: K): ChatHandlers[K] => {
    const m = host?.[k];
    return (fn(m) ? m.bind(host) : own[k].bind(own)) as ChatHandlers[K];
  };
  const onCommand = pick('onCommand');
  return {
    refer: pick('refer'),
    useSkill: pick('useSkill'),
    onSelection: pick('onSelection'),
    onHover: pick('onHover'),
    // A bridge whose subscription gives back nothing still gets a callable unsubscribe.
    onCommand: (h) => {
      const off = onCommand(h);
      return fn(off) ? off : () => {};
    },
  };
}

/** The panel: the bridge's when present, else the page's own chat panel. */
export const panelOf = (host: StudioHost | null, own: PanelState): PanelState =>
  host?.panel && typeof host.panel === 'object' ? host.panel : own;

/** The panel's width as the editor reads it: negative or not a number counts as 0. */
export const panelWidth = (p: PanelState) => (typeof p.width === 'number' && p.width > 0 ? p.width : 0);

/** A command from the chat checked as the editor takes it: null when it must be ignored. */
export function checkCommand(c: unknown): Command | null {
  if (!c || typeof c !== 'object' || typeof (c as Command).type !== 'string') return null;
  const cmd = { ...(c as Command) };
  const finite = (v: unknown) => typeof v === 'number' && Number.isFinite(v);
  switch (cmd.type) {
    case 'seek':
      return finite(cmd.time) ? cmd : null;
    case 'show-box':
      return finite(cmd.time) ? cmd : null;
    case 'show-range':
    case 'show-subtitle': {
      if (!finite(cmd.start) || !finite(cmd.end)) return null;
      const a = Math.max(0, Math.min(cmd.start as number, cmd.end as number));
      const b = Math.max(0, Math.max(cmd.start as number, cmd.end as number));
      return { ...cmd, start: a, end: b };
    }
    default:
      return cmd;
  }
}

/** Calls a subscription of the bridge and always gives back a callable unsubscribe. */
export function listen<T extends unknown[]>(sub: ((l: (...a: T) => void) => Unsub | void) | undefined,
  owner: unknown, listener: (...a: T) => void): Unsub {
  if (!fn(sub)) return () => {};
  const off = sub.call(owner, listener);
  return fn(off) ? off : () => {};
}

/** Listens to the desktop menu's items that open the settings: at 'general', or at the command line
 *  and AI assistants ('cli'). */
export function listenSettingsMenu(host: StudioHost | null, open: (section: 'general' | 'cli') => void): Unsub {
  const offSettings = listen(host?.settings?.onOpen, host?.settings, () => open('general'));
  const offCli = listen(host?.cli?.onOpen, host?.cli, () => open('cli'));
  return () => { offSettings(); offCli(); };
}

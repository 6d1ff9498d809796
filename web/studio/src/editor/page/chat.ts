// The project page and the chat beside it: the chat panel (the desktop program's, else the page's
// own) with the chat's members, the selection reported to the chat after it changes, and the chat's
// commands (seek, ranges, subtitles, tracks, clips, files and their ring in the pool, the marks of
// the chat's draft, the settings).
//
//   const { panel, chat } = useChatPanel(host);
//   useChatLink({ chat, page, id, lanes, stage, commands: { pause, seek, select, setRange, showSubtitles, openSettings } });

import { useEffect, useMemo, useRef, useState } from 'react';
import { ChatPanelState, PageChat, chatMembers, checkCommand, panelOf, type ChatHandlers, type Command, type StudioHost } from '../../lib/host';
import type { TimelineLane } from '../timeline/lanes';
import type { ProjectPage } from './page';
import { SelectionReport, clipRef, layerRef } from './refs';
import { chatRing, ringedBy } from '../pool/poolRing';
import { NO_MARKS, draftMarks, marksOf } from '../draftMarks';

/** The chat panel, redrawn whenever it changes, and the chat's members. */
export function useChatPanel(host: StudioHost | null) {
  const own = useMemo(() => new ChatPanelState(), []);
  const panel = panelOf(host, own);
  const page = useMemo(() => new PageChat(own), [own]);
  const chat = useMemo(() => chatMembers(host, page), [host, page]);
  const [, redraw] = useState(0);
  useEffect(() => {
    const off = panel.onChange((() => redraw((n) => n + 1)) as never);
    return typeof off === 'function' ? off : undefined;
  }, [panel]);
  // The page's own assistant panel shows only where the bridge brings no panel of its own.
  return { panel, chat, page: panel === own ? page : null };
}

/** What the chat's commands act on. Times are film milliseconds. */
export type CommandDeps = {
  lanes: TimelineLane[];
  pause: () => void;
  seek: (ms: number) => void;
  select: (ids: string[]) => void;
  setRange: (r: { startMs: number; endMs: number }) => void;
  showSubtitles: () => void;
  /** Flashes a box of the stage (stage pixels) on the picture. */
  flashBox?: (box: { x: number; y: number; w: number; h: number }) => void;
  openSettings: (section: string) => void;
  showFile?: (path: string) => void;
  /** Opens the examples gallery, on the example of that id or address when one is named. */
  showExamples?: (open?: string) => void;
  /** Closes the gallery the chat opened (a library the person opened stays). */
  closeExamples?: () => void;
};

/** Does what a checked chat command asks; commands this page does not know are passed over. */
export function runCommand(cmd: Command, d: CommandDeps) {
  const ms = (s: unknown) => Math.round((s as number) * 1000);
  const range = () => ({ startMs: ms(cmd.start), endMs: ms(cmd.end) });
  switch (cmd.type) {
    case 'seek': d.pause(); d.seek(ms(cmd.time)); break;
    case 'show-box': {
      d.seek(ms(cmd.time));
      const b = cmd.box as Record<string, unknown> | undefined;
      const n = (v: unknown) => typeof v === 'number' && Number.isFinite(v);
      if (b && n(b.x) && n(b.y) && n(b.w) && n(b.h)) d.flashBox?.({ x: b.x as number, y: b.y as number, w: b.w as number, h: b.h as number });
      break;
    }
    case 'show-range': d.setRange(range()); d.seek(range().startMs); break;
    case 'show-subtitle': d.showSubtitles(); d.setRange(range()); d.seek(range().startMs); break;
    case 'show-track': {
      const lane = d.lanes.find((l) => l.docIndex !== undefined && l.docIndex === cmd.track);
      if (lane) d.select(lane.blocks.flatMap((b) => (b.clipId ? [b.clipId] : [])));
      break;
    }
    case 'select-clip': {
      // By id, else by its place ("film.html#<track>.<clip>"), which a clip without an id has.
      const blocks = d.lanes.flatMap((l) => l.blocks);
      const block = typeof cmd.id === 'string' ? blocks.find((b) => b.clipId === cmd.id)
        : typeof cmd.loc === 'string' ? blocks.find((b) => b.loc === cmd.loc) : undefined;
      if (!block) break;
      if (block.clipId) d.select([block.clipId]);
      if (cmd.seek) d.seek(block.startMs);
      break;
    }
    case 'settings': d.openSettings(typeof cmd.section === 'string' ? cmd.section : 'agents'); break;
    case 'show-file': if (typeof cmd.path === 'string') d.showFile?.(cmd.path); break;
    case 'show-examples': d.showExamples?.(typeof cmd.open === 'string' && cmd.open ? cmd.open : undefined); break;
    case 'close-examples': d.closeExamples?.(); break;
    case 'highlight': chatRing.set(ringedBy(cmd.ref)); break;
    case 'draft-refs': draftMarks.set(marksOf(cmd.refs)); break;
  }
}

/** Reports the selected clips and the playhead to the chat once the project is open, and does what
 *  the chat asks; `flushSelection` sends a report still waiting out its delay at once. */
export function useChatLink({ chat, page, id, lanes, stage, commands }: {
  chat: ChatHandlers; page: ProjectPage; id: string; lanes: TimelineLane[]; stage: { w: number; h: number };
  /** What the commands act on besides the lanes (read as of the latest render). */
  commands: Omit<CommandDeps, 'lanes'>;
}) {
  const report = useMemo(() => new SelectionReport((s) => chat.onSelection(s)), [chat]);
  useEffect(() => () => { report.stop(); chat.onHover(null); }, [report, chat]);
  const latest = useRef<CommandDeps>({ ...commands, lanes });
  latest.current = { ...commands, lanes };
  useEffect(() => {
    page.refer = chat.refer ? (ref) => chat.refer(ref) : null;
    return () => { page.refer = null; };
  }, [chat, page]);
  // What the pointer is over on the stage, as the chat reads it.
  useEffect(() => {
    page.onHover = (h) => {
      const now = latest.current;
      if (!h) return chat.onHover(null);
      if ('clipId' in h) {
        const lane = now.lanes.find((l) => l.blocks.some((b) => b.clipId === h.clipId));
        const block = lane?.blocks.find((b) => b.clipId === h.clipId);
        return chat.onHover(block ? clipRef(block, id, lane!.docIndex) : null);
      }
      chat.onHover(layerRef({ ...(h.element as Parameters<typeof layerRef>[0]), rect: h.box }, page.playheadMs, stage));
    };
    return () => { page.onHover = null; };
  }, [chat, page, id, stage.w, stage.h]);
  useEffect(() => {
    const off = chat.onCommand((c) => {
      const cmd = checkCommand(c);
      if (cmd) runCommand(cmd, latest.current);
    });
    // A draft's marks belong to the project it was written in.
    return () => { off(); draftMarks.set(NO_MARKS); };
  }, [chat, page]);
  useEffect(() => {
    if (!page.reply) return;
    const refs = lanes.flatMap((l) => l.blocks.filter((b) => b.clipId && page.selected.includes(b.clipId)).map((b) => clipRef(b, id, l.docIndex)));
    report.changed({ projectId: id, time: Math.round(page.playheadMs) / 1000, refs, range: null, stage: { w: stage.w, h: stage.h } });
  }, [report, page.playheadMs, page.selected, lanes, stage.w, stage.h]);
  return { flushSelection: () => report.flush() };
}

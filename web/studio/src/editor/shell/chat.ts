// The project page and the chat beside it: the chat panel (the desktop program's, else the page's
// own) with the chat's members, the selection reported to the chat after it changes, and the chat's
// commands (seek, select a clip, open the settings).
//
//   const { panel, chat } = useChatPanel(host);
//   useChatLink({ chat, page, id, lanes, stage, openSettings: setSettings });

import { useEffect, useMemo, useState } from 'react';
import { ChatPanelState, PageChat, chatMembers, checkCommand, panelOf, type ChatHandlers, type StudioHost } from '../../lib/host';
import type { TimelineLane } from '../timeline/lanes';
import type { ProjectPage } from './page';
import { SelectionReport, clipRef } from './refs';

/** The chat panel, redrawn whenever it changes, and the chat's members. */
export function useChatPanel(host: StudioHost | null) {
  const own = useMemo(() => new ChatPanelState(), []);
  const panel = panelOf(host, own);
  const chat = useMemo(() => chatMembers(host, new PageChat(own)), [host, own]);
  const [, redraw] = useState(0);
  useEffect(() => {
    const off = panel.onChange((() => redraw((n) => n + 1)) as never);
    return typeof off === 'function' ? off : undefined;
  }, [panel]);
  return { panel, chat };
}

/** Reports the selected clips and the playhead to the chat once the project is open, and does what
 *  the chat asks. */
export function useChatLink({ chat, page, id, lanes, stage, openSettings, showFile }: {
  chat: ChatHandlers; page: ProjectPage; id: string; lanes: TimelineLane[]; stage: { w: number; h: number };
  openSettings: (section: string) => void;
  /** Opens the assets and selects a file there. */
  showFile?: (path: string) => void;
}) {
  const report = useMemo(() => new SelectionReport((s) => chat.onSelection(s)), [chat]);
  useEffect(() => () => { report.stop(); chat.onHover(null); }, [report, chat]);
  useEffect(() => {
    page.refer = chat.refer ? (ref) => chat.refer(ref) : null;
    return () => { page.refer = null; };
  }, [chat, page]);
  useEffect(() => chat.onCommand((c) => {
    const cmd = checkCommand(c);
    if (cmd?.type === 'seek') page.setPlayhead((cmd.time as number) * 1000);
    else if (cmd?.type === 'select-clip' && typeof cmd.id === 'string') page.select([cmd.id]);
    else if (cmd?.type === 'settings') openSettings(typeof cmd.section === 'string' ? cmd.section : 'general');
    else if (cmd?.type === 'show-file' && typeof cmd.path === 'string') showFile?.(cmd.path);
  }), [chat, page]);
  useEffect(() => {
    if (!page.reply) return;
    const refs = lanes.flatMap((l) => l.blocks.filter((b) => b.clipId && page.selected.includes(b.clipId)).map((b) => clipRef(b, id, l.docIndex)));
    report.changed({ projectId: id, time: Math.round(page.playheadMs) / 1000, refs, range: null, stage: { w: stage.w, h: stage.h } });
  }, [report, page.playheadMs, page.selected, lanes, stage.w, stage.h]);
}

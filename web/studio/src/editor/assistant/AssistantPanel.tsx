// The assistant panel at the right edge of the project editor: the session header, each turn (the
// prompt bubble, the work rows, the reply with its reference chips, the running status and the end
// line), the permission and question dialogs, the composer with its queue and model menu, and the
// seam that resizes it. It draws the conversation (conversation.ts) and sends chips' commands back
// into the editor.

import { useEffect, useMemo, useRef, useState, useSyncExternalStore, type KeyboardEvent, type ReactNode } from 'react';
import type { ChatRef, Command, PanelState, Selection } from '../../lib/host';
import { format } from '../../lib/words';
import { currentLanguage, useWords } from '../../lib/prefs';
import { Conversation } from './conversation';
import { markHidden, replyMarks, type Chip } from './compose';
import { foldLine, relativeTime, replyText, rowsOf } from './display';
import { sizeText } from './attachments';
import { MARK } from './compose';
import { Composer, type ComposerLink } from './Composer';
import type { ChatItem, LiveTurn, Permission } from './liveTurn';
import type { AssistantClient, ChangedFile, Changes } from './client';
import { useOutsideAgent } from './outsideAgent';
import { clampPanelWidth, panelWidthFor } from '../../lib/host/panelWidth';

import type { Obj } from './wire';
import { sentKey, type WordKey, type Words } from '../../lib/words';
type T = Words;
const say = (t: T, key: WordKey, values: Obj) => format(t(key), values);

/** The conversation of one project, made afresh when the project changes and closed with the panel. */
function useConversation(projectId: string, title: () => string) {
  const chat = useMemo(() => new Conversation(projectId, title), [projectId]);
  useEffect(() => {
    void chat.start();
    return () => { void chat.close(); };
  }, [chat]);
  const [, redraw] = useState(0);
  useEffect(() => chat.subscribe(() => redraw((n) => n + 1)), [chat]);
  return chat;
}

const liveId = (t: LiveTurn) => t.id ?? `pending:${t.session}:${t.turnNo}`;

function useLive(turn: LiveTurn | null) {
  useSyncExternalStore((l) => (turn ? turn.subscribe(l) : () => {}), () => (turn ? turn.items : null));
  useSyncExternalStore((l) => (turn ? turn.subscribe(l) : () => {}), () => (turn ? turn.state : null));
}

export function AssistantPanel({ projectId, title, panel, command, take, selection, addSkill, signedIn = null, openAccount }: {
  projectId: string; title: () => string; panel: PanelState;
  /** Sends a command to the editor (a chip clicked). */
  command: (c: Command) => void;
  /** Takes the references and skills the editor sends (and those sent while the panel was not listening). */
  take: ComposerLink['take'];
  /** The editor's latest selection. */
  selection: () => Selection | null;
  addSkill?: () => void;
  /** Whether the person is signed in (null while unknown). */
  signedIn?: boolean | null;
  /** Opens the account dialog with the credits; without one, the settings' Providers. */
  openAccount?: () => void;
}) {
  const t = useWords();
  const lang = currentLanguage();
  const chat = useConversation(projectId, title);
  useLive(chat.live);
  const width = useFrameWidth(panel);
  const changes = useMemo(() => new ChangesCache(chat.client), [chat]);
  const scroller = useFollowBottom([chat.turns, chat.live?.items]);
  const open = panel.open;
  const live = chat.live && !chat.live.ended ? chat.live : null;
  // A message sent brings the view to its bottom.
  const sentCount = useRef(chat.queue.length + chat.turns.length);
  useEffect(() => {
    const n = chat.queue.length + chat.turns.length;
    if (n > sentCount.current) scroller.toBottom();
    sentCount.current = n;
  });
  // Escape with the focus on the page itself (nothing focused) dismisses a waiting permission
  // request too, as it does inside the panel; focus anywhere else belongs to what holds it.
  useEffect(() => {
    const key = (e: globalThis.KeyboardEvent) => {
      if (e.key !== 'Escape' || e.repeat || e.isComposing || !open) return;
      if (document.activeElement && document.activeElement !== document.body) return;
      const l = chat.live && !chat.live.ended ? chat.live : null;
      if (!l?.state.permission) return;
      e.preventDefault();
      void chat.answerPermission(null);
    };
    window.addEventListener('keydown', key);
    return () => window.removeEventListener('keydown', key);
  }, [chat, open]);
  const link: ComposerLink = useMemo(() => ({ selection, command, take, addSkill, lang }), [lang]);
  // A sign-in or sign-out while the panel is open asks for the options again: the composer follows
  // without a reload.
  const seenSignedIn = useRef(signedIn);
  useEffect(() => {
    if (seenSignedIn.current === signedIn) return;
    seenSignedIn.current = signedIn;
    void chat.loadOptions();
  }, [signedIn, chat]);

  return (
    <aside className="assistant-panel" aria-label={t('chat.panel.label')} hidden={!open} inert={!open || undefined}
      style={{ width }}
      onKeyDown={(e) => {
        if (e.key !== 'Escape' || e.repeat || e.nativeEvent.isComposing || !live) return;
        e.preventDefault();
        // Escape dismisses a waiting permission request without an option; otherwise it stops.
        if (live.state.permission) void chat.answerPermission(null);
        else if (!live.state.question) void chat.stop();
      }}>
      <FrameSeam panel={panel} width={width} />
      <Header chat={chat} t={t} />
      <div className="assistant-scroll" ref={scroller.ref} onScroll={scroller.onScroll}>
        {chat.status === 'loading' ? <p className="assistant-line">{t('chat.project.loadingMessages')}</p> : null}
        {chat.status === 'failed' ? (
          <p className="assistant-line error">{t('chat.project.messagesLoadFailed')} <button type="button" onClick={() => void chat.load()}>{t('chat.project.retry')}</button></p>
        ) : null}
        {chat.status === 'ready' && chat.shown().length === 0 ? <Starter t={t} pick={(s) => chat.setDraft(s)} /> : null}
        {chat.shown().map((x) => (
          <TurnView key={x.turn.createdAt + x.turn.sessionId} t={t} record={x.turn} items={x.items} lang={lang} fileUrl={(p) => chat.client.fileUrl(p)}
            modelName={(id) => chat.choices().find((c) => c.value === id)?.name || id}
            live={live && liveId(live) === x.turn.id ? live : null} command={command} changes={changes} />
        ))}
      </div>
      {!scroller.atBottom ? <button type="button" className="assistant-jump" onClick={() => scroller.toBottom()}>{t('chat.project.jumpToLatest')}</button> : null}
      {!chat.running && chat.shown().at(-1)?.turn.balance ? (
        <p className="assistant-line">{t('chat.balance.title')} {t('chat.balance.body')}{' '}
          <button type="button" className="link" onClick={() => (openAccount ? openAccount() : command({ type: 'settings', section: 'providers' }))}>{t('chat.balance.manage')}</button>
        </p>
      ) : null}
      {live?.state.permission && open ? <PermissionDialog t={t} p={live.state.permission} answer={(o) => void chat.answerPermission(o)} /> : null}
      {live?.state.question ? <QuestionDialog t={t} q={live.state.question} answer={(a) => void chat.answerQuestion(a)} /> : null}
      {chat.error ? <p className="assistant-line error" role="alert">{'key' in chat.error ? t(chat.error.key) : chat.error.text}</p> : null}
      <Composer chat={chat} t={t} link={link} open={open} />
    </aside>
  );
}

/** The panel's width, again when the window is resized. */
function useFrameWidth(panel: PanelState) {
  const [, setWin] = useState(window.innerWidth);
  useEffect(() => {
    const on = () => setWin(window.innerWidth);
    window.addEventListener('resize', on);
    return () => window.removeEventListener('resize', on);
  }, []);
  return panelWidthFor(panel.width, window.innerWidth);
}

/** The 6-pixel seam on the left edge: dragging resizes (saved when released), arrows by 24 px. */
function FrameSeam({ panel, width }: { panel: PanelState; width: number }) {
  const t = useWords();
  return (
    <div className="assistant-seam" role="separator" aria-orientation="vertical" aria-label={t('editor.seam')} tabIndex={0}
      onPointerDown={(e) => {
        e.preventDefault();
        const x0 = e.clientX;
        const w0 = width;
        const move = (ev: PointerEvent) => panel.setWidth(clampPanelWidth(w0 + (x0 - ev.clientX), window.innerWidth), false);
        const up = (ev: PointerEvent) => {
          window.removeEventListener('pointermove', move);
          window.removeEventListener('pointerup', up);
          panel.setWidth(clampPanelWidth(w0 + (x0 - ev.clientX), window.innerWidth), true);
        };
        window.addEventListener('pointermove', move);
        window.addEventListener('pointerup', up);
      }}
      onKeyDown={(e) => {
        if (e.key !== 'ArrowLeft' && e.key !== 'ArrowRight') return;
        e.preventDefault();
        panel.setWidth(clampPanelWidth(width + (e.key === 'ArrowLeft' ? 24 : -24), window.innerWidth), true);
      }} />
  );
}

function Header({ chat, t }: { chat: Conversation; t: T }) {
  const s = chat.sessions.find((x) => x.id === chat.sessionId);
  const outside = useOutsideAgent(chat.client);
  const busy = chat.running || !chat.ready;
  const [menu, setMenu] = useState(false);
  const [search, setSearch] = useState('');
  const [naming, setNaming] = useState<string | null>(null);
  const untitled = t('chat.project.untitledSession');
  const listed = chat.sessions.filter((x) => x.turns > 0).sort((a, b) => b.updatedAt - a.updatedAt)
    .filter((x) => (x.title || untitled).toLowerCase().includes(search.trim().toLowerCase()));
  return (
    <header className="assistant-head">
      {naming !== null ? (
        <input className="assistant-title" autoFocus value={naming} aria-label={t('chat.projectMenu.rename')}
          onChange={(e) => setNaming(e.target.value)} onBlur={() => { chat.rename(naming); setNaming(null); }}
          onKeyDown={(e) => {
            if (e.key === 'Enter') { chat.rename(naming); setNaming(null); }
            if (e.key === 'Escape') { e.stopPropagation(); setNaming(null); }
          }} />
      ) : (
        <button type="button" className="assistant-title" title={t('chat.projectMenu.rename')} disabled={!s} onClick={() => setNaming(s?.title ?? '')}>{s?.title || untitled}</button>
      )}
      {outside.busy ? (
        // The name alone fits beside the title; the sentence is its label and tooltip.
        <span className="assistant-agent-badge" role="status"
          title={outside.name ? say(t, 'chat.project.outsideAgent', { name: outside.name }) : t('chat.project.outsideAgentUnnamed')}>
          {outside.name || t('chat.project.outsideAgentUnnamed')}
        </span>
      ) : null}
      <button type="button" disabled={busy} title={busy ? t('chat.project.sessionBusy') : t('chat.projectMenu.newSession')}
        aria-label={t('chat.projectMenu.newSession')} onClick={() => chat.newSession()}>＋</button>
      <button type="button" disabled={busy} title={busy ? t('chat.project.sessionBusy') : t('chat.project.sessionHistory')}
        aria-label={t('chat.project.sessionHistory')} aria-expanded={menu} onClick={() => setMenu(!menu)}>☰</button>
      {menu && !busy ? (
        <div className="assistant-history" role="menu">
          <input value={search} placeholder={t('chat.project.sessionSearchPlaceholder')} aria-label={t('chat.project.sessionSearchPlaceholder')} onChange={(e) => setSearch(e.target.value)} />
          {listed.map((x) => (
            <button type="button" key={x.id} role="menuitem" onClick={() => { chat.selectSession(x.id); setMenu(false); }}>{x.title || untitled}</button>
          ))}
          {listed.length === 0 ? <p className="assistant-note">{t('chat.project.sessionHistoryEmpty')}</p> : null}
        </div>
      ) : null}
    </header>
  );
}

function Starter({ t, pick }: { t: T; pick: (s: string) => void }) {
  const [g, setG] = useState(0);
  return (
    <div className="assistant-starter">
      <h3>{t('chat.starter.title')}</h3>
      <p>{t('chat.starter.hint')}</p>
      <p>{t('chat.starter.tryLabel')}</p>
      {[1, 2, 3, 4, 5].map((i) => {
        const text = t(sentKey(`chat.starter.s${5 * g + i}`));
        return <button type="button" key={i} onClick={() => pick(text)}>{text}</button>;
      })}
      <button type="button" onClick={() => setG((g + 1) % 4)}>{t('chat.starter.shuffle')}</button>
    </div>
  );
}

function TurnView({ t, record, items, live, command, changes, lang, fileUrl, modelName }: {
  t: T; record: Obj; items: ChatItem[]; live: LiveTurn | null; command: (c: Command) => void; changes: ChangesCache;
  lang: string; fileUrl: (path: string) => string; modelName: (id: string) => string;
}) {
  const [unfolded, setUnfolded] = useState(false);
  // A permission request names its call when it can; else the command still running waits on it.
  const p = live?.state.permission;
  const awaiting = !p ? null : p.callId ?? [...items].reverse().find((it) => it.act === 'command.run' && it.pending)?.id.slice(4) ?? null;
  const fold = live ? null : foldLine(t, items);
  const rowView = (row: ChatItem[]) => (
    row[0].kind === 'text' ? <div key={row[0].id} className="assistant-text" data-item={row[0].id}><Markdown text={row[0].text ?? ''} t={t} command={command} /></div>
      : row[0].kind === 'notice' ? <div key={row[0].id} className={row[0].noticeKey ? 'assistant-divider' : 'assistant-notice'}>{row[0].noticeKey ? t(sentKey(row[0].noticeKey)) : row[0].text}</div>
        : row[0].act === 'chat.ask' ? <div key={row[0].id} className="assistant-ask">{row[0].ask?.question}{row[0].ask?.status === 'answered' ? <div>{row[0].ask.answer}</div> : row[0].ask?.status === 'skipped' ? <div>{t('chat.turnAsk.skipped')}</div> : null}</div>
          : <ActRow key={row[0].id} t={t} acts={row} awaiting={awaiting} />
  );
  return (
    <section className="assistant-turn" data-turn={record.id} data-status={record.status}>
      <PromptBubble t={t} record={record} lang={lang} command={command} fileUrl={fileUrl} />
      {fold ? (
        <>
          <button type="button" className="assistant-fold" aria-expanded={unfolded} onClick={() => setUnfolded(!unfolded)}>{fold.text}</button>
          {unfolded ? rowsOf(items.slice(0, fold.before)).map(rowView) : null}
          {rowsOf(items.slice(fold.before)).map(rowView)}
        </>
      ) : rowsOf(items).map(rowView)}
      {live ? <StatusLine t={t} turn={live} /> : <EndLine t={t} record={record} />}
      <ReplyFooter t={t} record={record} items={items} ended={!live} lang={lang} modelName={modelName} />
      {!live && !String(record.id).startsWith('pending:') ? <TurnChanges t={t} turnId={record.id} cache={changes} command={command} /> : null}
    </section>
  );
}

/** The changes records fetched, the last 300 turns' kept. */
class ChangesCache {
  private map = new Map<string, Changes>();
  constructor(readonly client: AssistantClient) {}
  get(id: string) { return this.map.get(id); }
  set(id: string, c: Changes) {
    this.map.delete(id);
    this.map.set(id, c);
    while (this.map.size > 300) this.map.delete(this.map.keys().next().value as string);
  }
}

/** The files a finished turn changed, fetched once the turn comes within 400 px of view. */
function TurnChanges({ t, turnId, cache, command }: { t: T; turnId: string; cache: ChangesCache; command: (c: Command) => void }) {
  const ref = useRef<HTMLDivElement>(null);
  const [changes, setChanges] = useState<Changes | undefined>(cache.get(turnId));
  const [all, setAll] = useState(false);
  const [diff, setDiff] = useState<string | null>(null);
  const [film, setFilm] = useState<string | null>(null);
  useEffect(() => {
    if (changes || !ref.current) return;
    let gone = false;
    const seen = new IntersectionObserver((entries) => {
      if (!entries.some((e) => e.isIntersecting)) return;
      seen.disconnect();
      cache.client.changes(turnId).then((c) => { cache.set(turnId, c); if (!gone) setChanges(c); }, () => {});
    }, { rootMargin: '400px' });
    seen.observe(ref.current);
    return () => { gone = true; seen.disconnect(); };
  }, [turnId, changes]);
  const files = changes?.files ?? [];
  const shown = all ? files : files.slice(0, 4);
  const restore = async () => {
    setFilm('restoring');
    try {
      const r = await cache.client.restoreFilm(turnId);
      const code = r.ok ? 'restored' : r.code;
      setFilm(code);
      if (code !== 'gone' && changes) { const c = { ...changes, filmLost: false }; cache.set(turnId, c); }
    } catch { setFilm('failed'); }
  };
  return (
    <div ref={ref} className="assistant-changes">
      {shown.map((f) => (
        <div key={f.path} className="assistant-change">
          <button type="button" className="assistant-change-name" onClick={() => setDiff(diff === f.path ? null : f.path)}>
            {f.path.split('/').pop()} <span className="muted">{t(`chat.changes.${f.change}`)}</span>
            {f.added !== undefined ? <span className="assistant-added"> +{f.added}</span> : null}
            {f.removed !== undefined ? <span className="assistant-removed"> −{f.removed}</span> : null}
          </button>
          <button type="button" onClick={() => command({ type: 'show-file', path: f.path })}>{t('chat.changes.show')}</button>
          {diff === f.path ? <Diff t={t} file={f} /> : null}
        </div>
      ))}
      {files.length > 4 ? <button type="button" onClick={() => setAll(!all)}>{all ? t('chat.changes.fewer') : format(t('chat.changes.more'), { n: files.length - 4 })}</button> : null}
      {changes?.cut ? <p className="assistant-note">{t('chat.changes.cutAll')}</p> : null}
      {changes?.filmLost || film ? (
        <p className="assistant-note">
          {film && film !== 'failed' ? t(sentKey(`chat.changes.film.${film}`)) : t('chat.changes.film.lost')}
          {!film || film === 'failed' ? <button type="button" onClick={() => void restore()}>{t('chat.changes.film.restore')}</button> : null}
          {film === 'failed' ? ` ${t('chat.changes.film.failed')}` : null}
        </p>
      ) : null}
    </div>
  );
}

/** A file's hunks with old and new line numbers, at most 400 lines over all hunks. */
function Diff({ t, file }: { t: T; file: ChangedFile }) {
  const rows: ReactNode[] = [];
  let budget = 400;
  let cut = Boolean(file.cut);
  (file.hunks ?? []).forEach((h, hi) => {
    if (hi > 0) rows.push(<div key={`gap${hi}`} className="assistant-diff-gap">⋯</div>);
    let o = h.oldStart;
    let n = h.newStart;
    for (const [li, line] of (h.lines ?? []).entries()) {
      if (budget-- <= 0) { cut = true; return; }
      const mark = line[0];
      const oldNo = mark === '+' ? '' : o++;
      const newNo = mark === '-' ? '' : n++;
      rows.push(<div key={`${hi}:${li}`} className={`assistant-diff-line${mark === '+' ? ' add' : mark === '-' ? ' del' : ''}`}><span>{oldNo}</span><span>{newNo}</span><code>{line}</code></div>);
    }
  });
  return <div className="assistant-diff">{rows}{cut ? <p className="assistant-note">{t('chat.changes.cut')}</p> : null}</div>;
}

const label = (t: T, it: ChatItem, awaiting: string | null) => (
  it.act === 'command.run' && awaiting && it.id === `act:${awaiting}` ? t('chat.act.command.awaiting') : t(sentKey(`${it.pending ? 'chat.act' : 'chat.actDone'}.${it.act}`)));

function ActRow({ t, acts, awaiting }: { t: T; acts: ChatItem[]; awaiting: string | null }) {
  const [open, setOpen] = useState(false);
  if (acts.length === 1) {
    const a = acts[0];
    return (
      <div className="assistant-act" data-act={a.act} data-pending={a.pending ? '1' : '0'}>
        <span>{label(t, a, awaiting)}</span>
        {a.query ? <span className="assistant-query"> “{a.query}”</span> : null}
        {a.pending && !(awaiting && a.id === `act:${awaiting}`) ? <span className="assistant-clock" aria-hidden="true"> ◷</span> : null}
        {a.failed && a.error ? <div className="assistant-act-error">{a.error}</div> : null}
      </div>
    );
  }
  const counts = new Map<string, number>();
  for (const a of acts) { const l = label(t, a, awaiting); counts.set(l, (counts.get(l) ?? 0) + 1); }
  const names = [...counts].map(([l, n]) => (n > 1 ? `${l} ×${n}` : l));
  const summary = names.slice(0, 3).join(' · ') + (names.length > 3 ? ` +${names.length - 3}` : '');
  return (
    <div className="assistant-act assistant-acts">
      <button type="button" aria-expanded={open} onClick={() => setOpen(!open)}>{summary}{acts.some((a) => a.pending) ? ' ◷' : ''}</button>
      {open ? acts.map((a) => <div key={a.id} className="assistant-act-line">{label(t, a, awaiting)}{a.query ? ` “${a.query}”` : ''}{a.failed && a.error ? <span className="assistant-act-error"> {a.error}</span> : null}</div>) : null}
    </div>
  );
}

function StatusLine({ t, turn }: { t: T; turn: LiveTurn }) {
  const [, tick] = useState(0);
  useEffect(() => { const i = setInterval(() => tick((n) => n + 1), 1000); return () => clearInterval(i); }, []);
  const s = turn.state;
  if (s.permission || s.question) return <p className="assistant-status">{t('chat.act.waitingForYou')}</p>;
  const last = turn.items[turn.items.length - 1];
  if (last?.pending && (last.kind === 'act' || last.kind === 'text')) return null;
  if (s.thinking) return <p className="assistant-status">{t('chat.act.thinking')}</p>;
  const since = Date.now() - Math.max(0, ...turn.items.map((it) => it.endedAt ?? it.startedAt));
  if (last?.kind === 'text' && since < 5000) return null;
  const key = since >= 120000 ? 'chat.act.waitingForModel' : since >= 30000 ? 'chat.act.stillWorking' : 'chat.act.working';
  return (
    <p className="assistant-status">
      {t(key)} ◷
      {key === 'chat.act.waitingForModel' ? <span className="assistant-status-hint">{t('chat.act.waitingForModelHint')}</span> : null}
    </p>
  );
}

function EndLine({ t, record }: { t: T; record: Obj }) {
  if (record.balance) return <p className="assistant-end">{t('chat.balance.stopped')}</p>;
  if (record.status === 'cancelled') return <p className="assistant-end">{t('chat.stopped')}</p>;
  if (record.status === 'error') return <p className="assistant-end error">{record.error || t('chat.error.generic')}</p>;
  if (record.stopReason === 'max_steps') return <p className="assistant-end">{t('chat.maxSteps')}</p>;
  return null;
}

/** Light Markdown: fenced code, headings, list items, inline code and bold, reference chips. */
function Markdown({ text, t, command }: { text: string; t: T; command: (c: Command) => void }) {
  const blocks: ReactNode[] = [];
  const lines = text.split('\n');
  for (let i = 0; i < lines.length; i++) {
    const line = lines[i];
    if (line.startsWith('```')) {
      const code: string[] = [];
      for (i++; i < lines.length && !lines[i].startsWith('```'); i++) code.push(lines[i]);
      blocks.push(<pre key={i}><code>{code.join('\n')}</code></pre>);
      continue;
    }
    const h = /^(#{1,6})\s+(.*)$/.exec(line);
    if (h) { blocks.push(<p key={i} className={`assistant-h assistant-h${h[1].length}`}><Inline text={h[2]} t={t} command={command} /></p>); continue; }
    const li = /^\s*(?:[-*]|\d+\.)\s+(.*)$/.exec(line);
    if (li) { blocks.push(<p key={i} className="assistant-li">• <Inline text={li[1]} t={t} command={command} /></p>); continue; }
    if (line.trim()) blocks.push(<p key={i}><Inline text={line} t={t} command={command} /></p>);
  }
  return <>{blocks}</>;
}

function Inline({ text, t, command }: { text: string; t: T; command: (c: Command) => void }) {
  return (
    <>
      {replyMarks(text).map((part, i) => (typeof part === 'string'
        ? <Styled key={i} text={part} />
        : (
          <button type="button" key={i} className={`assistant-chip chip-${part.kind}`} title={t(part.tip)}
            onClick={() => command(part.command)}
            onPointerEnter={() => command({ type: 'highlight', ref: part.command })} onPointerLeave={() => command({ type: 'highlight', ref: null })}>
            {part.n !== undefined ? format(t(sentKey(part.label)), { n: part.n }) : part.label}
          </button>
        )))}
    </>
  );
}

function Styled({ text }: { text: string }) {
  const out: ReactNode[] = [];
  const re = /`([^`]+)`|\*\*([^*]+)\*\*|\[([^\]]+)\]\((https?:\/\/[^\s)]+)\)/g;
  let last = 0;
  for (let m = re.exec(text); m; m = re.exec(text)) {
    if (m.index > last) out.push(text.slice(last, m.index));
    if (m[1] !== undefined) out.push(<code key={m.index}>{m[1]}</code>);
    else if (m[2] !== undefined) out.push(<strong key={m.index}>{m[2]}</strong>);
    else out.push(<a key={m.index} href={m[4]} target="_blank" rel="noreferrer">{m[3]}</a>);
    last = m.index + m[0].length;
  }
  if (last < text.length) out.push(text.slice(last));
  return <>{out}</>;
}

/** The permission request: the command with its hidden content marked, and the options, all but
 *  Deny locked while an overflowing command has not been scrolled to its end. */
function PermissionDialog({ t, p, answer }: { t: T; p: Permission; answer: (optionId: string | null) => void }) {
  const box = useRef<HTMLPreElement>(null);
  const [overflow, setOverflow] = useState(false);
  const [seenEnd, setSeenEnd] = useState(false);
  const raw = p.command ?? p.title.replace(/^shell:\s*/, '');
  const shown = markHidden(raw, {
    spaces: (n) => say(t, 'chat.permission.markSpaces', { n }),
    blank: (n) => say(t, 'chat.permission.markBlank', { n }),
    combining: (n) => say(t, 'chat.permission.markCombining', { n }),
  });
  useEffect(() => {
    const el = box.current;
    if (!el) return;
    const over = el.scrollHeight > el.clientHeight + 1 || el.scrollWidth > el.clientWidth + 1;
    setOverflow(over);
    setSeenEnd(!over);
  }, [shown.text]);
  const locked = overflow && !seenEnd;
  const name = (o: Permission['options'][number]) => (o.kind === 'allow_once' ? t('chat.permission.allowOnce') : o.kind === 'allow_always' ? t('chat.permission.allowAlways')
    : o.kind === 'reject_once' ? t('chat.permission.deny') : o.name);
  return (
    <div className="assistant-dialog" role="dialog" aria-label={t('chat.permission.title')}>
      <h3>{t('chat.permission.title')}</h3>
      <pre className="assistant-command" ref={box} tabIndex={0} onScroll={(e) => {
        const el = e.currentTarget;
        if (el.scrollTop + el.clientHeight >= el.scrollHeight - 2 && el.scrollLeft + el.clientWidth >= el.scrollWidth - 2) setSeenEnd(true);
      }}>{shown.text}</pre>
      {p.command === null ? <p className="assistant-note">{t('chat.permission.partial')}</p> : null}
      {overflow || shown.marked ? <p className="assistant-note">{say(t, 'chat.permission.size', { lines: raw.split('\n').length, chars: raw.length })}</p> : null}
      <p className="assistant-note">{t('chat.permission.hint')}</p>
      <div className="assistant-options">
        {p.options.map((o) => (
          <button type="button" key={o.optionId} className={o.kind === 'allow_once' ? 'primary' : undefined}
            disabled={locked && o.kind !== 'reject_once'} onClick={() => answer(o.optionId)}>{name(o)}</button>
        ))}
      </div>
    </div>
  );
}

function QuestionDialog({ t, q, answer }: { t: T; q: { questions: Obj[] }; answer: (a: Obj | null) => void }) {
  const [at, setAt] = useState(0);
  const [collapsed, setCollapsed] = useState(false);
  const [answers, setAnswers] = useState<Obj>({});
  const [other, setOther] = useState('');
  const question = q.questions[at];
  if (!question) return null;
  const next = (a: Obj) => {
    const all = { ...answers, [question.id]: a };
    setAnswers(all);
    setOther('');
    if (at + 1 < q.questions.length) setAt(at + 1);
    else answer(all);
  };
  // A free answer only where the question names the id it goes under (a null id means none), or
  // where it offers nothing to pick: a typed answer to fixed options reads as no answer to the tool.
  const free = (typeof question.customId === 'string' && question.customId !== '') || !(question.options ?? []).length;
  const options: Obj[] = question.options ?? [];
  // The number keys pick the n-th row (the free answer last) outside text fields, without modifiers.
  const pickByKey = (e: KeyboardEvent) => {
    const n = Number(e.key);
    if (collapsed || !Number.isInteger(n) || n < 1 || e.ctrlKey || e.metaKey || e.altKey || (e.target as HTMLElement).tagName === 'INPUT') return;
    if (n <= options.length) { e.preventDefault(); next({ label: options[n - 1].label }); }
    else if (free && n === options.length + 1) { e.preventDefault(); (e.currentTarget.querySelector('input') as HTMLInputElement | null)?.focus(); }
  };
  return (
    <div className={`assistant-dialog${collapsed ? ' collapsed' : ''}`} role="dialog" aria-label={question.question} tabIndex={-1} onKeyDown={pickByKey}>
      <h3>{question.question}</h3>
      <div className="assistant-dialog-tools">
        <button type="button" aria-expanded={!collapsed} aria-label={t(collapsed ? 'chat.turnAsk.expand' : 'chat.turnAsk.collapse')}
          title={t(collapsed ? 'chat.turnAsk.expand' : 'chat.turnAsk.collapse')} onClick={() => setCollapsed(!collapsed)}>{collapsed ? '▴' : '▾'}</button>
        <button type="button" aria-label={t('chat.project.close')} onClick={() => answer(null)}>×</button>
      </div>
      {collapsed ? null : options.map((o: Obj, i: number) => (
        <button type="button" key={i} className="assistant-option" onClick={() => next({ label: o.label })}>{i + 1}. {o.label}{o.description ? <small> {o.description}</small> : null}</button>
      ))}
      {free && !collapsed ? (
        <form onSubmit={(e) => { e.preventDefault(); if (other.trim()) next({ text: other.trim() }); }}>
          <input value={other} placeholder={t('chat.turnAsk.otherPlaceholder')} aria-label={t('chat.turnAsk.other')} onChange={(e) => setOther(e.target.value)} />
          <button type="submit">{t('chat.turnAsk.send')}</button>
        </form>
      ) : null}
    </div>
  );
}

/** Follows the bottom of the view until the person scrolls away (within 96 px counts as the bottom). */
function useFollowBottom(deps: unknown[]) {
  const ref = useRef<HTMLDivElement>(null);
  const follow = useRef(true);
  const [atBottom, setAtBottom] = useState(true);
  useEffect(() => {
    const el = ref.current;
    if (el && follow.current) el.scrollTop = el.scrollHeight;
  }, deps);
  // Rows also grow without a new item (a picture loads, a row unfolds): the bottom is kept then too.
  useEffect(() => {
    const el = ref.current;
    if (!el || typeof ResizeObserver === 'undefined') return;
    const sized = new ResizeObserver(() => { if (follow.current) el.scrollTop = el.scrollHeight; });
    const watch = () => { sized.disconnect(); sized.observe(el); for (const c of Array.from(el.children)) sized.observe(c); };
    const added = new MutationObserver(watch);
    added.observe(el, { childList: true });
    watch();
    return () => { sized.disconnect(); added.disconnect(); };
  }, []);
  return {
    ref,
    atBottom,
    onScroll: () => {
      const el = ref.current;
      if (!el) return;
      follow.current = el.scrollHeight - el.scrollTop - el.clientHeight <= 96;
      setAtBottom(follow.current);
    },
    toBottom: () => {
      follow.current = true;
      setAtBottom(true);
      const el = ref.current;
      if (el) scrollSmoothly(el);
    },
  };
}

const SCROLL_MS = 360;

/** Scrolls to the bottom over 360 ms, easing out (at once when the system asks for less motion);
 *  the bottom is read again each frame, so that content that grows meanwhile is reached. */
function scrollSmoothly(el: HTMLElement) {
  if (window.matchMedia?.('(prefers-reduced-motion: reduce)').matches) { el.scrollTop = el.scrollHeight; return; }
  const from = el.scrollTop;
  const start = performance.now();
  const step = (now: number) => {
    const k = Math.min(1, (now - start) / SCROLL_MS);
    const ease = 1 - (1 - k) ** 3;
    el.scrollTop = from + (el.scrollHeight - el.clientHeight - from) * ease;
    if (k < 1) requestAnimationFrame(step);
  };
  requestAnimationFrame(step);
}

/** The time now, again every minute (relative times refresh with it). */
function useMinute(): number {
  const [now, setNow] = useState(Date.now());
  useEffect(() => { const i = setInterval(() => setNow(Date.now()), 60000); return () => clearInterval(i); }, []);
  return now;
}

/** A copy button: "Copy", then "Copied" for a moment. */
function CopyButton({ t, text }: { t: T; text: () => string }) {
  const [done, setDone] = useState(false);
  return (
    <button type="button" className="assistant-copy" onClick={() => {
      void navigator.clipboard?.writeText(text()).then(() => { setDone(true); setTimeout(() => setDone(false), 1500); }, () => {});
    }}>{t(done ? 'chat.turnFrame.copied' : 'chat.turnFrame.copy')}</button>
  );
}

/** The person's message: its chips when a display record was kept (attachments with thumbnails),
 *  else its text with the attachments above it; the time since it was sent and a copy button on hover. */
function PromptBubble({ t, record, lang, command, fileUrl }: { t: T; record: Obj; lang: string; command: (c: Command) => void; fileUrl: (p: string) => string }) {
  const now = useMinute();
  const [viewing, setViewing] = useState<Obj | null>(null);
  const atts: Obj[] = Array.isArray(record.attachments) ? record.attachments : [];
  const display = record.promptDisplay && typeof record.promptDisplay.text === 'string' && Array.isArray(record.promptDisplay.references) ? record.promptDisplay : null;
  const byPath = (p: unknown) => atts.find((a) => a.path === p);
  const attThumb = (a: Obj) => (
    <button type="button" key={`${a.name}:${a.path ?? ''}`} className="assistant-attachment" title={format(t('chat.attach.open'), { name: a.name })}
      aria-label={format(t('chat.attach.open'), { name: a.name })} onClick={() => setViewing(a)}>
      {a.thumb ? <img src={a.thumb} alt={a.name} /> : <span>{a.name}</span>}
    </button>
  );
  let body: ReactNode = record.prompt;
  let inlineAtts = false;
  if (display) {
    const chips = new Map<string, Chip>((display.references as Chip[]).filter((c) => c && typeof c.id === 'string').map((c) => [c.id, c]));
    body = String(display.text).split(MARK).map((part, i) => {
      if (i % 2 === 0) return part;
      const c = chips.get(part);
      if (!c) return null;
      if (c.kind === 'attachment') {
        const a = byPath(c.path) ?? atts.find((x) => x.name === c.name);
        inlineAtts = true;
        return a ? attThumb(a) : <span key={i} className="assistant-chip chip-attachment">{c.label}</span>;
      }
      const cmd = chipCommand(c);
      return (
        <button type="button" key={i} className={`assistant-chip chip-${c.kind}`} onClick={() => cmd && command(cmd)}
          onPointerEnter={() => c.target && command({ type: 'highlight', ref: c.target })} onPointerLeave={() => command({ type: 'highlight', ref: null })}>{c.label}</button>
      );
    });
  }
  const at = Date.parse(record.createdAt);
  return (
    <div className="assistant-prompt-box">
      {atts.length && !inlineAtts ? <div className="assistant-attachments">{atts.map(attThumb)}</div> : null}
      <div className="assistant-prompt">{body}</div>
      <div className="assistant-hover-line">
        <span>{relativeTime(at, now, lang)}</span>
        <CopyButton t={t} text={() => record.prompt ?? ''} />
      </div>
      {viewing ? <AttachmentViewer t={t} a={viewing} url={viewing.path ? fileUrl(viewing.path) : null} close={() => setViewing(null)} /> : null}
    </div>
  );
}

/** The command a chip of a prompt sends when clicked. */
function chipCommand(c: Chip): Command | null {
  const r = c.target as Obj | undefined;
  if (c.id.startsWith('file:')) return { type: 'show-file', path: c.path ?? c.id.slice(5) };
  if (!r) return null;
  switch (r.kind) {
    case 'clip': return { type: 'select-clip', id: r.id ?? undefined, loc: r.loc ?? undefined, seek: true };
    case 'layer': return r.box && typeof r.time === 'number' ? { type: 'show-box', time: r.time, box: r.box } : { type: 'select-clip', id: r.clipId, loc: r.loc, seek: true };
    case 'region': return { type: 'show-box', time: r.time, box: r.box };
    case 'time': return { type: 'seek', time: r.time };
    case 'range': return { type: 'show-range', start: r.start, end: r.end };
    case 'track': return { type: 'show-track', track: r.track };
    case 'file': return { type: 'show-file', path: r.path };
    case 'subtitle': return { type: 'show-subtitle', start: r.start, end: r.end };
    case 'example': return { type: 'show-examples', open: r.id };
    default: return null;
  }
}

/** An attachment of a prompt in full: a picture from the chat's file route (its thumbnail when that
 *  cannot load), any other file as a card; Escape or a click outside closes it. */
function AttachmentViewer({ t, a, url, close }: { t: T; a: Obj; url: string | null; close: () => void }) {
  const [broken, setBroken] = useState(!url);
  useEffect(() => {
    const key = (e: globalThis.KeyboardEvent) => { if (e.key === 'Escape') { e.stopPropagation(); close(); } };
    window.addEventListener('keydown', key, true);
    return () => window.removeEventListener('keydown', key, true);
  }, []);
  const download = url ? <a href={url} download={a.name}>{t('chat.attach.download')}</a> : null;
  return (
    <div className="assistant-viewer" role="dialog" aria-label={a.name} onClick={(e) => { if (e.target === e.currentTarget) close(); }}>
      {a.kind === 'image' ? (
        <figure>
          {!broken ? <img src={url!} alt={a.name} onError={() => setBroken(true)} /> : a.thumb ? <img src={a.thumb} alt={a.name} /> : null}
          <figcaption>{a.name}{broken ? <> · {t('chat.attach.thumbOnly')} {download}</> : null}</figcaption>
        </figure>
      ) : (
        <div className="assistant-viewer-card">
          <strong>{a.name}</strong>
          <span>{sizeText(Number(a.size) || 0)}</span>
          {download}
        </div>
      )}
    </div>
  );
}

/** Under a reply, on hover: its copy button, the model's name and, once ended, the time since. */
function ReplyFooter({ t, record, items, ended, lang, modelName }: {
  t: T; record: Obj; items: ChatItem[]; ended: boolean; lang: string; modelName: (id: string) => string;
}) {
  const now = useMinute();
  const text = replyText(items);
  const model = typeof record.model === 'string' ? record.model : record.localAgent?.model;
  return (
    <div className="assistant-hover-line assistant-reply-footer">
      {text ? <CopyButton t={t} text={() => replyText(items)} /> : null}
      {model ? <span className="assistant-model">{modelName(model)}</span> : null}
      {ended ? <span>{relativeTime(Date.parse(record.updatedAt), now, lang)}</span> : null}
    </div>
  );
}

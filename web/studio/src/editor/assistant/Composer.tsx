// The composer of the assistant panel: the rich text with reference chips, the `@` menu, attachments
// (button, paste, drop), references dragged in from the editor or put in by it, Ctrl+L, the hints
// under it and the controls (model menu, send or stop). Sending builds the message (compose.ts) and
// hands it to the conversation with the pictures still to be made.

import { useEffect, useMemo, useRef, useState, useSyncExternalStore, type ReactNode } from 'react';
import { Paperclip, Sparkles } from 'lucide-react';
import type { ChatRef, ChatSkill, Command, Selection } from '../../lib/host';
import { DRAG_TYPES } from '../../lib/storage';
import { droppedItems } from '../../lib/host';
import { format, type WordKey } from '../../lib/words';
import type { Conversation, TakenAttachment } from './conversation';
import { MARK, chipOf, cleanRef, messageText, pickPictures, type Chip } from './compose';
import { AttachmentTray, attachedPicture, reencode, sizeText, type ChatAttachment } from './attachments';
import { FrameFetcher, makeRefPictures, pictureSource } from './refPictures';
import { PromptEditor, chipIdsOf } from './promptEditor';
import { assetItems, mentionAt, rankGroup, type MentionItem } from './mentions';
import { AddSkillDialog } from './AddSkillDialog';
import { SkillsDialog } from '../skills/SkillsGallery';

import type { Obj } from './wire';
import type { Words } from '../../lib/words';
type T = Words;

/** What the composer needs of the page around the panel. */
export type ComposerLink = {
  /** The editor's latest selection (time, range, references, stage), or none yet. */
  selection: () => Selection | null;
  command: (c: Command) => void;
  /** Takes references and skills the editor sends while the panel listens (and those that waited). */
  take: (put: (ref: ChatRef) => void, skill: (s: ChatSkill) => void) => () => void;
  /** The desktop's own way to add a skill; without it the composer opens the skill-adding dialog. */
  addSkill?: () => void;
  lang: string;
};

const MAX_STUDIO_REFS = 64;
const MAX_DROPPED_REFS = 64;
const FILES_REUSE_MS = 5000;

const TINTS: Record<string, string> = {
  element: '#0d99ff', region: '#0d99ff', time: '#d48a1f', range: '#d48a1f',
  clipMg: '#7a5af8', clipVideo: '#175cd3', clipVoice: '#0e9384', clipSfx: '#099250', clipMusic: '#4e5ba6', clipCaption: '#175cd3', subtitle: '#175cd3',
};
const ICONS: Record<string, string> = {
  element: '▣', region: '⬚', time: '◷', range: '↔', track: '≡', file: '▤', subtitle: '❝', example: '★', skill: '✦', attachment: '▢',
};
const iconOf = (kind: string) => ICONS[kind] ?? (kind.startsWith('clip') ? '▶' : '•');

/** The chip of an attachment. */
const attachmentChip = (a: ChatAttachment): Chip => ({ id: a.id, kind: 'attachment', label: a.name.slice(0, 200), detail: sizeText(a.size), name: a.name });

/** A skill's chip: its title (or name), at most 200 characters. */
const skillChip = (name: string, title?: string): Chip => ({ id: `skill:${name}`, kind: 'skill', label: (title || name).slice(0, 200), name });

/** A project file's chip as the mention menu makes it. */
const fileChip = (path: string, fileKind: string): Chip => ({ id: `file:${path}`, kind: 'file', label: path.split('/').pop() || path, path, detail: fileKind });

type MenuItem = MentionItem & { chips?: () => Chip[]; run?: () => void };
type MenuGroup = { title: string; items: MenuItem[] };
type Menu = { query: string; start: number; groups: MenuGroup[]; active: number };

export function Composer({ chat, t, link, open }: { chat: Conversation; t: T; link: ComposerLink; open: boolean }) {
  const fieldRef = useRef<HTMLDivElement>(null);
  const [editor, setEditor] = useState<PromptEditor | null>(null);
  const tray = useMemo(() => new AttachmentTray((b, name, signal) => chat.client.uploadAttachment(b, name, signal)), [chat]);
  const frames = useMemo(() => new FrameFetcher(), [chat]);
  useSyncExternalStore((l) => tray.subscribe(l), () => tray.all());
  const [menu, setMenu] = useState<Menu | null>(null);
  const [note, setNote] = useState<{ key: WordKey; values?: Obj } | null>(null);
  const [draft, setDraft] = useState('');
  const pick = useRef<HTMLInputElement>(null);
  const [adding, setAdding] = useState(false);
  const [browsing, setBrowsing] = useState(false);
  const addSkill = useRef(() => {});
  addSkill.current = link.addSkill ?? (() => setAdding(true));
  const browseSkills = useRef(() => setBrowsing(true));
  const sources = useMentionSources(chat, link, addSkill, browseSkills);

  // The rich text lives in its own element; React draws only what is around it.
  useEffect(() => {
    const el = fieldRef.current;
    if (!el) return;
    const ed: PromptEditor = new PromptEditor(el, {
      chipView: (chip, node) => drawChip(chip, node, t, tray, () => ed.removeChip(chip.id)),
      changed: () => { const s = ed.text(); chat.draft = s; setDraft(s); },
      removed: (ids) => { for (const id of ids) if (id.startsWith('attachment:')) tray.remove(id); },
    });
    setEditor(ed);
    return () => ed.dispose();
  }, [chat, tray]);
  // Attachment changes redraw their chips.
  useEffect(() => tray.subscribe(() => { for (const a of tray.all()) { editor?.chips.set(a.id, { ...editor.chips.get(a.id), ...attachmentChip(a) }); editor?.redraw(a.id); } }), [tray, editor]);
  // Texts given back (a refused message, a stop with messages queued, a starter picked) are shown.
  useEffect(() => {
    if (!editor) return;
    const back = chat.takeReturned();
    if (back.length) {
      tray.restore(back as { a: ChatAttachment; file: Blob | null }[]);
      for (const x of back) editor.chips.set(x.a.id, attachmentChip(x.a as ChatAttachment));
    }
    if (chat.draft !== editor.text()) { editor.setText(chat.draft); setDraft(chat.draft); }
  });
  useDraftRefs(editor, draft, open, link.command);
  useEffect(() => {
    if (!editor) return;
    return link.take((ref) => { insertRefs(editor, [ref]); editor.focus(); },
      (s) => {
        // A skill asked for in a new conversation starts one, unless the assistant is busy.
        if (s.newConversation) { if (chat.running) setNote({ key: 'chat.skills.notNew' }); else chat.newSession(); }
        editor.insertChips([skillChip(s.name, sources.skillTitle(s.name))]);
        editor.focus();
      });
  }, [editor]);

  const insertRefs = (ed: PromptEditor, refs: readonly ChatRef[], at?: Range) => {
    const have = new Set(chipIdsOf(ed.text()).filter((id) => id.startsWith('studio:')));
    const chips: Chip[] = [];
    for (const raw of refs) {
      const ref = cleanRef(raw, chat.projectId);
      if (!ref) continue;
      const c = chipOf(ref);
      if (!have.has(c.id) && have.size >= MAX_STUDIO_REFS) continue;
      have.add(c.id);
      chips.push(c);
      if (['time', 'region', 'layer'].includes(ref.kind)) {
        const src = pictureSource(ref, chat.projectId, link.selection()?.stage);
        if (src) frames.prefetch(src);
      }
    }
    ed.insertChips(chips, at);
  };

  const attach = (files: readonly File[], at?: Range) => {
    if (!editor || !files.length) return;
    setNote(null);
    editor.insertChips(files.map((f) => { const a = tray.add(f, f.name); editor.chips.set(a.id, attachmentChip(a)); return attachmentChip(a); }), at);
  };

  const mode = chat.mode();
  const named = chipIdsOf(draft).filter((id) => id.startsWith('attachment:')).map((id) => tray.get(id)).filter((a): a is ChatAttachment => Boolean(a));
  const pending = named.some((a) => a.state === 'pending');
  const failed = named.some((a) => a.state === 'failed');
  const blind = Boolean(chat.options && chat.model && chat.model === currentModel(chat.options) && chat.options.images === false);

  // Signed out, without an account service or without a model the composer still takes a draft (a
  // starter picked fills it) but nothing can be sent: the line above it says why and what helps.
  const blocked = mode === 'signed-out' || mode === 'no-service' || mode === 'no-model';
  const send = () => {
    if (!editor || pending || failed || blocked) return;
    const text = editor.text();
    const chips = new Map<string, Chip>();
    for (const id of chipIdsOf(text)) {
      const c = editor.chips.get(id);
      if (!c) continue;
      const a = id.startsWith('attachment:') ? tray.get(id) : undefined;
      chips.set(id, a ? { ...c, path: a.path } : c);
    }
    const stage = link.selection()?.stage ?? null;
    const m = messageText(text, chips, stage);
    if (!m.prompt || !chat.ready || chat.sending) return;
    if (!chat.running && !chat.model) return;
    const ids = [...new Set(chipIdsOf(text))];
    const taken: TakenAttachment[] = tray.take(ids.filter((id) => id.startsWith('attachment:')));
    const skills = ids.filter((id) => id.startsWith('skill:')).map((id) => chips.get(id)?.name ?? id.slice(6));
    // Attachment chips are kept too (by name and path; their pictures stay in the attachments).
    const refs = [...chips.values()];
    const display = refs.length && text.length <= 50000 && refs.length <= 64
      ? { text, references: refs.map(({ image: _i, ...c }) => c) } : undefined;
    const prepare = async (turnId: string, signal: AbortSignal) => {
      const made = await makeRefPictures(m.numbered.map((c) => c.target ?? {}), {
        projectId: chat.projectId, stage, frames, keep: (n, jpeg) => chat.client.saveRefPicture(turnId, n, jpeg),
      }, signal);
      const withPictures = messageText(text, chips, stage, made.paths);
      const pictures = await Promise.all(taken.filter((x) => x.a.kind === 'image' && x.file).map((x) => attachedPicture(x.a as ChatAttachment, x.file!)));
      const picked = await pickPictures(blind ? [] : made.pictures, pictures, (p) => reencode((p as typeof pictures[number]).file), blind);
      if (picked.pathOnly.length) setNote({ key: 'chat.attach.pathOnly', values: { names: picked.pathOnly.join(', ') } });
      return { text: withPictures.text, images: picked.send };
    };
    setNote(null);
    editor.setText('');
    chat.send({ text: m.text, prompt: m.prompt, draft: text, attachments: taken, display, skills, prepare });
    link.command({ type: 'draft-refs', refs: [] });
  };

  // The `@` menu follows the text before the caret.
  const follow = () => {
    const at = editor?.beforeCaret();
    const m = at ? mentionAt(at.before) : null;
    if (!m) { setMenu(null); return; }
    void sources.groups(m.query, t).then((groups) => {
      const cur = editor?.beforeCaret();
      const still = cur ? mentionAt(cur.before) : null;
      if (!still || still.query !== m.query) return;
      const shown = groups.filter((g) => g.items.length);
      setMenu(shown.some((g) => g.items.some((i) => !i.run)) ? { ...m, groups: shown, active: firstEnabled(shown) } : null);
    });
  };
  const choose = (it: MenuItem) => {
    if (!editor || !menu || it.disabled) return;
    setMenu(null);
    if (it.run) { editor.replaceBeforeCaret(menu.start, []); it.run(); return; }
    const chips = it.chips?.() ?? [];
    const studio = chips.filter((c) => c.id.startsWith('studio:'));
    const have = new Set(chipIdsOf(editor.text()).filter((id) => id.startsWith('studio:')));
    const fits = chips.filter((c) => !studio.includes(c) || have.has(c.id) || (have.add(c.id), have.size <= MAX_STUDIO_REFS));
    editor.replaceBeforeCaret(menu.start, fits);
    editor.root.focus();
  };

  const onKeyDown = (e: React.KeyboardEvent) => {
    const composing = e.nativeEvent.isComposing || e.keyCode === 229;
    if (menu && !composing) {
      const flat = menu.groups.flatMap((g) => g.items);
      if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
        e.preventDefault();
        setMenu({ ...menu, active: stepEnabled(flat, menu.active, e.key === 'ArrowDown' ? 1 : -1) });
        return;
      }
      if (e.key === 'Enter' || e.key === 'Tab') { e.preventDefault(); if (flat[menu.active]) choose(flat[menu.active]); return; }
      if (e.key === 'Escape') { e.preventDefault(); e.stopPropagation(); setMenu(null); return; }
    }
    if (e.key === 'Enter' && !e.shiftKey && !composing) { e.preventDefault(); send(); return; }
    if (e.key === 'Enter' && e.shiftKey && !composing) { e.preventDefault(); document.execCommand('insertLineBreak'); return; }
    if ((e.ctrlKey || e.metaKey) && !e.altKey && e.key.toLowerCase() === 'l') {
      e.preventDefault();
      e.stopPropagation();
      const sel = link.selection();
      if (!sel || !editor) return;
      const refs: ChatRef[] = sel.refs.length ? sel.refs : sel.range ? [{ kind: 'range', start: sel.range.start, end: sel.range.end, clipIds: [] }] : [{ kind: 'time', time: sel.time }];
      insertRefs(editor, refs);
    }
  };

  const onPaste = (e: React.ClipboardEvent) => {
    e.preventDefault();
    const plain = e.clipboardData.getData('text/plain');
    if (plain) { editor?.insertText(plain); return; }
    attach(Array.from(e.clipboardData.files));
  };

  const onDragOver = (e: React.DragEvent) => {
    const types = Array.from(e.dataTransfer.types);
    if (types.includes(DRAG_TYPES.pill) || types.includes(DRAG_TYPES.ref) || types.includes('Files')) { e.preventDefault(); e.stopPropagation(); }
  };
  const onDrop = (e: React.DragEvent) => {
    if (!editor) return;
    const types = Array.from(e.dataTransfer.types);
    const at = editor.rangeAt(e.clientX, e.clientY);
    if (types.includes(DRAG_TYPES.pill)) {
      e.preventDefault();
      const id = e.dataTransfer.getData(DRAG_TYPES.pill);
      if (at && id) editor.moveChip(id, at);
      return;
    }
    if (types.includes(DRAG_TYPES.ref)) {
      e.preventDefault();
      e.stopPropagation();
      let refs: unknown;
      try { refs = JSON.parse(e.dataTransfer.getData(DRAG_TYPES.ref)); } catch { refs = null; }
      const list = (Array.isArray(refs) ? refs : [refs]).filter((r): r is ChatRef => Boolean(r) && typeof r === 'object' && (r as Obj).kind !== 'example');
      insertRefs(editor, list.slice(0, MAX_DROPPED_REFS), at);
      editor.focus();
      return;
    }
    if (types.includes('Files')) {
      e.preventDefault();
      e.stopPropagation();
      const items = droppedItems(e.dataTransfer);
      if (items.some((i) => i.folder)) { setNote({ key: 'chat.attach.folder' }); return; }
      attach(items.map((i) => i.file), at);
    }
  };

  const why = mode === 'signed-out' ? (
    <div className="assistant-blocked" data-blocked="signed-out">
      <p>{t('chat.signedOut')}</p>
      <button type="button" className="primary" onClick={() => link.command({ type: 'settings', section: 'providers' })}>{t('chat.signInAction')}</button>
    </div>
  ) : mode === 'no-service' ? (
    <div className="assistant-blocked" data-blocked="no-service"><p>{t('chat.noService')}</p></div>
  ) : mode === 'no-model' ? <div className="assistant-blocked" data-blocked="no-model"><p>{t('chat.noModels')}</p></div> : null;
  const hasTurns = chat.shown().length > 0;
  const anyPicture = named.some((a) => a.kind === 'image');
  const hints: ReactNode[] = [];
  if (pending) hints.push(<p key="p" className="assistant-hint">{t('chat.attach.pending')}</p>);
  if (failed) hints.push(<p key="f" className="assistant-hint error" role="alert">{t('chat.attach.failed')}</p>);
  if (blind && anyPicture) hints.push(<p key="v" className="assistant-hint">{t('chat.attach.noVision')}</p>);
  if (note) hints.push(<p key="n" className={`assistant-hint${note.key === 'chat.attach.folder' ? ' error' : ''}`}>{format(t(note.key), note.values ?? {})}</p>);
  return (
    <div className="assistant-composer">
      {why}
      {chat.preparing !== null ? <p className="assistant-queued">{t('chat.preparing')}: {chat.preparing}</p> : null}
      {chat.queue.map((q) => <p key={q.id} className="assistant-queued">{t('chat.queued')}: {q.text}</p>)}
      {menu ? <MentionMenu menu={menu} choose={choose} hover={(i) => setMenu({ ...menu, active: i })} /> : null}
      <div ref={fieldRef} className="assistant-field empty" aria-label={t('chat.composer.label')} tabIndex={0}
        data-placeholder={hasTurns ? t('chat.composer.placeholder') : t('chat.composer.placeholderBlank')}
        onKeyDown={onKeyDown} onKeyUp={follow} onInput={follow} onClick={follow} onBlur={() => setTimeout(() => { if (!fieldRef.current?.contains(document.activeElement)) setMenu(null); }, 150)}
        onPaste={onPaste} onDragOver={onDragOver} onDrop={onDrop} />
      {hints}
      <div className="assistant-controls">
        <span className="assistant-tools">
          <button type="button" className="assistant-attach" aria-label={t('chat.attach.button')} title={t('chat.attach.button')} onClick={() => pick.current?.click()}><Paperclip size={14} /></button>
          <button type="button" className="assistant-attach" aria-label={t('chat.skills.browseRow')} title={t('chat.skills.browseRow')} onClick={() => setBrowsing(true)}><Sparkles size={14} /></button>
        </span>
        <input ref={pick} type="file" multiple hidden onChange={(e) => { attach(Array.from(e.target.files ?? [])); e.target.value = ''; }} />
        {blocked ? null : (
          <select aria-label={t('chat.composer.model')} value={chat.model ?? ''} onFocus={() => void chat.loadOptions()} onChange={(e) => chat.pickModel(e.target.value)}>
            {!chat.options ? <option value="">{t('chat.composer.loading')}</option> : null}
            {chat.choices().map((c) => <option key={c.value} value={c.value}>{c.name || c.value}</option>)}
          </select>
        )}
        {mode === 'stop'
          ? <button type="button" title="Esc" onClick={() => void chat.stop()}>{t('chat.project.stop')}</button>
          : <button type="button" className="primary" title="Enter" disabled={pending || failed || blocked} onClick={send}>{t('chat.project.sendFollowUp')}</button>}
      </div>
      {adding ? (
        <AddSkillDialog onClose={() => { setAdding(false); editor?.root.focus(); }}
          onAdded={(names) => editor?.insertChips(names.map((n) => skillChip(n, sources.skillTitle(n))))}
          onMake={(folder) => { editor?.insertText(format(t('chat.skills.makePrompt'), { folder })); }} />
      ) : null}
      {browsing ? (
        <SkillsDialog projectId={chat.projectId} onClose={() => { setBrowsing(false); editor?.root.focus(); }}
          onUse={(s) => { editor?.insertChips([skillChip(s.name, s.title)]); }} />
      ) : null}
    </div>
  );
}

const currentModel = (options: Obj) => (options.configOptions ?? []).find((o: Obj) => o.id === 'model' || o.category === 'model')?.currentValue;

const firstEnabled = (groups: MenuGroup[]) => Math.max(0, groups.flatMap((g) => g.items).findIndex((i) => !i.disabled));
function stepEnabled(items: MenuItem[], from: number, step: number): number {
  for (let k = 1; k <= items.length; k++) {
    const i = (from + step * k + items.length * k) % items.length;
    if (!items[i].disabled) return i;
  }
  return from;
}

function MentionMenu({ menu, choose, hover }: { menu: Menu; choose: (it: MenuItem) => void; hover: (i: number) => void }) {
  let n = -1;
  return (
    <div className="assistant-mentions" role="listbox" onMouseDown={(e) => e.preventDefault()}>
      {menu.groups.map((g) => (
        <div key={g.title} role="group" aria-label={g.title}>
          <p className="assistant-mentions-title">{g.title}</p>
          {g.items.map((it) => {
            const i = ++n;
            return (
              <div key={it.key} role="option" aria-selected={i === menu.active} aria-disabled={it.disabled || undefined}
                className={`assistant-mention${i === menu.active ? ' active' : ''}`} onMouseEnter={() => hover(i)} onClick={() => choose(it)}>
                <span>{it.label}</span>{it.hint ? <small> {it.hint}</small> : it.detail ? <small> {it.detail}</small> : null}
              </div>
            );
          })}
        </div>
      ))}
    </div>
  );
}

/** Draws a chip: its kind's icon and tint, a thumbnail for a picture attachment, its label and detail,
 *  and the remove button. */
function drawChip(chip: Chip, el: HTMLElement, t: T, tray: AttachmentTray, remove: () => void) {
  const a = chip.kind === 'attachment' ? tray.get(chip.id) : undefined;
  el.className = `assistant-chip chip-${chip.kind}${a ? ` state-${a.state}` : ''}`;
  const tint = TINTS[chip.kind];
  if (tint) el.style.setProperty('--chip-tint', tint);
  el.dataset.kind = chip.kind;
  if (a?.thumb) {
    const img = document.createElement('img');
    img.src = a.thumb;
    img.alt = '';
    img.className = 'assistant-chip-thumb';
    el.append(img);
  } else {
    const icon = document.createElement('span');
    icon.className = 'assistant-chip-icon';
    icon.textContent = iconOf(chip.kind);
    icon.setAttribute('aria-hidden', 'true');
    el.append(icon);
  }
  const label = document.createElement('span');
  label.className = 'assistant-chip-label';
  label.textContent = chip.label;
  el.append(label);
  const detail = a ? `${sizeText(a.size)}${a.state === 'pending' ? ' …' : a.state === 'failed' ? ' ✕' : ''}` : chip.detail;
  if (detail && chip.kind !== 'file') {
    const d = document.createElement('small');
    d.textContent = detail;
    el.append(d);
  }
  const x = document.createElement('button');
  x.type = 'button';
  x.textContent = '×';
  x.tabIndex = -1;
  x.setAttribute('aria-label', format(t('chat.composer.removeChip'), { label: chip.label }));
  x.addEventListener('mousedown', (e) => e.preventDefault());
  x.addEventListener('click', (e) => { e.preventDefault(); e.stopPropagation(); remove(); });
  el.append(x);
}

/** Tells the editor which studio references the draft holds, 80 ms after they change, while the
 *  panel is open (none once it closes). */
function useDraftRefs(editor: PromptEditor | null, draft: string, open: boolean, command: (c: Command) => void) {
  const key = open ? chipIdsOf(draft).filter((id, i, all) => id.startsWith('studio:') && all.indexOf(id) === i).join(MARK) : '';
  const sent = useRef('');
  useEffect(() => {
    if (key === sent.current) return;
    const timer = setTimeout(() => {
      sent.current = key;
      const refs = key ? key.split(MARK).map((id) => editor?.chips.get(id)?.target).filter(Boolean) : [];
      command({ type: 'draft-refs', refs });
    }, 80);
    return () => clearTimeout(timer);
  }, [key]);
}

/** The `@` menu's groups: the moment (current time, range, selection), the project's assets (the
 *  file list reused for 5 s) and the skills that are installed and on. */
function useMentionSources(chat: Conversation, link: ComposerLink, addSkill: { current: () => void }, browseSkills: { current: () => void }) {
  return useMemo(() => {
    let files: { at: number; list: Promise<ReturnType<typeof assetItems>> } | null = null;
    let skills: Promise<{ name: string; title: string }[]> | null = null;
    const skillList = () => {
      skills ??= chat.client.skills().then((r) => r.skills.filter((s) => s.installed !== false && !s.off).map((s) => ({
        name: String(s.name), title: String(s.shown?.title?.[link.lang] || s.shown?.title?.en || s.name),
      }))).catch(() => []);
      return skills;
    };
    const titles = new Map<string, string>();
    window.addEventListener('frindlewick:skills-changed', () => { skills = null; });
    return {
      skillTitle: (name: string) => titles.get(name),
      groups: async (query: string, t: T): Promise<MenuGroup[]> => {
        const now = Date.now();
        if (!files || now - files.at > FILES_REUSE_MS) files = { at: now, list: chat.client.projectFiles().then((r) => assetItems(r.files, r.pages)).catch(() => []) };
        const [assets, sk] = await Promise.all([files.list, skillList()]);
        for (const s of sk) titles.set(s.name, s.title);
        const sel = link.selection();
        const moment: MenuItem[] = [
          sel ? { key: 'time', label: t('chat.mention.currentTime'), chips: () => [chipOf({ kind: 'time', time: sel.time })] }
            : { key: 'time', label: t('chat.mention.currentTime'), disabled: true, hint: t('chat.mention.currentTimeUnavailable') },
          ...(sel?.range ? [{ key: 'range', label: t('chat.mention.currentRange'), chips: () => [chipOf({ kind: 'range', start: sel.range!.start, end: sel.range!.end, clipIds: [] })] }] : []),
          sel?.refs.length ? { key: 'selection', label: t('chat.mention.currentSelection'), chips: () => sel.refs.map((r) => cleanRef(r, chat.projectId)).filter((r): r is Obj => r !== null).map(chipOf) }
            : { key: 'selection', label: t('chat.mention.currentSelection'), disabled: true, hint: t('chat.mention.currentSelectionNone') },
        ];
        const assetMenu: MenuItem[] = assets.map((a) => ({ ...a, chips: () => [fileChip(a.path, a.fileKind)] }));
        const skillMenu: MenuItem[] = sk.map((s) => ({ key: `skill:${s.name}`, label: s.title, keywords: [s.name], chips: () => [skillChip(s.name, s.title)] }));
        const add: MenuItem[] = [
          { key: 'add-skill', label: t('chat.skills.addRow'), run: () => addSkill.current() },
          { key: 'browse-skills', label: t('chat.skills.browseRow'), run: () => browseSkills.current() },
        ];
        return [
          { title: t('chat.mention.groupMoment'), items: rankGroup(moment, query) },
          { title: t('chat.mention.groupAssets'), items: rankGroup(assetMenu, query) },
          { title: t('chat.skills.group'), items: [...rankGroup(skillMenu, query), ...(rankGroup(skillMenu, query).length || !query ? add : [])] },
        ];
      },
    };
  }, [chat]);
}

// The skill gallery: the skills of the studio (and of the open project) as cards, grouped by where
// they come from, with a search and a filter by source. From a card an official skill is installed
// or uninstalled, any skill turned on or off, the person's own and the project's skills deleted, the
// person's own skills given a cover of their own, a skill's text read and, inside a project, the
// skill handed to the assistant. Every change is told to the page (skills-changed), so the
// assistant's list follows. Shown as the library's section or as a dialog over the project editor.
//
//   <SkillsGallery heading={t('gallery.title')} />
//   <SkillsDialog projectId={id} onUse={(s) => insertChip(s)} onClose={close} />

import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { createPortal } from 'react-dom';
import {
  Copy, Film, Layers, Monitor, Music, PenLine, PictureInPicture2, Plus, Presentation, Scissors, Search, Shapes, Sparkles, X,
  type LucideIcon,
} from 'lucide-react';
import { apiCall } from '../../lib/api';
import { isFn, readHost } from '../../lib/host';
import { currentLanguage, useWords } from '../../lib/prefs';
import { WINDOW_EVENTS } from '../../lib/storage';
import { format, type WordKey } from '../../lib/words';
import { AddSkillDialog } from '../assistant/AddSkillDialog';
import { SkillReader, useEscape } from './SkillReader';
import { SOURCES, coverRefusal, dataAddress, readSkillList, skillFace, skillMatches, skillUsable, type GallerySkill, type SkillSource } from './skills';
import type { Words } from '../../lib/words';

type T = Words;
/** A skill handed to the assistant: its name and the title shown on its chip. */
export type UsedSkill = { name: string; title: string };

type Props = {
  heading: string;
  /** The open project's id: its own skills are listed too, and "Use it" is offered. */
  projectId?: string;
  onUse?: (s: UsedSkill) => void;
  /** Given in the dialog: the close button. */
  onClose?: () => void;
  /** Tells the dialog that one of its own dialogs is open, so Escape is theirs. */
  onInner?: (open: boolean) => void;
};

const ICONS: Record<string, LucideIcon> = {
  copy: Copy, scissors: Scissors, monitor: Monitor, shapes: Shapes, pip: PictureInPicture2, pen: PenLine, film: Film,
  music: Music, presentation: Presentation, layers: Layers,
};
const SOURCE_WORDS: Record<SkillSource, WordKey> = { project: 'gallery.sourceProject', mine: 'gallery.sourceMine', official: 'gallery.sourceOfficial' };

const skillsChanged = () => window.dispatchEvent(new Event(WINDOW_EVENTS.skillsChanged));
const errorText = (e: unknown) => (e instanceof Error ? e.message : String(e));

/** The list of skills, read again whenever the page says they changed. */
function useSkillList(projectId: string | undefined) {
  const [list, setList] = useState<{ skills: GallerySkill[]; mine: string } | null>(null);
  const [failed, setFailed] = useState('');
  const load = useCallback(async () => {
    try {
      const r = await apiCall(projectId ? `skills?project=${encodeURIComponent(projectId)}` : 'skills');
      setList(readSkillList(r));
      setFailed('');
    } catch (e) {
      setFailed(errorText(e));
    }
  }, [projectId]);
  useEffect(() => {
    void load();
    const again = () => void load();
    window.addEventListener(WINDOW_EVENTS.skillsChanged, again);
    return () => window.removeEventListener(WINDOW_EVENTS.skillsChanged, again);
  }, [load]);
  return { list, failed, load };
}

export function SkillsGallery(props: Props) {
  const t = useWords();
  const lang = currentLanguage();
  const { list, failed, load } = useSkillList(props.projectId);
  const [query, setQuery] = useState('');
  const [only, setOnly] = useState<SkillSource | 'all'>('all');
  const [error, setError] = useState('');
  const [busy, setBusy] = useState<string | null>(null);
  const [asking, setAsking] = useState<GallerySkill | null>(null);
  const [reading, setReading] = useState<GallerySkill | null>(null);
  const [adding, setAdding] = useState(false);
  const { onInner } = props;
  useEffect(() => onInner?.(Boolean(asking || reading || adding)), [asking, reading, adding, onInner]);

  const shown = useMemo(() => (list?.skills ?? []).filter((s) => (only === 'all' || s.source === only) && skillMatches(s, lang, query)), [list, only, lang, query]);
  const present = useMemo(() => SOURCES.filter((s) => list?.skills.some((x) => x.source === s)), [list]);

  /** Runs one call for a skill; the list is read again (here and in the assistant) whatever came of it. */
  const run = async (s: GallerySkill, what: () => Promise<unknown>) => {
    if (busy) return;
    setBusy(s.name);
    setError('');
    try {
      await what();
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(null);
      skillsChanged();
    }
  };
  const at = (s: GallerySkill, tail: string, withProject = true) =>
    `skills/${encodeURIComponent(s.name)}${tail}${withProject && props.projectId ? `?project=${encodeURIComponent(props.projectId)}` : ''}`;
  const put = (s: GallerySkill, tail: string, json: unknown, withProject = true) => apiCall(at(s, tail, withProject), { method: 'PUT', json });
  const calls: CardCalls = {
    install: (s, on) => void run(s, () => put(s, '/installed', { installed: on }, false)),
    turn: (s, on) => void run(s, () => put(s, '/on', { on }, false)),
    remove: (s) => setAsking(s),
    cover: (s, file) => {
      const why = coverRefusal(file);
      if (why) { setError(t(why === 'size' ? 'gallery.coverTooBig' : 'gallery.coverNotPicture')); return; }
      void run(s, async () => put(s, '/cover', { cover: await dataAddress(file) }));
    },
    uncover: (s) => void run(s, () => apiCall(at(s, '/cover'), { method: 'DELETE' })),
    read: setReading,
    use: props.onUse ? (s) => props.onUse!({ name: s.name, title: skillFace(s, lang).title }) : undefined,
  };
  const deleteIt = (s: GallerySkill) => void run(s, () => apiCall(at(s, ''), { method: 'DELETE' }));
  const addSkill = () => {
    const host = readHost();
    if (isFn(host?.skills?.add)) host!.skills!.add!();
    else setAdding(true);
  };

  return (
    <section className="skills-gallery" aria-label={props.heading}>
      <div className="library-title-row skills-head">
        <h2>{props.heading} {list ? <span className="muted">({shown.length})</span> : null}</h2>
        <label className="library-search skills-search">
          <Search size={14} aria-hidden="true" />
          <input type="search" placeholder={t('gallery.search')} aria-label={t('gallery.search')} value={query} onChange={(e) => setQuery(e.target.value)} />
        </label>
        <div className="segmented skills-filter" role="radiogroup" aria-label={t('gallery.filter')}>
          {(['all', ...present] as const).map((s) => (
            <button key={s} type="button" role="radio" aria-checked={only === s} onClick={() => setOnly(s)}>
              {s === 'all' ? t('gallery.all') : t(SOURCE_WORDS[s])}
            </button>
          ))}
        </div>
        <button type="button" className="primary" onClick={addSkill}><Plus size={14} aria-hidden="true" /> {t('chat.skills.addRow')}</button>
        {props.onClose ? <button type="button" aria-label={t('project.close')} title={t('project.close')} onClick={props.onClose}><X size={16} /></button> : null}
      </div>
      {error ? (
        <div className="skills-error" role="alert"><span>{error}</span>
          <button type="button" className="link" aria-label={t('gallery.dismiss')} title={t('gallery.dismiss')} onClick={() => setError('')}><X size={14} /></button>
        </div>
      ) : null}
      <div className="skills-body">
        {failed && !list ? (
          <div className="library-failed" role="alert">{t('gallery.loadFailed')} {failed} <button type="button" onClick={() => void load()}>{t('projects.loadRetry')}</button></div>
        ) : !list ? (
          <div className="library-spinner" aria-busy="true" />
        ) : shown.length === 0 ? (
          <p className="muted library-empty">{query.trim() ? t('gallery.noMatches') : t('gallery.empty')}</p>
        ) : SOURCES.filter((src) => shown.some((s) => s.source === src)).map((src) => (
          <section key={src} className="skills-section" aria-label={t(SOURCE_WORDS[src])}>
            <h3>{t(SOURCE_WORDS[src])}</h3>
            <div className="skills-grid">
              {shown.filter((s) => s.source === src).map((s) => <SkillCard key={s.name} t={t} lang={lang} skill={s} busy={busy === s.name} calls={calls} />)}
            </div>
          </section>
        ))}
      </div>
      {asking ? (
        <DeleteQuestion t={t} skill={asking} lang={lang} onCancel={() => setAsking(null)} onDelete={() => { setAsking(null); deleteIt(asking); }} />
      ) : null}
      {reading ? <SkillReader skill={reading} title={skillFace(reading, lang).title} lang={lang} projectId={props.projectId} onClose={() => setReading(null)} /> : null}
      {adding ? (
        <AddSkillDialog onClose={() => setAdding(false)} onAdded={() => {}} />
      ) : null}
    </section>
  );
}

type CardCalls = {
  install: (s: GallerySkill, on: boolean) => void;
  turn: (s: GallerySkill, on: boolean) => void;
  remove: (s: GallerySkill) => void;
  cover: (s: GallerySkill, file: File) => void;
  uncover: (s: GallerySkill) => void;
  read: (s: GallerySkill) => void;
  use?: (s: GallerySkill) => void;
};

function SkillCard({ t, lang, skill: s, busy, calls }: { t: T; lang: string; skill: GallerySkill; busy: boolean; calls: CardCalls }) {
  const [broken, setBroken] = useState(false);
  const face = skillFace(s, lang);
  const Icon = (s.icon && ICONS[s.icon]) || Sparkles;
  const usable = skillUsable(s);
  return (
    <article className={`skill-card${usable ? '' : ' unused'}`} data-skill={s.name} aria-label={face.title}>
      <div className="skill-picture">
        {s.cover && !broken ? <img src={s.cover} alt="" loading="lazy" onError={() => setBroken(true)} /> : <Icon size={30} aria-hidden="true" />}
      </div>
      <div className="skill-text">
        <h4 title={s.name}>{face.title}</h4>
        <div className="skill-facts">
          <span className={`skill-badge ${s.source}`}>{t(SOURCE_WORDS[s.source])}</span>
          {s.version ? <span className="muted">v{s.version}</span> : null}
          {s.scripts > 0 ? <span className="skill-runs" title={format(t('gallery.scripts'), { n: s.scripts })}>{t('gallery.runsCode')}</span> : null}
        </div>
        {face.summary ? <p className="muted skill-summary">{face.summary}</p> : null}
        {s.source === 'mine' ? <Origin t={t} skill={s} /> : null}
      </div>
      <div className="skill-actions">
        {s.source === 'official' && !s.installed ? (
          <button type="button" className="primary" disabled={busy} onClick={() => calls.install(s, true)}>{t('gallery.install')}</button>
        ) : (
          <label className="skill-switch">
            <input type="checkbox" role="switch" checked={!s.off} disabled={busy} aria-label={format(t('gallery.onFor'), { name: face.title })}
              onChange={(e) => calls.turn(s, e.target.checked)} />
            <span>{s.off ? t('gallery.off') : t('gallery.on')}</span>
          </label>
        )}
        {usable && calls.use ? <button type="button" className="primary" disabled={busy} onClick={() => calls.use!(s)}>{t('chat.skills.useIt')}</button> : null}
        {usable ? <button type="button" disabled={busy} onClick={() => calls.read(s)}>{t('gallery.read')}</button> : null}
        <span className="grow" />
        {s.source === 'mine' ? <CoverButtons t={t} skill={s} busy={busy} calls={calls} /> : null}
        {s.source === 'official' && s.installed ? <button type="button" disabled={busy} onClick={() => calls.install(s, false)}>{t('gallery.uninstall')}</button> : null}
        {s.source !== 'official' ? <button type="button" className="danger" disabled={busy} onClick={() => calls.remove(s)}>{t('gallery.delete')}</button> : null}
      </div>
    </article>
  );
}

function CoverButtons({ t, skill: s, busy, calls }: { t: T; skill: GallerySkill; busy: boolean; calls: CardCalls }) {
  const pick = useRef<HTMLInputElement>(null);
  return (
    <>
      <button type="button" disabled={busy} onClick={() => pick.current?.click()}>{s.cover ? t('gallery.coverChange') : t('gallery.coverSet')}</button>
      <input ref={pick} type="file" hidden accept="image/png,image/jpeg,image/webp" aria-label={`${t('gallery.coverSet')} ${s.name}`}
        onChange={(e) => { const f = e.target.files?.[0]; e.target.value = ''; if (f) calls.cover(s, f); }} />
      {s.cover ? <button type="button" disabled={busy} onClick={() => calls.uncover(s)}>{t('gallery.coverRemove')}</button> : null}
    </>
  );
}

/** Where the person's own skill came from: the address it was added from, or made here. */
function Origin({ t, skill: s }: { t: T; skill: GallerySkill }) {
  const o = s.origin;
  let line: ReactNode = <span>{t('gallery.made')}</span>;
  if (o?.from === 'link' && o.address) line = <span>{t('gallery.fromLink')} <a href={o.address} target="_blank" rel="noopener noreferrer">{o.address}</a></span>;
  else if (o?.from === 'folder' && o.address) line = <span>{t('gallery.fromFolder')} <code>{o.address}</code></span>;
  return (
    <p className="muted skill-origin">
      {line}
      {s.repository && s.repository !== o?.address ? <> · <a href={s.repository} target="_blank" rel="noopener noreferrer">{t('gallery.repository')}</a></> : null}
    </p>
  );
}

function DeleteQuestion({ t, skill, lang, onCancel, onDelete }: { t: T; skill: GallerySkill; lang: string; onCancel: () => void; onDelete: () => void }) {
  useEscape(onCancel);
  const title = format(t('gallery.deleteTitle'), { name: skillFace(skill, lang).title });
  return createPortal(
    <div className="library-backdrop" onMouseDown={(e) => { if (e.target === e.currentTarget) onCancel(); }}>
      <div className="library-confirm" role="alertdialog" aria-modal="true" aria-label={title}>
        <h2>{title}</h2>
        <p>{t(skill.source === 'project' ? 'gallery.deleteProjectDesc' : 'gallery.deleteMineDesc')}</p>
        <div className="library-buttons">
          <button type="button" onClick={onCancel}>{t('confirm.cancel')}</button>
          <button type="button" autoFocus className="danger" onClick={onDelete}>{t('gallery.delete')}</button>
        </div>
      </div>
    </div>,
    document.body,
  );
}

/** The gallery as a dialog over the project editor; Escape closes the innermost of its dialogs. */
export function SkillsDialog({ projectId, onUse, onClose }: { projectId: string; onUse: (s: UsedSkill) => void; onClose: () => void }) {
  const t = useWords();
  const inner = useRef(false);
  const close = useRef(onClose);
  close.current = onClose;
  useEffect(() => {
    // An Escape an inner dialog took is marked handled: it closes that dialog only.
    const key = (e: KeyboardEvent) => {
      if (e.key !== 'Escape' || e.defaultPrevented || inner.current) return;
      e.preventDefault();
      e.stopPropagation();
      close.current();
    };
    window.addEventListener('keydown', key, true);
    return () => window.removeEventListener('keydown', key, true);
  }, []);
  const onInner = useCallback((open: boolean) => { inner.current = open; }, []);
  return createPortal(
    <div className="library-backdrop" onMouseDown={(e) => { if (e.target === e.currentTarget) onClose(); }}>
      <div className="library-dialog skills-dialog" role="dialog" aria-modal="true" aria-label={t('gallery.title')}>
        <SkillsGallery heading={t('gallery.title')} projectId={projectId} onClose={onClose} onInner={onInner}
          onUse={(s) => { onUse(s); onClose(); }} />
      </div>
    </div>,
    document.body,
  );
}

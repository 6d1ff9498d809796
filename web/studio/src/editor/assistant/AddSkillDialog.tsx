// The skill-adding dialog: a link to a skill on GitHub or GitLab, or a folder (or its SKILL.md) on
// this computer, looked at first through the studio's staging (what it holds, which files may run
// code, which of the person's skills it replaces), then added to the person's skills folder or let
// go. The folder comes from the desktop's dialog, else the system's through the studio, else from a
// path typed or pasted into the field.
//
//   <AddSkillDialog onAdded={(names) => insertChips(names)} onMake={(folder) => draft(folder)} onClose={close} />

import { useEffect, useRef, useState } from 'react';
import { createPortal } from 'react-dom';
import { Loader2, X } from 'lucide-react';
import { ApiError, apiCall, studioPick } from '../../lib/api';
import { droppedItems, isFn, pathOf, pickFolder, readHost } from '../../lib/host';
import { WINDOW_EVENTS } from '../../lib/storage';
import { useWords } from '../../lib/prefs';
import { sizeText } from './attachments';
import { format } from '../../lib/words';
import { dataAddress } from '../skills/skills';
import type { Obj } from './wire';

/** A skill the stage found, as the preview answers it. */
export type LookedSkill = {
  name: string; description: string; scripts: string[]; scriptsTruncated: boolean; files: number; size: number; replaces: boolean;
};
type Preview = { id: string; skills: LookedSkill[]; skipped: number };

/** Whether the field holds a path on this computer (absolute, POSIX or Windows), not a link. */
const isLocalPath = (s: string) => /^(\/|[A-Za-z]:[\\/]|\\\\)/.test(s.trim());

/** The preview's answer read defensively: the stage id and the skills with their fields. */
function readPreview(r: Obj): Preview {
  const skills = (Array.isArray(r.skills) ? r.skills : []).map((s: Obj) => ({
    name: String(s.name ?? ''), description: String(s.description ?? ''),
    scripts: Array.isArray(s.scripts) ? s.scripts.map(String) : [], scriptsTruncated: s.scriptsTruncated === true,
    files: Number(s.files) || 0, size: Number(s.size) || 0, replaces: s.replaces === true,
  }));
  return { id: String(r.id ?? ''), skills, skipped: Number(r.skipped) || 0 };
}

type Props = {
  /** The names of the skills that were added. */
  onAdded: (names: string[]) => void;
  /** Shown when the person's skills folder is known: asks the agent to make a skill there. */
  onMake?: (folder: string) => void;
  onClose: () => void;
};

export function AddSkillDialog({ onAdded, onMake, onClose }: Props) {
  const t = useWords();
  const [source, setSource] = useState('');
  const [preview, setPreview] = useState<Preview | null>(null);
  const [busy, setBusy] = useState<'look' | 'add' | null>(null);
  const [error, setError] = useState('');
  const [hint, setHint] = useState('');
  const [mine, setMine] = useState('');
  // Cover pictures chosen for the skills being added, by name, as data addresses.
  const [covers, setCovers] = useState<Record<string, string>>({});
  const field = useRef<HTMLInputElement>(null);
  // A stage the person walks away from is let go, so nothing waits in the skills folder for an hour.
  const staged = useRef<string | null>(null);
  const looking = useRef<AbortController | null>(null);

  useEffect(() => {
    apiCall<{ mine?: string }>('skills').then((r) => setMine(typeof r.mine === 'string' ? r.mine : ''), () => {});
    return () => {
      looking.current?.abort();
      if (staged.current) void apiCall('skills/discard', { method: 'POST', json: { id: staged.current } }).catch(() => {});
    };
  }, []);
  useEffect(() => {
    const key = (e: KeyboardEvent) => { if (e.key === 'Escape') { e.stopPropagation(); onClose(); } };
    window.addEventListener('keydown', key, true);
    return () => window.removeEventListener('keydown', key, true);
  }, [onClose]);

  const look = async (given?: string) => {
    const what = (given ?? source).trim();
    if (!what || busy) return;
    setError('');
    setHint('');
    setBusy('look');
    const ask = new AbortController();
    looking.current = ask;
    try {
      const body = isLocalPath(what) ? { folder: what } : { url: what };
      const p = readPreview(await apiCall('skills/preview', { method: 'POST', json: body, signal: ask.signal }));
      staged.current = p.id;
      setPreview(p);
    } catch (e) {
      if (!ask.signal.aborted) setError(e instanceof Error ? e.message : String(e));
    } finally {
      if (looking.current === ask) looking.current = null;
      setBusy(null);
    }
  };

  const choose = async (what: 'folder' | 'file') => {
    setError('');
    setHint('');
    let path: string | null = null;
    try {
      if (what === 'folder') path = await pickFolder(readHost(), { title: t('chat.skills.pickFolder') });
      else {
        const paths = await studioPick('files', t('chat.skills.pickFile'));
        if (paths === null) { setHint(t('chat.skills.noDialog')); field.current?.focus(); return; }
        path = paths[0] ?? null;
      }
    } catch (e) {
      if (e instanceof ApiError && e.status === 501) { setHint(t('chat.skills.noDialog')); field.current?.focus(); return; }
      setError(e instanceof Error ? e.message : String(e));
      return;
    }
    if (!path) return;
    setSource(path);
    await look(path);
  };

  // A folder or a SKILL.md dropped on the dialog: its path where the desktop program tells it; a
  // plain browser keeps dropped files' paths to itself, so it is told to choose or type one.
  const takesFiles = (e: React.DragEvent) => !preview && busy === null && Array.from(e.dataTransfer.types).includes('Files');
  const onDrop = (e: React.DragEvent) => {
    if (!takesFiles(e)) return;
    e.preventDefault();
    const host = readHost();
    const first = droppedItems(e.dataTransfer)[0];
    const path = first && isFn(host?.folders?.pathOf) ? pathOf(host, first.file) : '';
    if (!path) { setHint(t('chat.skills.noDrop')); return; }
    setSource(path);
    void look(path);
  };

  const back = () => {
    if (staged.current) void apiCall('skills/discard', { method: 'POST', json: { id: staged.current } }).catch(() => {});
    staged.current = null;
    setPreview(null);
    setCovers({});
    setError('');
  };

  const cover = (name: string, file: File | undefined) => {
    if (!file) return;
    dataAddress(file).then((url) => setCovers((c) => ({ ...c, [name]: url })), () => {});
  };

  const add = async () => {
    if (!preview || busy) return;
    setBusy('add');
    setError('');
    try {
      const r = await apiCall<{ skills?: { name?: string }[] }>('skills/commit', { method: 'POST', json: { id: preview.id, covers } });
      staged.current = null;
      window.dispatchEvent(new Event(WINDOW_EVENTS.skillsChanged));
      onAdded((r.skills ?? []).map((s) => String(s.name ?? '')).filter(Boolean));
      onClose();
    } catch (e) {
      // A commit uses up its stage even when it fails: what moved is listed, the rest is to look at again.
      staged.current = null;
      const moved = e instanceof ApiError && Array.isArray(e.body.skills) ? e.body.skills.length : 0;
      if (moved) window.dispatchEvent(new Event(WINDOW_EVENTS.skillsChanged));
      setPreview(null);
      setError(e instanceof Error ? e.message : String(e));
    } finally {
      setBusy(null);
    }
  };

  // Drawn on the page's body: the panel that opens it must not hold it below the title bar.
  return createPortal(
    <div className="library-backdrop" onMouseDown={(e) => { if (e.target === e.currentTarget) onClose(); }}>
      <div className="library-confirm add-skill" role="dialog" aria-modal="true" aria-label={t('chat.skills.addTitle')}
        onDragOver={(e) => { if (takesFiles(e)) { e.preventDefault(); e.dataTransfer.dropEffect = 'copy'; } }} onDrop={onDrop}>
        <header className="add-skill-head">
          <h2>{t('chat.skills.addTitle')}</h2>
          <button type="button" aria-label={t('project.close')} title={t('project.close')} onClick={onClose}><X size={16} /></button>
        </header>
        {!preview ? (
          <>
            <p className="muted">{t('chat.skills.addIntro')}</p>
            <form className="add-skill-source" onSubmit={(e) => { e.preventDefault(); void look(); }}>
              <input ref={field} autoFocus spellCheck={false} aria-label={t('chat.skills.source')} placeholder={t('chat.skills.sourcePlaceholder')}
                value={source} disabled={busy !== null} onChange={(e) => setSource(e.target.value)} />
              <button type="submit" className="primary" disabled={busy !== null || !source.trim()}>
                {busy === 'look' ? <Loader2 size={14} className="spin" aria-hidden="true" /> : null}{t('chat.skills.look')}
              </button>
            </form>
            <div className="add-skill-choose">
              <button type="button" disabled={busy !== null} onClick={() => void choose('folder')}>{t('chat.skills.chooseFolder')}</button>
              <button type="button" disabled={busy !== null} onClick={() => void choose('file')}>{t('chat.skills.chooseFile')}</button>
            </div>
            {busy === 'look' ? <p className="muted" role="status">{t('chat.skills.reading')}</p> : null}
            {hint ? <p className="muted" role="status">{hint}</p> : null}
          </>
        ) : (
          <>
            <p className="muted">{format(t('chat.skills.found'), { n: preview.skills.length })}</p>
            <ul className="add-skill-list" role="list">
              {preview.skills.map((s) => (
                <li key={s.name} data-skill={s.name}>
                  <strong>{s.name}</strong>
                  {s.description ? <p>{s.description}</p> : null}
                  <p className="muted">{format(t('chat.skills.files'), { n: s.files, size: sizeText(s.size) })}</p>
                  {s.scripts.length ? (
                    <p className="add-skill-scripts">{format(t('chat.skills.scripts'), { list: s.scripts.join(', ') + (s.scriptsTruncated ? ` ${t('chat.skills.scriptsMore')}` : '') })}</p>
                  ) : null}
                  {s.replaces ? <p className="add-skill-replaces">{t('chat.skills.replaces')}</p> : null}
                  <label className="add-skill-cover">
                    {covers[s.name] ? <img src={covers[s.name]} alt="" /> : null}
                    <span>{covers[s.name] ? t('chat.skills.coverChange') : t('chat.skills.cover')}</span>
                    <input type="file" accept="image/png,image/jpeg,image/webp" aria-label={`${t('chat.skills.cover')} ${s.name}`}
                      onChange={(e) => { cover(s.name, e.target.files?.[0]); e.target.value = ''; }} />
                  </label>
                </li>
              ))}
            </ul>
            {preview.skipped > 0 ? <p className="muted">{format(t('chat.skills.skipped'), { n: preview.skipped })}</p> : null}
          </>
        )}
        {error ? <p className="add-skill-error" role="alert">{error}</p> : null}
        <footer className="library-buttons add-skill-foot">
          {!preview && onMake && mine ? (
            <button type="button" className="link" onClick={() => { onMake(mine); onClose(); }}>{t('chat.skills.make')}</button>
          ) : null}
          <span className="grow" />
          {preview ? (
            <>
              <button type="button" disabled={busy !== null} onClick={back}>{t('chat.skills.back')}</button>
              <button type="button" className="primary" disabled={busy !== null || preview.skills.length === 0} onClick={() => void add()}>
                {busy === 'add' ? <Loader2 size={14} className="spin" aria-hidden="true" /> : null}
                {preview.skills.length > 1 ? format(t('chat.skills.addMany'), { n: preview.skills.length }) : t('chat.skills.add')}
              </button>
            </>
          ) : (
            <button type="button" onClick={onClose}>{t('confirm.cancel')}</button>
          )}
        </footer>
      </div>
    </div>,
    document.body,
  );
}

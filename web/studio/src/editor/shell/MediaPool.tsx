// The assets pane's media pool: the project's files under assets/ and its pages, with thumbnails,
// folders to open, and the file actions of its menus (reveal, copy path, extract sound, cover,
// rename, delete, new folder, import), each through the studio's file routes.
import { useEffect, useRef, useState } from 'react';
import { ChevronRight, File as FileIcon, FileAudio, FileCode, FileImage, FileVideo, Folder, Upload } from 'lucide-react';
import { ApiError, apiCall, studioApi } from '../../lib/api';
import { useWords } from '../../lib/prefs';
import { format } from '../../lib/words';
import { ContextMenu, type MenuAt, type MenuItem } from '../../lib/ui/ContextMenu';
import { fileUrl, mediaPictureUrl, type Listing, type MediaFact } from './media';
import { cleanName, clipsUsing, endingOf, entriesIn, poolEntries, renameTo, type PoolEntry } from './pool';
import type { ProxyState } from './proxies';
import { DRAG_TYPES } from '../../lib/storage';
import { heldResource, readResource } from '../timeline/landing';
import { SavedPool } from './SavedPool';

const ICONS: Record<string, typeof FileIcon> = { video: FileVideo, image: FileImage, audio: FileAudio, mg: FileCode };
/** A page picture that fails is asked again after these waits (seconds), then its icon stays. */
export const PAGE_RETRIES_S = [2, 6, 15, 40];

export type PoolActions = {
  id: string;
  folder: string;
  filesTick: number;
  film: any;
  /** Whether pages show their drawn picture (else their icon). */
  pagePictures?: boolean;
  say: (text: string, error?: boolean) => void;
  /** Removes the clips of deleted files; a refusal's message, or null. */
  dropClips: (ids: string[]) => Promise<string | null>;
};

const enc = encodeURIComponent;

function Thumb({ e, act }: { e: PoolEntry; act: PoolActions }) {
  const [attempt, setAttempt] = useState(0);
  const [gone, setGone] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => { if (timer.current) clearTimeout(timer.current); }, []);
  const Icon = ICONS[e.kind] ?? FileIcon;
  let src: string | null = null;
  if (e.kind === 'image') src = fileUrl(act.folder, e.path, e.mtimeMs);
  else if (e.kind === 'video') src = mediaPictureUrl(act.id, 'poster', e.path, e.mtimeMs);
  // Page pictures are left out for now: a page that never says it is ready holds the studio's
  // drawing browser (and the studio's shut-down) for its whole wait.
  else if (e.kind === 'mg' && act.pagePictures) src = `${mediaPictureUrl(act.id, 'poster', e.path, `${e.mtimeMs}.${act.filesTick}`)}${attempt > 0 ? `&retry=${attempt}` : ''}`;
  if (!src || gone) {
    return (
      <span className="asset-thumb asset-icon" aria-hidden="true" data-thumb="icon">
        <Icon size={14} />{e.kind === 'other' ? <small>{endingOf(e.name)}</small> : null}
      </span>
    );
  }
  // A page's picture may be on its way (the page is still being drawn): asked again a few times.
  const failed = () => {
    if (e.kind !== 'mg' || attempt >= PAGE_RETRIES_S.length) { setGone(true); return; }
    timer.current = setTimeout(() => setAttempt((n) => n + 1), PAGE_RETRIES_S[attempt] * 1000);
  };
  return <img className="asset-thumb" src={src} alt="" loading="lazy" decoding="async" data-thumb={e.kind} onError={failed} />;
}

function ProxyBadge({ proxy }: { proxy?: ProxyState }) {
  const t = useWords();
  if (!proxy) return null;
  const text = proxy.state === 'making' ? `${Math.round((proxy.ratio ?? 0) * 100)}%` : t(`pool.proxy.${proxy.state}`);
  return <span className="asset-progress" data-proxy={proxy.state} title={proxy.reason ?? ''}>{text}</span>;
}

type Target = { path: string; name: string; folder: boolean; kind?: string };

export function MediaPool({ width, listing, facts, proxies, selected, onSelect, act }: {
  width: number; listing: Listing | null; facts: Map<string, MediaFact>; proxies: Record<string, ProxyState>;
  selected: string | null; onSelect: (path: string | null) => void; act: PoolActions;
}) {
  const t = useWords();
  const [open, setOpen] = useState('');
  const [menu, setMenu] = useState<(MenuAt & { target: Target | null }) | null>(null);
  const [renaming, setRenaming] = useState<Target | null>(null);
  const [naming, setNaming] = useState(false);
  const [confirm, setConfirm] = useState<{ target: Target; clips: string[] } | null>(null);
  const [uploads, setUploads] = useState(0);
  const [scope, setScope] = useState<'project' | 'saved'>('project');
  const chooser = useRef<HTMLInputElement>(null);
  const entries = poolEntries(listing, facts, proxies);
  const folderOk = open === '' || (listing?.folders ?? []).includes(`assets/${open}`);
  const here = folderOk ? open : '';
  const { folders, files } = entriesIn(entries, listing, here);
  const into = here === '' ? 'assets' : `assets/${here}`;

  const fail = (e: unknown, word: string) => act.say(e instanceof ApiError && e.body.code === 'recycle' ? e.message : t(word), true);
  const move = async (from: string, to: string) => {
    try {
      await apiCall(`projects/${enc(act.id)}/files`, { method: 'PATCH', json: { from, to } });
      if (selected === from) onSelect(null);
    } catch (e) {
      act.say(e instanceof ApiError && e.status === 409 ? t('pool.taken') : t('pool.renameFailed'), true);
    }
  };
  const rename = (target: Target, typed: string) => {
    setRenaming(null);
    const r = renameTo(target.name, typed, target.folder);
    if (r.same) return;
    if (r.kindChange) { act.say(format(t('pool.kindChange'), { from: target.name, to: r.to }), true); return; }
    const parent = target.path.split('/').slice(0, -1).join('/');
    void move(target.path, `${parent}/${r.to}`);
  };
  const remove = async (target: Target, clips: string[]) => {
    setConfirm(null);
    if (clips.length > 0) {
      const refused = await act.dropClips(clips);
      if (refused) { act.say(refused, true); return; }
    }
    try {
      await apiCall(`projects/${enc(act.id)}/files?path=${enc(target.path)}`, { method: 'DELETE' });
      if (selected && (selected === target.path || selected.startsWith(`${target.path}/`))) onSelect(null);
    } catch (e) {
      fail(e, 'pool.deleteFailed');
    }
  };
  const newFolder = async (typed: string) => {
    setNaming(false);
    const name = cleanName(typed);
    if (name === '') return;
    try {
      await apiCall(`projects/${enc(act.id)}/folders`, { method: 'POST', json: { path: `${into}/${name}` } });
    } catch (e) {
      act.say(e instanceof ApiError && e.status === 409 ? t('pool.taken') : t('pool.folderFailed'), true);
    }
  };
  const upload = async (list: File[]) => {
    setUploads(list.length);
    for (const [i, f] of list.entries()) {
      try {
        const r = await studioApi.upload(act.id, `${into}/${f.name}`, f);
        if (typeof r.unreadable === 'string') act.say(format(t('pool.unreadable'), { name: f.name, why: r.unreadable }), true);
        setUploads(list.length - i - 1);
      } catch (e) {
        setUploads(0);
        act.say(e instanceof Error && e.message ? e.message : t('editor.importFailed'), true);
        return;
      }
    }
  };
  const menuItems = (target: Target | null): MenuItem[] => {
    if (!target) {
      return [
        { label: t('pool.newFolder'), onSelect: () => setNaming(true) },
        { label: t('pool.import'), onSelect: () => chooser.current?.click() },
      ];
    }
    const reveal = { label: t('editor.revealIn'), onSelect: () => { apiCall(`projects/${enc(act.id)}/reveal`, { method: 'POST', json: { path: target.path } }).catch(() => {}); } };
    const copy = { label: t('pool.copyPath'), onSelect: () => { void navigator.clipboard?.writeText(target.path).catch(() => {}); } };
    const items: MenuItem[] = [reveal, copy, 'separator'];
    if (target.kind === 'video') {
      items.push({
        label: t('pool.extractAudio'),
        onSelect: () => { apiCall(`projects/${enc(act.id)}/files/audio`, { method: 'POST', json: { path: target.path } }).catch(() => act.say(t('pool.extractFailed'), true)); },
      });
    }
    if (target.kind === 'image') {
      items.push({
        label: t('pool.setCover'),
        onSelect: () => { studioApi.setCover(act.id, { path: target.path }).then(() => act.say(t('editor.coverSet')), () => act.say(t('editor.coverFailed'), true)); },
      });
    }
    if (target.kind !== 'mg') items.push({ label: t('editor.rename'), onSelect: () => setRenaming(target) });
    items.push({ label: t('pool.delete'), danger: true, onSelect: () => setConfirm({ target, clips: clipsUsing(act.film, [target.path]) }) });
    return items;
  };
  const openMenu = (e: React.MouseEvent, target: Target | null) => {
    e.preventDefault();
    e.stopPropagation();
    setMenu({ x: e.clientX, y: e.clientY, target });
  };
  const hasFiles = (e: React.DragEvent) => Array.from(e.dataTransfer?.types ?? []).includes('Files');
  const crumbs = here === '' ? [] : here.split('/');

  return (
    <aside className="pane assets-pane" style={{ width }} aria-label={t('editor.assets')} data-pane="assets"
      onContextMenu={(e) => openMenu(e, null)}
      onDragOver={(e) => { if (hasFiles(e)) e.preventDefault(); }}
      onDrop={(e) => { if (!hasFiles(e)) return; e.preventDefault(); void upload(Array.from(e.dataTransfer.files)); }}>
      <header className="pool-header">
        <h2>{t('editor.assets')}</h2>
        <span className="grow" />
        {uploads > 0 ? <span className="asset-progress" role="status">{format(t('pool.uploading'), { n: uploads })}</span> : null}
        <button type="button" title={t('pool.import')} aria-label={t('pool.import')} onClick={() => chooser.current?.click()}>
          <Upload size={14} aria-hidden="true" />
        </button>
        <button type="button" className="pool-scope" title={scope === 'saved' ? t('pool.back') : t('pool.saved')} data-scope-toggle={scope} aria-pressed={scope === 'saved'} onClick={() => setScope(scope === 'saved' ? 'project' : 'saved')}>
          {scope === 'saved' ? t('pool.back') : t('pool.saved')}
        </button>
        <input ref={chooser} type="file" multiple hidden onChange={(e) => { const l = Array.from(e.target.files ?? []); e.target.value = ''; void upload(l); }} />
      </header>
      {scope === 'saved' ? <SavedPool tick={act.filesTick} say={act.say} /> : <>
      <nav className="pool-crumbs" aria-label={t('pool.folders')}>
        <button type="button" onClick={() => setOpen('')}>{t('pool.all')}</button>
        {crumbs.map((c, i) => (
          <span key={i}><ChevronRight size={12} aria-hidden="true" />
            <button type="button" onClick={() => setOpen(crumbs.slice(0, i + 1).join('/'))}>{c}</button></span>
        ))}
      </nav>
      {listing && entries.length === 0 && folders.length === 0 ? <p className="muted">{t('editor.assetsEmpty')}</p> : null}
      <ul className="asset-list" onClick={(e) => { if (e.target === e.currentTarget) onSelect(null); }}>
        {naming ? (
          <li><input autoFocus aria-label={t('pool.newFolder')} placeholder={t('pool.newFolder')}
            onBlur={(e) => void newFolder(e.currentTarget.value)}
            onKeyDown={(e) => { if (e.key === 'Enter') e.currentTarget.blur(); else if (e.key === 'Escape') setNaming(false); }} /></li>
        ) : null}
        {folders.map((f) => {
          const name = f.split('/').pop()!;
          const target = { path: `assets/${f}`, name, folder: true };
          return (
            <li key={f}>
              {renaming?.path === target.path ? <RenameField target={target} onDone={(v) => (v === null ? setRenaming(null) : rename(target, v))} /> : (
                <button type="button" data-folder={f} onDoubleClick={() => setOpen(f)} onContextMenu={(e) => openMenu(e, target)}>
                  <Folder size={14} aria-hidden="true" /><span className="asset-name">{name}</span>
                </button>
              )}
            </li>
          );
        })}
        {files.map((f) => {
          const target = { path: f.path, name: f.path.split('/').pop()!, folder: false, kind: f.kind };
          return (
            <li key={f.path}>
              {renaming?.path === f.path ? <RenameField target={target} onDone={(v) => (v === null ? setRenaming(null) : rename(target, v))} /> : (
                <button type="button" className={selected === f.path ? 'current' : ''} onClick={() => onSelect(f.path)} title={f.path}
                  data-path={f.path} onContextMenu={(e) => openMenu(e, target)} draggable
                  onDragStart={(e) => startResourceDrag(e, f)} onDragEnd={() => { heldResource.current = null; }}>
                  <Thumb e={f} act={act} />
                  <span className="asset-name">{f.name}</span>
                  <ProxyBadge proxy={f.proxy} />
                  {f.durationMs ? <span className="muted">{(f.durationMs / 1000).toFixed(1)} s</span> : null}
                </button>
              )}
            </li>
          );
        })}
      </ul>
      </>}
      {menu ? <ContextMenu at={menu} onClose={() => setMenu(null)} items={menuItems(menu.target)} /> : null}
      {confirm ? (
        <div className="pool-confirm" role="alertdialog" aria-label={t('pool.deleteTitle')}>
          <strong>{confirm.target.folder ? format(t('pool.deleteFolderTitle'), { name: confirm.target.name }) : t('pool.deleteTitle')}</strong>
          <p>
            {t('pool.deleteBody')}
            {confirm.clips.length === 1 ? ` ${t('pool.deleteClip')}` : confirm.clips.length > 1 ? ` ${format(t('pool.deleteClips'), { n: confirm.clips.length })}` : ''}
          </p>
          <button type="button" className="danger" onClick={() => void remove(confirm.target, confirm.clips)}>{t('confirm.delete')}</button>
          <button type="button" onClick={() => setConfirm(null)}>{t('confirm.cancel')}</button>
        </div>
      ) : null}
    </aside>
  );
}

// A file dragged out of the pool carries its resource (for the timeline) and its path as text; the
// resource is also held in memory while the drag runs, as drag data can only be read on drop.
function startResourceDrag(e: React.DragEvent, f: PoolEntry) {
  const r = { path: f.path, name: f.name, kind: f.kind, dir: f.dir, size: f.size, mtimeMs: f.mtimeMs,
    durationMs: f.durationMs, w: f.w, h: f.h, fps: f.fps };
  e.dataTransfer.setData(DRAG_TYPES.resource, JSON.stringify(r));
  e.dataTransfer.setData('text/plain', f.path);
  e.dataTransfer.effectAllowed = 'copy';
  heldResource.current = readResource(r);
}

function RenameField({ target, onDone }: { target: Target; onDone: (value: string | null) => void }) {
  const done = useRef(false);
  const finish = (v: string | null) => { if (!done.current) { done.current = true; onDone(v); } };
  return (
    <input autoFocus defaultValue={target.name} aria-label={target.name}
      onFocus={(e) => { const dot = target.folder ? -1 : target.name.lastIndexOf('.'); e.currentTarget.setSelectionRange(0, dot > 0 ? dot : target.name.length); }}
      onBlur={(e) => finish(e.currentTarget.value)}
      onKeyDown={(e) => { if (e.key === 'Enter') finish(e.currentTarget.value); else if (e.key === 'Escape') finish(null); }} />
  );
}

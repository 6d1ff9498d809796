// The media pool's items as they are drawn: thumbnails (pictures, video posters, page pictures asked
// again while they are being drawn, sound waveforms), grid cards with their badges and marks, list
// rows with their columns, and folder cards with their covers and counts.
import { useEffect, useRef, useState, type ReactNode, type RefObject } from 'react';
import { File as FileIcon, Folder, FolderSymlink, Link2 } from 'lucide-react';
import { useWords } from '../../lib/prefs';
import { ICONS } from './icons';
import { format } from '../../lib/words';
import { fileUrl, mediaPictureUrl, savedUrl } from '../page/media';
import { fetchPicture, isAbort } from '../../lib/pictureRequests';
import type { PictureClip } from '../timeline/pictures';
import { endingOf, savedMarks, type PoolEntry } from './pool';
import { durationText, proxyMark, proxyWords, sizeText, upperEnding, type FolderEntry } from './poolView';
import { drawPeaks, scalePeaks, wavePeaks } from './waveform';
import type { Words } from '../../lib/words';

/** A page picture that fails is asked again after these waits (seconds), then its icon stays. */
const PAGE_RETRIES_S = [2, 6, 15, 40];

/** What thumbnails are given by the pool: the project, its film-page folder and the files tick,
 *  whether pages show their drawn pictures, the first clip showing each page (by its path), and
 *  whether the entries are the Saved library's (whose pictures its own routes serve). */
export type ThumbSource = {
  id: string; folder: string; filesTick: number; pagePictures?: boolean; pageClips?: Map<string, PictureClip>; saved?: boolean;
};


const waveUrl = (src: ThumbSource, e: PoolEntry) =>
  (src.saved ? savedUrl('media', e.path, e.mtimeMs, 'wave') : mediaPictureUrl(src.id, 'wave', e.path, e.mtimeMs));

/** The picture a thumbnail shows, or null for an icon. */
function pictureOf(e: PoolEntry, at: ThumbSource, attempt: number): string | null {
  if (at.saved) {
    if (e.saved !== undefined) return savedUrl('poster', e.path, e.mtimeMs);
    if (e.kind === 'image') return savedUrl('file', e.path, e.mtimeMs);
    if (e.kind === 'video') return savedUrl('media', e.path, e.mtimeMs, 'poster');
    return null;
  }
  if (e.kind === 'image') return fileUrl(at.folder, e.path, e.mtimeMs);
  if (e.kind === 'video') return mediaPictureUrl(at.id, 'poster', e.path, e.mtimeMs);
  // Page pictures are left out unless asked for: a page that never says it is ready holds the
  // studio's drawing browser (and the studio's shut-down) for its whole wait.
  if (e.kind === 'mg' && at.pagePictures) return pagePictureUrl(at, e, attempt);
  return null;
}

/** A page's picture: versioned by its time and the files tick, drawn as the first clip using it
 *  shows it (the clip's id and its overrides' fingerprint, so a retyped layer asks anew), and
 *  marked with the attempt when asked again. */
function pagePictureUrl(at: ThumbSource, e: PoolEntry, attempt: number): string {
  const clip = at.pageClips?.get(e.path);
  const shown = clip ? `&clip=${encodeURIComponent(clip.id)}${clip.print ? `&o=${clip.print}` : ''}` : '';
  return `${mediaPictureUrl(at.id, 'poster', e.path, `${e.mtimeMs}.${at.filesTick}`)}${shown}${attempt > 0 ? `&retry=${attempt}` : ''}`;
}

/** A sound's waveform on a canvas, redrawn on resize; `none` stands while there are no peaks. */
export function Waveform({ url, none, className }: { url: string; none: ReactNode; className?: string }) {
  const [peaks, setPeaks] = useState<number[] | null>(null);
  const [near, setNear] = useState(false);
  const canvas = useRef<HTMLCanvasElement>(null);
  const spot = useRef<HTMLSpanElement>(null);
  // Asked only once the place comes within 200 px of the visible part of the list.
  useEffect(() => {
    const el = spot.current;
    if (!el || near) return;
    if (typeof IntersectionObserver === 'undefined') { setNear(true); return; }
    const observer = new IntersectionObserver((seen) => { if (seen.some((x) => x.isIntersecting)) setNear(true); }, { rootMargin: '200px' });
    observer.observe(el);
    return () => observer.disconnect();
  }, [near]);
  useEffect(() => {
    if (!near) return;
    let live = true;
    wavePeaks(url).then((p) => { if (live) setPeaks(scalePeaks(p)); }, () => { if (live) setPeaks([]); });
    return () => { live = false; };
  }, [url, near]);
  useEffect(() => {
    const el = canvas.current;
    if (!el || !peaks || peaks.length === 0) return;
    const draw = () => drawPeaks(el, peaks);
    const observer = new ResizeObserver(draw);
    observer.observe(el);
    draw();
    return () => observer.disconnect();
  }, [peaks]);
  if (!near) return <span ref={spot} className="pool-wave-spot">{none}</span>;
  if (!peaks || peaks.length === 0) return <>{none}</>;
  return <canvas ref={canvas} className={className ?? 'asset-thumb'} data-thumb="wave" aria-hidden="true" />;
}

export function Thumb({ e, src: at }: { e: PoolEntry; src: ThumbSource }) {
  const [attempt, setAttempt] = useState(0);
  const [gone, setGone] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => { if (timer.current) clearTimeout(timer.current); }, []);
  // A new picture (a new version, or a clip's new overrides) gets its own tries.
  const first = pictureOf(e, at, 0);
  useEffect(() => {
    if (timer.current) clearTimeout(timer.current);
    setAttempt(0);
    setGone(false);
  }, [first]);
  const Icon = ICONS[e.kind] ?? FileIcon;
  const icon = (
    <span className="asset-thumb asset-icon" aria-hidden="true" data-thumb="icon">
      <Icon size={14} />{e.kind === 'other' ? <small>{endingOf(e.name)}</small> : null}
    </span>
  );
  if (e.link?.missing) return icon;
  if (e.kind === 'audio' && e.saved === undefined) return <Waveform url={waveUrl(at, e)} none={icon} />;
  const src = pictureOf(e, at, attempt);
  if (!src || gone) return icon;
  // A page's picture may be on its way (the page is still being drawn): asked again a few times.
  const failed = () => {
    if (e.kind !== 'mg' || at.saved || attempt >= PAGE_RETRIES_S.length) { setGone(true); return; }
    timer.current = setTimeout(() => setAttempt((n) => n + 1), PAGE_RETRIES_S[attempt] * 1000);
  };
  const kind = at.saved ? 'saved' : e.kind;
  // The studio's pictures share the editor's picture slots; the files themselves come from the film
  // origin, another host with connections of its own.
  if (src.startsWith('/api/')) return <StudioPicture key={src} url={src} kind={kind} failed={failed} />;
  return <img className="asset-thumb" src={src} alt="" loading="lazy" decoding="async" data-thumb={kind} onError={failed} />;
}

/** The nearest ancestor that scrolls, or null for the page itself. */
function scroller(el: HTMLElement): HTMLElement | null {
  for (let p = el.parentElement; p; p = p.parentElement) {
    const y = getComputedStyle(p).overflowY;
    if (y === 'auto' || y === 'scroll') return p;
  }
  return null;
}

/** A picture of the studio's, asked once it comes within 200 px of the list's visible part, in one of
 *  the editor's picture slots, and given up when the thumbnail goes (scrolled out of the list, the
 *  project closed). Its address is kept on the element for tests (`data-src`). */
function StudioPicture({ url, kind, failed }: { url: string; kind: string; failed: () => void }) {
  const box = useRef<HTMLSpanElement | HTMLImageElement | null>(null);
  const [near, setNear] = useState(false);
  const [shown, setShown] = useState<string | null>(null);
  useEffect(() => {
    const el = box.current;
    if (!el || near) return;
    if (typeof IntersectionObserver === 'undefined') { setNear(true); return; }
    const seen = new IntersectionObserver((all) => { if (all.some((x) => x.isIntersecting)) setNear(true); }, { root: scroller(el), rootMargin: '200px' });
    seen.observe(el);
    return () => seen.disconnect();
  }, [near]);
  useEffect(() => {
    if (!near) return;
    const stop = new AbortController();
    let made: string | null = null;
    fetchPicture(url, stop.signal).then((u) => {
      if (stop.signal.aborted) { if (u) URL.revokeObjectURL(u); return; }
      made = u;
      if (u) setShown(u); else failed();
    }, (err) => { if (!isAbort(err)) failed(); });
    return () => { stop.abort(); if (made) URL.revokeObjectURL(made); };
  }, [near, url]);
  if (!shown) return <span ref={box} className="asset-thumb asset-icon" aria-hidden="true" data-thumb="waiting" data-src={url} />;
  return <img ref={box as RefObject<HTMLImageElement | null>} className="asset-thumb" src={shown} alt="" decoding="async" data-thumb={kind} data-src={url} />;
}

/** The proxy's mark and, while one is waiting or being made, its bar; titled with the proxy text. */
export function ProxyMark({ e }: { e: PoolEntry }) {
  const t = useWords();
  const p = e.proxy;
  if (!p) return null;
  const words = proxyWords(p);
  const title = words ? format(t(words.key), words.values) : '';
  const mark = proxyMark(p);
  const busy = p.state === 'waiting' || p.state === 'making';
  return (
    <span className="pool-proxy" data-proxy={p.state} title={title}>
      {mark ? <span className={`pool-mark${mark === 'failed' ? ' danger' : ''}`} data-mark={mark}>{t(`pool.marks.${mark}`)}</span> : null}
      {busy ? (
        <span className={`pool-bar${p.state === 'waiting' ? ' pulsing' : ''}`} role="progressbar" aria-label={title}
          aria-valuenow={p.state === 'making' ? Math.round((p.ratio ?? 0) * 100) : undefined}>
          <span style={{ width: `${p.state === 'making' ? Math.round((p.ratio ?? 0) * 100) : 100}%` }} />
        </span>
      ) : null}
    </span>
  );
}

/** The entry's title: its name, or its path when the name occurs more than once, then the link's. */
function entryTitle(e: PoolEntry, repeated: boolean, t: Words): string {
  const own = repeated ? e.path : e.name;
  if (!e.link) return own;
  return `${own}\n${e.link.missing ? t('pool.notFound') : format(t('pool.linkedFrom'), { path: e.link.to })}`;
}

type ItemProps = {
  e: PoolEntry; src: ThumbSource; selected: boolean; repeated: boolean; ringed: boolean;
  /** The pointer and drag handlers of the item. */
  handlers: React.ButtonHTMLAttributes<HTMLButtonElement>;
};

/** A Saved bundle's marks: "Component" for one carrying props, a group's number of clips. */
function SavedMarks({ e }: { e: PoolEntry }) {
  const t = useWords();
  const m = savedMarks(e);
  if (!m) return null;
  return (
    <>
      {m.component ? <span className="pool-mark" data-mark="component">{t('pool.marks.component')}</span> : null}
      {m.count !== undefined ? <span className="pool-mark" data-mark="count">{m.count}</span> : null}
    </>
  );
}

/** The type column's text: a Saved bundle's kind, "Page", or the ending in capitals. */
function typeText(e: PoolEntry, t: Words): string {
  const m = savedMarks(e);
  if (m) return t(`pool.savedKinds.${m.type}`);
  return e.kind === 'mg' ? t('pool.kinds.mg') : upperEnding(e.name);
}

/** A grid card: the 16:9 thumbnail with its badges, the name and, for repeated names, the folder. */
export function GridCard({ e, src, selected, repeated, ringed, handlers }: ItemProps) {
  const t = useWords();
  return (
    <button type="button" className={`pool-card${selected ? ' current' : ''}${ringed ? ' ringed' : ''}`} data-path={e.path}
      data-kind={e.kind} title={entryTitle(e, repeated, t)} aria-pressed={selected} {...handlers}>
      <span className="pool-card-thumb">
        <Thumb e={e} src={src} />
        {e.durationMs && e.durationMs >= 1000 ? <span className="pool-duration">{durationText(e.durationMs)}</span> : null}
        {e.link && !e.link.missing ? <Link2 className="pool-link" size={12} aria-hidden="true" /> : null}
        {e.link?.missing ? <span className="pool-missing" data-missing="true">{t('pool.notFound')}</span> : null}
        <ProxyMark e={e} />
        <SavedMarks e={e} />
      </span>
      <span className="asset-name">{e.name}</span>
      {repeated ? <span className="pool-where muted">{e.dir === '' ? e.path : e.dir}</span> : null}
    </button>
  );
}

/** A list row: thumbnail, name with its link mark, and the columns that fit the width. */
export function ListRow({ e, src, selected, repeated, ringed, handlers, width }: ItemProps & { width: number }) {
  const t = useWords();
  return (
    <button type="button" className={`pool-row${selected ? ' current' : ''}${ringed ? ' ringed' : ''}${e.link?.missing ? ' missing' : ''}`}
      data-path={e.path} data-kind={e.kind} title={entryTitle(e, repeated, t)} aria-pressed={selected} {...handlers}>
      <Thumb e={e} src={src} />
      <span className="asset-name">{e.name}{e.link ? <Link2 className="pool-link" size={11} aria-hidden="true" /> : null}
        {repeated ? <small className="pool-where muted">{e.dir === '' ? e.path : e.dir}</small> : null}</span>
      <ProxyMark e={e} />
      <SavedMarks e={e} />
      {width >= 340 ? <span className="pool-col" data-col="type">{typeText(e, t)}</span> : null}
      {width >= 240 ? <span className="pool-col" data-col="dimensions">{e.w && e.h ? `${e.w} × ${e.h}` : ''}</span> : null}
      {width >= 410 ? <span className="pool-col" data-col="size">{sizeText(e.size)}</span> : null}
      <span className="pool-col" data-col="duration">{e.durationMs && e.durationMs >= 1000 ? durationText(e.durationMs) : ''}</span>
    </button>
  );
}

/** A folder card: up to four covers laid out by their number, the folder's icon and its count. */
export function FolderCard({ f, src, linked, target, progress, list, handlers }: {
  f: FolderEntry; src: ThumbSource; linked: boolean; target: boolean; progress: number | null; list: boolean;
  handlers: React.ButtonHTMLAttributes<HTMLButtonElement>;
}) {
  const Icon = linked ? FolderSymlink : Folder;
  return (
    <button type="button" className={`pool-folder${list ? ' pool-row' : ' pool-card'}${target ? ' drop-target' : ''}`} data-folder={f.key}
      title={f.name} {...handlers}>
      {list ? <Icon size={14} aria-hidden="true" /> : (
        <span className={`pool-covers n${f.covers.length}`}>
          {f.covers.map((c) => <Thumb key={c.path} e={c} src={src} />)}
          {f.covers.length === 0 ? <Icon size={22} aria-hidden="true" /> : null}
        </span>
      )}
      <span className="asset-name">{list ? null : <Icon size={12} aria-hidden="true" />}{f.name}</span>
      <span className="pool-count muted">{f.count}</span>
      {progress !== null ? <span className="pool-bar"><span style={{ width: `${Math.round(progress * 100)}%` }} /></span> : null}
    </button>
  );
}

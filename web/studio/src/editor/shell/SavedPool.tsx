// The media pool's Saved scope: the person's Saved library (plain files and bundles of clips and
// pages) with their posters; an item dragged from here carries its Saved path, so that dropping it
// on the timeline takes it into the project first.
import { useEffect, useState } from 'react';
import { File as FileIcon, Layers } from 'lucide-react';
import { apiCall } from '../../lib/api';
import { useWords } from '../../lib/prefs';
import { DRAG_TYPES } from '../../lib/storage';
import { heldResource, readResource } from '../timeline/landing';
import type { ListedFile } from './media';

const enc = encodeURIComponent;
type SavedListing = { files: ListedFile[]; folders: string[] };

const kindOf = (kind: string) => (kind === 'page' ? 'mg' : kind === 'video' || kind === 'image' || kind === 'audio' ? kind : 'other');
const nameOf = (path: string) => path.split('/').pop()!;

/** The picture of an entry: a bundle's poster, a still itself; none for the rest. */
function savedPicture(f: ListedFile): string | null {
  const v = `&v=${enc(String(f.mtime ?? 0))}`;
  if (f.saved !== undefined) return `/api/saved/poster?path=${enc(f.path)}${v}`;
  if (f.kind === 'image') return `/api/saved/file?path=${enc(f.path)}${v}`;
  return null;
}

function SavedThumb({ f }: { f: ListedFile }) {
  const [gone, setGone] = useState(false);
  const src = savedPicture(f);
  if (!src || gone) {
    const Icon = f.saved !== undefined ? Layers : FileIcon;
    return <span className="asset-thumb asset-icon" aria-hidden="true" data-thumb="icon"><Icon size={14} /></span>;
  }
  return <img className="asset-thumb" src={src} alt="" loading="lazy" decoding="async" data-thumb="saved" onError={() => setGone(true)} />;
}

function startSavedDrag(e: React.DragEvent, f: ListedFile) {
  const r = { path: f.path, name: nameOf(f.path), kind: kindOf(f.kind), saved: f.path };
  e.dataTransfer.setData(DRAG_TYPES.resource, JSON.stringify(r));
  e.dataTransfer.setData('text/plain', f.path);
  e.dataTransfer.effectAllowed = 'copy';
  heldResource.current = readResource(r);
}

/** The Saved library's entries, read again whenever `tick` changes. */
export function SavedPool({ tick, say }: { tick: number; say: (text: string, error?: boolean) => void }) {
  const t = useWords();
  const [listing, setListing] = useState<SavedListing | null>(null);
  useEffect(() => {
    let live = true;
    apiCall<SavedListing>('saved/files').then((l) => { if (live) setListing(l); }, (e) => say(e instanceof Error ? e.message : String(e), true));
    return () => { live = false; };
  }, [tick]);
  if (listing && listing.files.length === 0) {
    return <div className="pool-empty"><strong>{t('pool.savedEmpty')}</strong><p className="muted">{t('pool.savedEmptyText')}</p></div>;
  }
  return (
    <ul className="asset-list" data-scope="saved">
      {(listing?.files ?? []).map((f) => (
        <li key={f.path}>
          <button type="button" title={f.path} data-saved={f.path} draggable
            onDragStart={(e) => startSavedDrag(e, f)} onDragEnd={() => { heldResource.current = null; }}>
            <SavedThumb f={f} />
            <span className="asset-name">{nameOf(f.path)}</span>
          </button>
        </li>
      ))}
    </ul>
  );
}

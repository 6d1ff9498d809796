// A skill's text as the assistant is given it: its SKILL.md, the folder its files lie in, the
// manifest's details and, when the skill has one, its preview picture or video.
//
//   <SkillReader skill={s} title="Whiteboard" lang="en" projectId={id} onClose={() => setReading(null)} />

import { useEffect, useRef, useState } from 'react';
import { createPortal } from 'react-dom';
import { X } from 'lucide-react';
import { apiCall } from '../../lib/api';
import { useWords } from '../../lib/prefs';
import { pickLanguage, type GallerySkill } from './skills';

/** Closes something on Escape before anything else on the page sees the key: the key is marked
 *  handled too, since a listener on the window beside this one still gets it, and the closing may
 *  already have rendered by then. */
export function useEscape(close: () => void) {
  const latest = useRef(close);
  latest.current = close;
  useEffect(() => {
    const key = (e: KeyboardEvent) => {
      if (e.key !== 'Escape' || e.defaultPrevented) return;
      e.preventDefault();
      e.stopImmediatePropagation();
      latest.current();
    };
    window.addEventListener('keydown', key, true);
    return () => window.removeEventListener('keydown', key, true);
  }, []);
}

type Read = { text: string; folder: string };

export function SkillReader({ skill, title, lang, projectId, onClose }: {
  skill: GallerySkill; title: string; lang: string; projectId?: string; onClose: () => void;
}) {
  const t = useWords();
  const [read, setRead] = useState<Read | null>(null);
  const [error, setError] = useState('');
  // A preview is a picture or a video; its address does not say which, so a picture is tried first.
  const [asVideo, setAsVideo] = useState(false);
  useEscape(onClose);
  useEffect(() => {
    let live = true;
    const query = projectId ? `?project=${encodeURIComponent(projectId)}` : '';
    apiCall<Record<string, unknown>>(`skills/${encodeURIComponent(skill.name)}/text${query}`).then(
      (r) => { if (live) setRead({ text: typeof r.text === 'string' ? r.text : '', folder: typeof r.folder === 'string' ? r.folder : '' }); },
      (e) => { if (live) setError(e instanceof Error ? e.message : String(e)); },
    );
    return () => { live = false; };
  }, [skill.name, projectId]);

  return createPortal(
    <div className="library-backdrop" onMouseDown={(e) => { if (e.target === e.currentTarget) onClose(); }}>
      <div className="library-confirm skill-reader" role="dialog" aria-modal="true" aria-label={title}>
        <header className="add-skill-head">
          <h2>{title} <span className="muted">{skill.name}</span></h2>
          <button type="button" aria-label={t('project.close')} title={t('project.close')} onClick={onClose}><X size={16} /></button>
        </header>
        {pickLanguage(skill.details, lang) ? <p className="skill-details">{pickLanguage(skill.details, lang)}</p> : null}
        {read ? <p className="muted skill-folder">{read.folder ? <>{t('gallery.folder')} <code>{read.folder}</code></> : t('gallery.builtIn')}</p> : null}
        {skill.preview ? (
          <div className="skill-preview">
            {asVideo ? <video src={skill.preview} controls muted aria-label={t('gallery.preview')} />
              : <img src={skill.preview} alt={t('gallery.preview')} onError={() => setAsVideo(true)} />}
          </div>
        ) : null}
        {error ? <p className="add-skill-error" role="alert">{error}</p>
          : read ? <pre className="skill-text-body" tabIndex={0} aria-label="SKILL.md">{read.text}</pre>
          : <div className="library-spinner" aria-busy="true" />}
      </div>
    </div>,
    document.body,
  );
}

// The what's-new dialog: the release notes built into the editor, shown when the page is asked for
// them (the window event `frindlewick:whats-new`, sent by the settings' About link and the
// Developer section's Preview). It sits over every screen, the settings dialog included.
//
//   <WhatsNew />                                            // once, at the root of the page
//   window.dispatchEvent(new Event(WINDOW_EVENTS.whatsNew));

import { useEffect, useRef, useState } from 'react';
import { WINDOW_EVENTS } from '../lib/storage';
import { useWords } from '../lib/prefs';
import { format } from '../lib/words';
import { NOTES_VERSION } from './releaseNotes';

/** The notes, in order: keys of the `whatsNew` word section. */
const NOTES = ['pool', 'viewer', 'menus', 'installer', 'faster'] as const;

export function WhatsNew() {
  const [open, setOpen] = useState(false);
  useEffect(() => {
    const show = () => setOpen(true);
    window.addEventListener(WINDOW_EVENTS.whatsNew, show);
    return () => window.removeEventListener(WINDOW_EVENTS.whatsNew, show);
  }, []);
  return open ? <WhatsNewDialog onClose={() => setOpen(false)} /> : null;
}

function WhatsNewDialog({ onClose }: { onClose: () => void }) {
  const t = useWords();
  const done = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    const before = document.activeElement as HTMLElement | null;
    done.current?.focus();
    return () => before?.focus?.();
  }, []);
  const title = format(t('whatsNew.title'), { version: NOTES_VERSION });
  return (
    <div className="whats-new-backdrop" onPointerDown={(e) => { if (e.target === e.currentTarget) onClose(); }}>
      <div className="whats-new" role="dialog" aria-modal="true" aria-label={title}
        onKeyDown={(e) => { if (e.key === 'Escape' || e.key === 'Tab') { e.preventDefault(); e.stopPropagation(); if (e.key === 'Escape') onClose(); } }}>
        <h2>{title}</h2>
        <p className="muted">{t('whatsNew.lead')}</p>
        <ul>{NOTES.map((k) => <li key={k} data-note={k}>{t(`whatsNew.${k}`)}</li>)}</ul>
        <div className="whats-new-actions">
          <button ref={done} type="button" className="primary" onClick={onClose}>{t('whatsNew.close')}</button>
        </div>
      </div>
    </div>
  );
}

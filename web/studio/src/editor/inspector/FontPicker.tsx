// The font picker: a button with the current family that opens a searchable list of the project's,
// the recent and the computer's families, each drawn in its own face. Hovering or moving with the
// arrows previews a family; Enter or a click picks it; Escape or a press outside takes the preview back.
//
//   <FontPicker family="Nimbus Sans" project={[]} onPreview={(f) => …} onPick={(f) => …} />

import { useEffect, useMemo, useRef, useState } from 'react';
import { useWords } from '../../lib/prefs';
import { fontGroups, installedFonts, readRecentFonts, type FontOption } from './fonts';

type Props = {
  family: string;
  /** Shown on the button instead of the family ("Mixed" for layers in different families). */
  shown?: string;
  project: FontOption[];
  onPreview: (family: FontOption | null) => void;
  onPick: (family: FontOption) => void;
  disabled?: boolean;
};

export function FontPicker({ family, shown, project, onPreview, onPick, disabled }: Props) {
  const t = useWords();
  const [open, setOpen] = useState(false);
  const [query, setQuery] = useState('');
  const [fonts, setFonts] = useState<FontOption[] | null>(null);
  const [at, setAt] = useState(-1);
  const root = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (!open) return;
    let live = true;
    void installedFonts().then((list) => { if (live) setFonts(list); });
    const outside = (e: PointerEvent) => {
      if (!root.current?.contains(e.target as Node)) close(false);
    };
    document.addEventListener('pointerdown', outside, true);
    return () => { live = false; document.removeEventListener('pointerdown', outside, true); };
  }, [open]);

  const rows = useMemo(() => {
    const groups = fontGroups({ installed: fonts ?? [], project, recent: readRecentFonts(), query });
    const flat = groups.flatMap((g) => g.families.map((f) => ({ group: g.key, f })));
    const typed = query.trim();
    if (typed && !flat.some((r) => r.f.family.toLowerCase() === typed.toLowerCase())) flat.push({ group: 'search', f: { family: typed } });
    return flat;
  }, [fonts, project, query, open]);

  function close(picked: boolean) {
    setOpen(false);
    setQuery('');
    setAt(-1);
    if (!picked) onPreview(null);
  }
  const pick = (f: FontOption) => {
    close(true);
    onPick(f);
  };
  const move = (d: number) => {
    const next = Math.max(0, Math.min(rows.length - 1, at + d));
    setAt(next);
    if (rows[next]) onPreview(rows[next].f);
  };

  return (
    <div className="font-picker" ref={root}>
      <button type="button" className="font-picker-button" disabled={disabled} aria-haspopup="listbox" aria-expanded={open}
        aria-label={t('inspector.font')} onClick={() => (open ? close(false) : setOpen(true))}
        style={{ fontFamily: `"${family}", system-ui` }}>
        {shown ?? (family || '—')}
      </button>
      {open ? (
        <div className="font-picker-pop" role="dialog">
          <input type="search" autoFocus placeholder={t('inspector.searchFonts')} value={query} aria-label={t('inspector.searchFonts')}
            onChange={(e) => { setQuery(e.target.value); setAt(-1); }}
            onKeyDown={(e) => {
              if (e.key === 'ArrowDown') { e.preventDefault(); move(1); }
              else if (e.key === 'ArrowUp') { e.preventDefault(); move(-1); }
              else if (e.key === 'Enter' && rows[Math.max(0, at)]) { e.preventDefault(); pick(rows[Math.max(0, at)].f); }
              else if (e.key === 'Escape') { e.preventDefault(); close(false); }
            }} />
          {fonts === null ? <p className="muted">{t('inspector.loadingFonts')}</p> : null}
          {fonts !== null && rows.length === 0 ? <p className="muted">{t('inspector.noFont')}</p> : null}
          <ul role="listbox" onPointerLeave={() => onPreview(null)}>
            {rows.map((r, i) => (
              <li key={`${r.group}:${r.f.family}`} role="option" aria-selected={i === at} data-family={r.f.family}
                className={i === at ? 'on' : undefined}
                style={{ fontFamily: `"${r.f.family}", system-ui` }}
                onPointerEnter={() => { setAt(i); onPreview(r.f); }}
                onClick={() => pick(r.f)}>
                {r.group === 'search' && i === rows.length - 1 && !(fonts ?? []).some((f) => f.family === r.f.family) && query.trim()
                  ? t('inspector.useFont').replace('{name}', r.f.family) : r.f.family}
                {r.f.sample && /[^\u0000-\u024f]/.test(r.f.sample) ? <span className="muted"> {r.f.sample}</span> : null}
              </li>
            ))}
          </ul>
        </div>
      ) : null}
    </div>
  );
}

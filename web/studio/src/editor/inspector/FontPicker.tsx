// The font picker: a button with the current family that opens a searchable list of the project's,
// the recent and the computer's families, each drawn in its own face. Hovering or moving with the
// arrows previews a family; Enter or a click picks it; Escape or a press outside takes the preview back.
//
//   <FontPicker family="Nimbus Sans" project={[]} onPreview={(f) => …} onPick={(f) => …} />

import { useEffect, useMemo, useRef, useState } from 'react';
import { useWords } from '../../lib/prefs';
import { cjkSample, familyCss, fontGroups, installedFonts, readRecentFonts, rendersFamily, type FontOption } from './fonts';

type Props = {
  family: string;
  /** Shown on the button instead of the family ("Mixed" for layers in different families). */
  shown?: string;
  /** Lists the Chinese, Japanese and Korean families before the Latin ones (for words in those scripts). */
  cjkFirst?: boolean;
  project: FontOption[];
  onPreview: (family: FontOption | null) => void;
  onPick: (family: FontOption) => void;
  disabled?: boolean;
};

const POP_MIN_PX = 160;
const POP_MAX_PX = 460;
/** The gap between the button and the list, and between the list and the edge of its room. */
const POP_GAP_PX = 8;

export function FontPicker({ family, shown, cjkFirst, project, onPreview, onPick, disabled }: Props) {
  const t = useWords();
  const [open, setOpen] = useState(false);
  const [query, setQuery] = useState('');
  const [fonts, setFonts] = useState<FontOption[] | null>(null);
  const [at, setAt] = useState(-1);
  // Opened above the button when less than 320 px are free below and above is roomier; never taller
  // than the room on its side, so its search field and first rows stay in sight.
  const [up, setUp] = useState(false);
  const [room, setRoom] = useState(POP_MAX_PX);
  const root = useRef<HTMLDivElement>(null);
  const openPop = () => {
    const el = root.current;
    if (el) {
      // The room is what the pane that clips the list leaves, else the window's.
      let clip: Element | null = el.parentElement;
      while (clip && !/(auto|scroll|hidden)/.test(getComputedStyle(clip).overflowY)) clip = clip.parentElement;
      const area = clip?.getBoundingClientRect() ?? { top: 0, bottom: window.innerHeight };
      const r = el.getBoundingClientRect();
      const below = Math.min(area.bottom, window.innerHeight) - r.bottom;
      const above = r.top - Math.max(area.top, 0);
      const goUp = below < 320 && above > below;
      setUp(goUp);
      setRoom(Math.max(POP_MIN_PX, Math.min(POP_MAX_PX, (goUp ? above : below) - POP_GAP_PX)));
    }
    setOpen(true);
  };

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
    const groups = fontGroups({ installed: fonts ?? [], project, recent: readRecentFonts(), query, cjkFirst });
    const flat = groups.flatMap((g) => g.families.map((f) => ({ group: g.key, f })));
    const typed = query.trim();
    if (typed && !flat.some((r) => r.f.family.toLowerCase() === typed.toLowerCase())) flat.push({ group: 'search', f: { family: typed } });
    return flat;
  }, [fonts, project, query, open, cjkFirst]);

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
        aria-label={t('inspector.font')} onClick={() => (open ? close(false) : openPop())}
        style={{ fontFamily: familyCss(project.find((f) => f.family === family) ?? { family }) }}>
        {shown ?? (family || '—')}
      </button>
      {open ? (
        <div className={`font-picker-pop${up ? ' up' : ''}`} role="dialog" style={{ maxHeight: room }}>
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
            {rows.flatMap((r, i) => {
              const typed = r.group === 'search' && i === rows.length - 1 && !(fonts ?? []).some((f) => f.family === r.f.family) && query.trim();
              const sample = cjkSample(r.f);
              const listed = r.f.faces !== undefined || (fonts ?? []).some((f) => f.family === r.f.family);
              const lacking = r.f.missing || (fonts !== null && !listed && !typed && !rendersFamily(r.f.family));
              const row = (
                <li key={`${r.group}:${r.f.family}`} role="option" aria-selected={i === at} data-family={r.f.family}
                  className={[i === at ? 'on' : '', r.f.elsewhere ? 'elsewhere' : ''].filter(Boolean).join(' ') || undefined}
                  style={{ fontFamily: familyCss(r.f) }}
                  onPointerEnter={() => { setAt(i); onPreview(r.f); }}
                  onClick={() => pick(r.f)}>
                  {typed ? t('inspector.useFont').replace('{name}', r.f.family) : r.f.family}
                  {sample ? <span className="muted"> {sample}</span> : null}
                  {r.f.elsewhere ? <span className="font-picker-mark"> {t('inspector.fontOtherPage')}</span> : null}
                  {lacking ? <span className="font-picker-mark warn" data-mark="missing" title={t('inspector.fontMissing')}> ⚠ {t('inspector.fontMissing')}</span> : null}
                </li>
              );
              // Each group of the list under its name; a search's rows are one list.
              const head = r.group !== 'search' && (i === 0 || rows[i - 1].group !== r.group)
                ? <li key={`head:${r.group}`} role="presentation" className="font-picker-group">{t(`inspector.fontGroup_${r.group}`)}</li> : null;
              return head ? [head, row] : [row];
            })}
          </ul>
        </div>
      ) : null}
    </div>
  );
}

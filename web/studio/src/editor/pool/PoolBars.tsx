// The media pool's bars: the search field as the toolbar's room allows it, the view tools (layout,
// filter, sort, new folder), and the folder path as crumbs that open folders and take drops, or the
// name of what a search or filter shows.
import { useState } from 'react';
import { ChevronRight, LayoutGrid, List as ListIcon, Search } from 'lucide-react';
import { useWords } from '../../lib/prefs';
import { ChoiceMenu } from '../../lib/ui/ChoiceMenu';
import { FILTERS, SORTS, type PoolFilter, type PoolView, type ToolbarFit } from './poolView';

/** The search field; cramped, it lies over the toolbar while it has focus or text, and where there is
 *  no room it is a button until pressed. Escape clears it. */
export function SearchField({ fit, search, setSearch }: { fit: ToolbarFit; search: string; setSearch: (s: string) => void }) {
  const t = useWords();
  const [open, setOpen] = useState(false);
  const cramped = fit === 'cramped' || fit === 'button';
  if (fit === 'button' && !open && search === '') {
    return (
      <button type="button" className="pool-search-button" title={t('pool.search')} aria-label={t('pool.search')} onClick={() => setOpen(true)}>
        <Search size={14} aria-hidden="true" />
      </button>
    );
  }
  return (
    <label className={`pool-search${cramped && (open || search !== '') ? ' over' : ''}`} data-fit={fit}>
      <Search size={13} aria-hidden="true" />
      <input type="search" placeholder={t('pool.search')} aria-label={t('pool.search')} value={search} autoFocus={open}
        onFocus={() => setOpen(true)} onBlur={() => setOpen(false)} onChange={(e) => setSearch(e.target.value)}
        onKeyDown={(e) => { if (e.key === 'Escape') { e.stopPropagation(); setSearch(''); if (cramped) e.currentTarget.blur(); } }} />
    </label>
  );
}

/** The layout switch, the filter with each kind's count, the sort and "New folder". */
export function ViewTools({ view, setView, counts, newFolder }: {
  view: PoolView; setView: (v: Partial<PoolView>) => void; counts: Record<PoolFilter, number>; newFolder: () => void;
}) {
  const t = useWords();
  const other = view.layout === 'grid' ? 'pool.asList' : 'pool.asGrid';
  return (
    <div className="pool-tools">
      <button type="button" title={t(other)} aria-label={t(other)} onClick={() => setView({ layout: view.layout === 'grid' ? 'list' : 'grid' })}>
        {view.layout === 'grid' ? <ListIcon size={14} aria-hidden="true" /> : <LayoutGrid size={14} aria-hidden="true" />}
      </button>
      <ChoiceMenu title={t('pool.show')} value={view.filter} onChange={(filter) => setView({ filter })}
        options={FILTERS.map((f) => ({ value: f, label: `${t(`pool.filters.${f}`)}  ${counts[f]}` }))} />
      <ChoiceMenu title={t('pool.sort')} value={view.sort} onChange={(sort) => setView({ sort })}
        options={SORTS.map((s) => ({ value: s, label: t(`pool.sorts.${s}`) }))} />
      <span className="grow" />
      <button type="button" onClick={newFolder}>{t('pool.newFolder')}</button>
    </div>
  );
}

type DropHandlers = { onDragOver: (e: React.DragEvent) => void; onDragLeave: () => void; onDrop: (e: React.DragEvent) => void };

/** The root label and each segment of the open folder, each opening it and taking drops; while
 *  searching or filtering, the filter's name or "Results". */
export function Crumbs({ searching, filter, open, root, rootLabel, dropAt, setOpen, dropTarget }: {
  searching: boolean; filter: PoolFilter; open: string; root: string; rootLabel: string; dropAt: string | null; setOpen: (f: string) => void;
  dropTarget: (folderPath: string) => DropHandlers;
}) {
  const t = useWords();
  if (searching) return <div className="pool-crumbs">{filter !== 'all' ? t(`pool.filters.${filter}`) : t('pool.results')}</div>;
  const crumbs = open === '' ? [] : open.split('/');
  return (
    <nav className="pool-crumbs" aria-label={t('pool.folders')}>
      <button type="button" className={dropAt === root ? 'drop-target' : ''} onClick={() => setOpen('')} {...dropTarget(root)}>{rootLabel}</button>
      {crumbs.map((c, i) => {
        const key = crumbs.slice(0, i + 1).join('/');
        return (
          <span key={key}><ChevronRight size={12} aria-hidden="true" />
            <button type="button" className={dropAt === `${root}/${key}` ? 'drop-target' : ''} onClick={() => setOpen(key)} {...dropTarget(`${root}/${key}`)}>{c}</button></span>
        );
      })}
    </nav>
  );
}

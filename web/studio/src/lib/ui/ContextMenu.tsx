// A menu opened at the pointer (a right click on a tab, a file of the media pool): a list of items,
// closed by choosing one, a press outside it, Escape, a window resize or the window losing focus.
//
//   const [menu, setMenu] = useState<MenuAt | null>(null);
//   <div onContextMenu={(e) => { e.preventDefault(); setMenu({ x: e.clientX, y: e.clientY }); }} />
//   {menu ? <ContextMenu at={menu} items={[{ label: 'Rename', onSelect: rename }]} onClose={() => setMenu(null)} /> : null}
import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { placeMenu } from './menuPlace';

export type MenuAt = { x: number; y: number };

/** Where a key moves in a menu of `count` enabled items with item `at` focused (−1: none): Up and
 *  Down wrap, Home and End jump, Enter and Space choose; null for other keys. */
export function menuKeyTarget(key: string, at: number, count: number): number | 'choose' | null {
  if (count === 0) return null;
  switch (key) {
    case 'ArrowDown': return at < 0 ? 0 : (at + 1) % count;
    case 'ArrowUp': return at < 0 ? count - 1 : (at - 1 + count) % count;
    case 'Home': return 0;
    case 'End': return count - 1;
    case 'Enter': case ' ': return at < 0 ? null : 'choose';
    default: return null;
  }
}
/** An entry: `checked` draws a tick column (role menuitemcheckbox); `hint` is the title of a disabled entry. */
export type MenuItem = { label: string; onSelect: () => void; disabled?: boolean; danger?: boolean; checked?: boolean; hint?: string } | 'separator';

/** `title` heads the list in small print (a menu of choices says what it chooses). */
export function ContextMenu({ at, items, onClose, label, title }: { at: MenuAt; items: MenuItem[]; onClose: () => void; label?: string; title?: string }) {
  const menu = useRef<HTMLDivElement>(null);
  const closeRef = useRef(onClose);
  closeRef.current = onClose;
  useEffect(() => {
    const onClose = () => closeRef.current();
    const outside = (e: PointerEvent) => { if (!menu.current?.contains(e.target as Node)) onClose(); };
    const key = (e: KeyboardEvent) => {
      if (e.key === 'Escape') { e.stopPropagation(); onClose(); return; }
      const el = menu.current;
      if (!el) return;
      const enabled = [...el.querySelectorAll<HTMLButtonElement>('button:not(:disabled)')];
      const next = menuKeyTarget(e.key, enabled.indexOf(document.activeElement as HTMLButtonElement), enabled.length);
      if (next === null) return;
      e.preventDefault();
      e.stopPropagation();
      if (next === 'choose') (document.activeElement as HTMLButtonElement | null)?.click();
      else enabled[next]?.focus();
    };
    window.addEventListener('pointerdown', outside, true);
    window.addEventListener('keydown', key, true);
    window.addEventListener('resize', onClose);
    window.addEventListener('blur', onClose);
    menu.current?.querySelector<HTMLButtonElement>('button:not(:disabled)')?.focus();
    return () => {
      window.removeEventListener('pointerdown', outside, true);
      window.removeEventListener('keydown', key, true);
      window.removeEventListener('resize', onClose);
      window.removeEventListener('blur', onClose);
    };
  }, []);
  // Placed once its size is known: left of and above the point when it would pass the window's edges.
  const [place, setPlace] = useState<{ left: number; top: number; maxHeight: number } | null>(null);
  useLayoutEffect(() => {
    const el = menu.current;
    if (!el) return;
    const r = el.getBoundingClientRect();
    setPlace(placeMenu(at, { w: r.width, h: el.scrollHeight }, { w: globalThis.innerWidth ?? 1e4, h: globalThis.innerHeight ?? 1e4 }));
  }, [at.x, at.y, items.length]);
  return (
    <div className="menu-list context-menu" role="menu" aria-label={label} ref={menu} style={{ position: 'fixed', left: place?.left ?? at.x, top: place?.top ?? at.y, right: 'auto', maxHeight: place?.maxHeight, overflowY: 'auto' }}>
      {title ? <div className="menu-title" aria-hidden="true">{title}</div> : null}
      {items.map((it, i) => (it === 'separator' ? <hr key={`s${i}`} /> : (
        <button type="button" role={it.checked === undefined ? 'menuitem' : 'menuitemcheckbox'} key={it.label} disabled={it.disabled}
          aria-checked={it.checked} title={it.disabled ? it.hint : undefined} className={it.danger ? 'danger' : ''}
          onClick={() => { onClose(); it.onSelect(); }}>
          {it.checked === undefined ? null : <span className="menu-check" aria-hidden="true">{it.checked ? '✓' : ''}</span>}
          {it.label}
        </button>
      )))}
    </div>
  );
}

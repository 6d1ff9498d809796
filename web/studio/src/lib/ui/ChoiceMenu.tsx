// A choice among a few named values as a button that opens a menu with a check mark at the chosen
// one (the library's sort, the settings' language): the theme's own menu in place of the system's
// select list, which ignores the dark theme.
//
//   <ChoiceMenu title="Sort" value={sort} options={[{ value: 'recent', label: 'Recently opened' }]} onChange={setSort} />
import { useRef, useState } from 'react';
import { ChevronDown } from 'lucide-react';
import { ContextMenu, type MenuAt } from './ContextMenu';

export type Choice<T extends string> = { value: T; label: string };

export function ChoiceMenu<T extends string>({ title, value, options, onChange, className }: {
  title: string; value: T; options: Choice<T>[]; onChange: (v: T) => void; className?: string;
}) {
  const [at, setAt] = useState<MenuAt | null>(null);
  const button = useRef<HTMLButtonElement>(null);
  const shown = options.find((o) => o.value === value)?.label ?? value;
  const open = () => {
    const box = button.current?.getBoundingClientRect();
    setAt(box ? { x: box.left, y: box.bottom + 4 } : { x: 0, y: 0 });
  };
  return (
    <>
      <button type="button" ref={button} className={`choice-menu${className ? ` ${className}` : ''}`} aria-haspopup="menu"
        aria-expanded={at !== null} aria-label={`${title}: ${shown}`} onClick={() => (at ? setAt(null) : open())}>
        {shown}<ChevronDown size={12} aria-hidden="true" />
      </button>
      {at ? (
        <ContextMenu at={at} label={title} title={title} onClose={() => { setAt(null); button.current?.focus(); }}
          items={options.map((o) => ({ label: o.label, checked: o.value === value, onSelect: () => onChange(o.value) }))} />
      ) : null}
    </>
  );
}

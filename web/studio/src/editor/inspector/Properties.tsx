// A page clip's Properties section: the controls its page declares, each with the value the page
// shows (read from the stage) and an editor that previews on the picture through `tweak` and
// writes the clip's overrides; renaming, removing and adding them writes the clip's `props`.
//
//   <Properties page={page} id="a" write={write} />

import { useEffect, useRef, useState } from 'react';
import { useWords } from '../../lib/prefs';
import { ContextMenu, type MenuAt } from '../../lib/ui/ContextMenu';
import type { ProjectPage } from '../page/page';
import { importDropped, pickAndImport } from '../page/pickers';
import { DRAG_TYPES } from '../../lib/storage';
import { fileUrl } from '../page/media';
import { clipById, clipEdit } from './clipEdits';
import { FontPicker } from './FontPicker';
import { fontFamilyWith } from './look';
import { NumberField } from './NumberField';
import {
  ROOT, cssUrl, propValue, relativeTo, propsText, readProps, renamed, setPropValue, uniqueName, varEditor, varNumber, varQuoted, varRowName, type PageProp,
} from './props';
import { Section } from './Section';
import { ColourField } from './widgets';
import { accepts } from './colour';

type Write = (edits: ReturnType<typeof clipEdit>[], label?: string) => Promise<void>;
/** What the stage reads of a page: its `:root` variables, its words and its pictures. */
export type Controls = {
  vars: { name: string; value: string }[];
  texts: { at: string; n?: number; value: string }[];
  images: { at: string; n?: number; src: string }[];
  page: string;
};

const PICTURE = /\.(png|jpe?g|gif|webp|avif|svg|bmp)$/i;
const PICTURE_TYPES = '.png,.jpg,.jpeg,.gif,.webp,.avif,.svg,.bmp';
const MOST_PICTURES = 40;

/** The stage's reading of a page clip: asked 120 ms after opening, then every 1.5 s until the page
 *  answers (it does once the playhead is on the clip). */
function useControls(page: ProjectPage, id: string): Controls | null {
  const [controls, setControls] = useState<Controls | null>(null);
  useEffect(() => {
    let live = true;
    let timer: ReturnType<typeof setTimeout>;
    const ask = async () => {
      const got = (await page.stageAsk?.('controls', { clip: id }).catch(() => null)) as Controls | null;
      if (!live) return;
      if (got && Array.isArray(got.vars)) setControls(got);
      else timer = setTimeout(() => void ask(), 1500);
    };
    timer = setTimeout(() => void ask(), 120);
    return () => { live = false; clearTimeout(timer); };
  }, [page, id]);
  return controls;
}

export function Properties({ page, id, write }: { page: ProjectPage; id: string; write: Write }) {
  const t = useWords();
  const clip = clipById(page.film, id);
  const list = readProps(clip?.attrs?.['data-props']);
  const controls = useControls(page, id);
  const [adding, setAdding] = useState(false);
  const src = typeof clip?.src === 'string' ? clip.src : '';
  const writeList = (next: PageProp[]) => write([clipEdit(id, 'props', propsText(next))]);
  const setValue = (p: PageProp, v: string | boolean | undefined) => write([clipEdit(id, 'overrides', setPropValue(clip?.overrides, p, v))]);
  const preview = (p: PageProp, v: string | boolean | null) => {
    const at = p.type === 'var' ? ROOT : p.at!;
    const n = p.type === 'var' ? undefined : p.n;
    let patch: Record<string, unknown> | null = null;
    if (v !== null) patch = p.type === 'text' ? { text: v } : { style: { [p.type === 'var' ? p.var! : p.type === 'boolean' ? 'visibility' : p.kind === 'bg' ? 'backgroundImage' : 'content']: p.type === 'boolean' ? (v ? null : 'hidden') : v } };
    void page.stageAsk?.('tweak', { clip: id, at, ...(n !== undefined ? { n } : {}), patch });
  };
  const bound = new Set(list.filter((p) => p.type === 'var').map((p) => p.var));
  const free = (controls?.vars ?? []).filter((v) => !bound.has(v.name));
  const anySet = list.some((p) => propValue(p, clip?.overrides) !== undefined);
  return (
    <Section id="props" title={t('inspector.properties')}
      buttons={<>
        {anySet ? <button type="button" name="props-reset" onClick={() => {
          let o: unknown = clip?.overrides;
          for (const p of list) o = setPropValue(o, p, undefined);
          void write([clipEdit(id, 'overrides', o)]);
        }}>{t('inspector.resetAll')}</button> : null}
        <button type="button" name="props-add" title={t('inspector.addVarProp')} aria-label={t('inspector.addVarProp')} onClick={() => setAdding(!adding)}>+</button>
      </>}>
      {adding ? (
        <ul className="insp-menu" role="menu">
          {!controls ? <li className="muted">{t('inspector.propsWaiting')}</li>
            : free.length === 0 ? <li className="muted">{t('inspector.noVars')}</li>
              : free.map((v) => (
                <li key={v.name}><button type="button" role="menuitem" onClick={() => {
                  setAdding(false);
                  void writeList([...list, { name: uniqueName(varRowName(v.name), list.map((q) => q.name)), type: 'var', var: v.name }]);
                }}>{varRowName(v.name)} <span className="muted">{v.value}</span></button></li>
              ))}
        </ul>
      ) : null}
      {list.length === 0 ? <p className="muted">{t('inspector.noProps')}</p> : null}
      {list.length > 0 && !controls ? <p className="muted">{t('inspector.propsWaiting')}</p> : null}
      {list.map((p) => (
        <PropRow key={p.name} p={p} list={list} own={propValue(p, clip?.overrides)} shown={shownValue(p, controls)} page={page} src={src}
          onPreview={(v) => preview(p, v)} onCommit={(v) => void setValue(p, v)}
          onRename={(name) => void writeList(list.map((q) => (q === p ? { ...q, name } : q)))}
          onRemove={() => void writeList(list.filter((q) => q !== p))}
          onHover={(on) => page.stageLayers?.point(on && p.type !== 'var' && p.at ? { clip: id, loc: p.n !== undefined ? `${p.at}#${p.n}` : p.at } : null)} />
      ))}
    </Section>
  );
}

/** The value the page shows of a property, as the stage read it. */
function shownValue(p: PageProp, c: Controls | null): string | undefined {
  if (!c) return undefined;
  if (p.type === 'var') return c.vars.find((v) => v.name === p.var)?.value;
  const same = (e: { at: string; n?: number }) => e.at === p.at && (e.n ?? undefined) === p.n;
  if (p.type === 'text') return c.texts.find(same)?.value;
  if (p.type === 'image') return c.images.find(same)?.src;
  return undefined;
}

function PropRow({ p, list, own, shown, page, src, onPreview, onCommit, onRename, onRemove, onHover }: {
  p: PageProp; list: PageProp[]; own: string | boolean | undefined; shown: string | undefined; page: ProjectPage; src: string;
  onPreview: (v: string | boolean | null) => void; onCommit: (v: string | boolean | undefined) => void;
  onRename: (name: string) => void; onRemove: () => void;
  /** Outlines the row's layer on the stage while the pointer is over the row (false stops). */
  onHover: (on: boolean) => void;
}) {
  const t = useWords();
  const hover = useRef(onHover);
  hover.current = onHover;
  useEffect(() => () => hover.current(false), []);
  const [naming, setNaming] = useState<string | null>(null);
  const [menu, setMenu] = useState<MenuAt | null>(null);
  const rename = (text: string) => {
    setNaming(null);
    const name = renamed(text, p.name, list.map((q) => q.name));
    if (name) onRename(name);
  };
  return (
    <div className="insp-prop" data-prop={p.name} onPointerEnter={() => onHover(true)} onPointerLeave={() => onHover(false)}
      onContextMenu={(e) => { e.preventDefault(); setMenu({ x: e.clientX, y: e.clientY }); }}>
      <div className="insp-prop-head">
        {naming !== null ? (
          <input type="text" name="prop-name" autoFocus value={naming} maxLength={40} aria-label={t('inspector.rename')}
            onChange={(e) => setNaming(e.target.value)} onBlur={() => rename(naming)}
            onKeyDown={(e) => { if (e.key === 'Enter') rename(naming); if (e.key === 'Escape') setNaming(null); }} />
        ) : <span className="insp-prop-name" onDoubleClick={() => setNaming(p.name)}>{p.name}</span>}
        {own !== undefined ? <span className="insp-prop-dot" title={t('inspector.propSet')}>●</span> : null}
        {own !== undefined ? <button type="button" name="prop-default" onClick={() => onCommit(undefined)}>{t('inspector.backToDefault')}</button> : null}
      </div>
      <PropEditor p={p} value={own ?? shown} page={page} src={src} onPreview={onPreview} onCommit={onCommit} />
      {menu ? <ContextMenu at={menu} onClose={() => setMenu(null)} items={[
        { label: t('inspector.rename'), onSelect: () => setNaming(p.name) },
        { label: t('inspector.removeProp'), onSelect: onRemove, danger: true },
      ]} /> : null}
    </div>
  );
}

function PropEditor({ p, value, page, src, onPreview, onCommit }: {
  p: PageProp; value: string | boolean | undefined; page: ProjectPage; src: string;
  onPreview: (v: string | boolean | null) => void; onCommit: (v: string | boolean | undefined) => void;
}) {
  const t = useWords();
  if (p.type === 'boolean') {
    return (
      <label className="insp-check">
        <input type="checkbox" name="prop-show" checked={value !== false} onChange={(e) => onCommit(e.target.checked ? undefined : false)} />
        {t('inspector.shows')}
      </label>
    );
  }
  if (p.type === 'text') return <WordsBox value={typeof value === 'string' ? value : ''} onPreview={onPreview} onCommit={onCommit} />;
  if (p.type === 'image') return <PictureChooser page={page} src={src} value={typeof value === 'string' ? value : undefined} onPick={(url) => onCommit(url)} />;
  const text = typeof value === 'string' ? value : '';
  const ed = varEditor(p.var!, text, accepts);
  if (ed.kind === 'font') {
    return <FontPicker family={text.split(',')[0].trim().replace(/^["']|["']$/g, '') || '—'} project={[]}
      onPreview={(f) => onPreview(f ? fontFamilyWith(f.family, text) : null)} onPick={(f) => onCommit(fontFamilyWith(f.family, text))} />;
  }
  if (ed.kind === 'colour') return <ColourField label="" name="prop-colour" value={text} onPreview={(c) => onPreview(c)} onCommit={(c) => onCommit(c)} />;
  if (ed.kind === 'number') {
    return <NumberField label="" name="prop-number" value={ed.n} unit={ed.unit} step={ed.step} spec={{ unit: ed.unit }}
      onPreview={(f) => onPreview(f ? varNumber(f(ed.n), ed.unit) : null)} onCommit={(f) => onCommit(varNumber(f(ed.n), ed.unit))} />;
  }
  return <LineField value={ed.kind === 'quoted' ? ed.text : text} onPreview={(v) => onPreview(v === null ? null : ed.kind === 'quoted' ? varQuoted(v) : v)}
    onCommit={(v) => onCommit(ed.kind === 'quoted' ? varQuoted(v) : v)} />;
}

/** The picture chooser: the picture's file name, and a list of up to 40 of the project's pictures;
 *  a pick is answered as a CSS `url` of its path from the page. */
export function PictureChooser({ page, src, value, onPick }: { page: ProjectPage; src: string; value: string | undefined; onPick: (url: string) => void }) {
  const t = useWords();
  const pictures = (page.listing?.files ?? []).filter((f) => PICTURE.test(f.path)).slice(0, MOST_PICTURES);
  // A picked file is imported into the project first; only pictures are taken.
  const fromComputer = async () => {
    const got = await pickAndImport(page.id, { accept: PICTURE_TYPES, only: (f) => PICTURE.test(f.name), refused: () => page.say(t('inspector.notAPicture'), true) })
      .catch((e: unknown) => { page.say(e instanceof Error ? e.message : String(e), true); return null; });
    if (got) onPick(cssUrl(relativeTo(src, got.path)));
  };
  const name = value ? decodeURIComponent(value.split('/').pop() ?? '').replace(/["')]+$/, '').replace(/[?#].*$/, '') : '—';
  const [over, setOver] = useState(false);
  const [open, setOpen] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  // A press outside or Escape closes the menu.
  useEffect(() => {
    if (!open) return;
    const down = (e: PointerEvent) => { if (!box.current?.contains(e.target as Node)) setOpen(false); };
    const key = (e: KeyboardEvent) => { if (e.key === 'Escape') setOpen(false); };
    document.addEventListener('pointerdown', down, true);
    document.addEventListener('keydown', key);
    return () => { document.removeEventListener('pointerdown', down, true); document.removeEventListener('keydown', key); };
  }, [open]);
  const takes = (e: React.DragEvent) => {
    const types = Array.from(e.dataTransfer?.types ?? []);
    return types.includes(DRAG_TYPES.resource) || types.includes('Files');
  };
  // A project file from the media pool is taken as it is, a file from the computer is imported
  // first; Saved items and anything that is no picture are refused.
  const drop = async (dt: DataTransfer) => {
    if (Array.from(dt.types).includes(DRAG_TYPES.resource)) {
      let r: { path?: unknown; saved?: unknown } | null = null;
      try { r = JSON.parse(dt.getData(DRAG_TYPES.resource) || 'null'); } catch { r = null; }
      const path = typeof r?.path === 'string' ? r.path : '';
      // Only a picture the project lists: drag data can come from any page, and a path of its own
      // choosing would point the page outside the project.
      const listed = (page.listing?.files ?? []).some((f) => f.path === path);
      if (!path || r?.saved !== undefined || !PICTURE.test(path) || !listed) { page.say(t('inspector.notAPicture'), true); return; }
      onPick(cssUrl(relativeTo(src, path)));
      return;
    }
    const f = dt.files?.[0];
    if (!f) return;
    if (!PICTURE.test(f.name)) { page.say(t('inspector.notAPicture'), true); return; }
    const got = await importDropped(page.id, [f]).catch((e: unknown) => { page.say(e instanceof Error ? e.message : String(e), true); return []; });
    if (got[0]) onPick(cssUrl(relativeTo(src, got[0].path)));
  };
  const folder = page.reply?.folder ?? '';
  // The picture as the page has it, resolved against the page's own address.
  const shown = (() => {
    const bare = (value ?? '').replace(/^url\(\s*["']?|["']?\s*\)$/g, '');
    if (!bare || !folder) return bare || null;
    try { return new URL(bare, fileUrl(folder, src)).href; } catch { return null; }
  })();
  const pick = (path: string) => { setOpen(false); onPick(cssUrl(relativeTo(src, path))); };
  return (
    <div className={`insp-picture${over ? ' insp-picture-drop' : ''}`} data-picture-drop="" ref={box}
      onDragOver={(e) => { if (!takes(e)) return; e.preventDefault(); e.stopPropagation(); e.dataTransfer.dropEffect = 'copy'; setOver(true); }}
      onDragLeave={() => setOver(false)}
      onDrop={(e) => {
        if (!takes(e)) return;
        e.preventDefault();
        e.stopPropagation();
        setOver(false);
        void drop(e.dataTransfer);
      }}>
      <button type="button" name="picture" className="insp-picture-button" title={t('inspector.replacePicture')} aria-label={t('inspector.replacePicture')}
        aria-haspopup="menu" aria-expanded={open} onClick={() => setOpen(!open)}>
        {shown ? <img src={shown} alt="" /> : <span className="insp-picture-none" />}
        <span className="insp-picture-name">{name}</span>
      </button>
      {open ? (
        <div className="insp-picture-menu" role="menu" aria-label={t('inspector.replacePicture')}>
          {pictures.map((f) => (
            <button key={f.path} type="button" role="menuitem" data-path={f.path} onClick={() => pick(f.path)}>
              {folder ? <img src={fileUrl(folder, f.path, f.mtime)} alt="" loading="lazy" /> : <span className="insp-picture-none" />}
              <span>{f.path.split('/').pop()}</span>
            </button>
          ))}
          <button type="button" role="menuitem" data-path="" onClick={() => { setOpen(false); void fromComputer(); }}>{t('inspector.fromComputer')}</button>
        </div>
      ) : null}
    </div>
  );
}

/** Words in a box of one to four lines: Enter writes, Escape puts them back. */
function WordsBox({ value, onPreview, onCommit }: { value: string; onPreview: (v: string | null) => void; onCommit: (v: string) => void }) {
  const [text, setText] = useState(value);
  useEffect(() => setText(value), [value]);
  return (
    <textarea className="insp-words" name="prop-text" rows={Math.min(4, Math.max(1, text.split('\n').length))} value={text}
      onChange={(e) => { setText(e.target.value); onPreview(e.target.value); }}
      onBlur={() => { if (text !== value) onCommit(text); else onPreview(null); }}
      onKeyDown={(e) => {
        if (e.key === 'Enter' && !e.shiftKey && !e.nativeEvent.isComposing) { e.preventDefault(); (e.target as HTMLTextAreaElement).blur(); }
        if (e.key === 'Escape') { e.preventDefault(); setText(value); onPreview(null); }
      }} />
  );
}

function LineField({ value, onPreview, onCommit }: { value: string; onPreview: (v: string | null) => void; onCommit: (v: string) => void }) {
  const [text, setText] = useState(value);
  useEffect(() => setText(value), [value]);
  return (
    <input type="text" className="insp-line" name="prop-line" value={text}
      onChange={(e) => { setText(e.target.value); onPreview(e.target.value); }}
      onBlur={() => { if (text !== value) onCommit(text); else onPreview(null); }}
      onKeyDown={(e) => {
        if (e.key === 'Enter') (e.target as HTMLInputElement).blur();
        if (e.key === 'Escape') { setText(value); onPreview(null); }
      }} />
  );
}

// The inspector's view of a layer inside a page clip: its header, the refusal of its last edit, its
// typography (font, weight, size) and the look sections. A change is previewed on the picture through the
// stage's `tweak` and written as the clip's override style (with what holds its neighbours in
// place) through the edit store, so film.html follows and undo takes it back.
//
//   <LayerView page={page} layer={page.layer} stage={stage} />

import { useEffect, useRef, useState, type ReactNode } from 'react';
import { Link2, Link2Off, Square } from 'lucide-react';
import { LAYER_ICONS } from '../layers/icons';
import { useWords } from '../../lib/prefs';
import type { ProjectPage } from '../page/page';
import type { StageLayer } from '../page/contracts';
import { stepLabel } from '../timeline/actions';
import { applyOverride } from '../stage/geometry';
import { clipInfo } from '../stage/model';
import { travelT as pageTravel } from '../stage/group';
import { maskOnPicture } from '../stage/maskEdit';
import { alignShift, clipById, clipEdit, layerScaleEdit, layerScaleOfPercent, turnOf } from './clipEdits';
import { PictureChooser } from './Properties';
import { studioApi } from '../../lib/api';
import { lookAlikeEdits, lookAlikes } from './lookAlikes';
import { propsText, readProps, uniqueName, wordsName, type PageProp } from './props';
import { AlignButtons } from './ClipView';
import type { Size } from '../stage/geometry';
import { LookSections } from './LookSections';
import { LookEditor, layerReader, overrideCss, overrideCssPatch, rememberedValue, type LookMemory, type LookTarget } from './targets';
import { TypographySection } from './Typography';
import { layerLookPatch } from './look';
import { NumberField } from './NumberField';
import { Banner } from './Banner';
import { Section } from './Section';
import { Segmented } from './widgets';
import { sentKey } from '../../lib/words';

type Patch = Record<string, string | null>;
/** Where a change is written: the elements a selector (with its copy number) finds, in these clips. */
type Where = { at: string; n: number | undefined; clips: string[] };

/** The texts like a text layer in the film's page clips, counted once per layer; null until known
 *  and for layers without look-alikes. */
function useLookAlikes(page: ProjectPage, layer: StageLayer): { clips: string[]; count: number } | null {
  const [found, setFound] = useState<{ clips: string[]; count: number } | null>(null);
  const similar = layer.kind === 'text' && typeof layer.similar === 'string' ? layer.similar : null;
  useEffect(() => {
    if (!similar) return;
    let live = true;
    const read = async (path: string) => {
      const r = (await studioApi.readPage(page.id, path)) as { text?: unknown };
      return typeof r?.text === 'string' ? r.text : null;
    };
    void lookAlikes(page.film, similar, read).then((got) => { if (live) setFound(got); });
    return () => { live = false; };
  }, [page.id, similar]);
  return similar ? found : null;
}


/** A kebab-case property of the layer as the stage read it (previews included). */
const measuredOf = (layer: StageLayer) => layerReader(layer.style);

const clipOf = (page: ProjectPage, id: string) => clipById(page.film, id);
// An agent may have written anything into an override: only a plain object is a style.
const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);

export function LayerView({ page, layer, stage }: { page: ProjectPage; layer: StageLayer; stage: Size }) {
  const t = useWords();
  const [error, setError] = useState<string | null>(null);
  // Changes go to this copy, or to every copy the selector finds (keyed without its number); the look
  // alone may also go to every text like it in the film.
  const [all, setAll] = useState(false);
  const [like, setLike] = useState(false);
  const alike = useLookAlikes(page, layer);
  useEffect(() => setError(null), [layer.clip, layer.at, layer.n]);
  const n = all ? undefined : layer.n;
  const own: Where = { at: layer.at, n, clips: [layer.clip] };
  const where: Where = like && alike && typeof layer.similar === 'string' ? { at: layer.similar, n: undefined, clips: alike.clips } : own;
  const target = { clip: layer.clip, at: where.at, ...(where.n !== undefined ? { n: where.n } : {}) };
  const overrideStyle = (): Record<string, string> => {
    const list = clipOf(page, layer.clip)?.overrides;
    const e = Array.isArray(list) ? list.find((o) => o?.at === where.at && (o.n ?? undefined) === where.n) : null;
    return isObject(e?.style) ? (e.style as Record<string, string>) : {};
  };
  // What the layer held before a change was previewed, kept across the renders of a re-measure.
  const lookMemory = useRef<LookMemory>(new Map()).current;
  const lookId = `${layer.clip} ${where.at} ${where.n ?? ''}`;
  const pageValue = (prop: string) => rememberedValue(lookMemory, lookId, prop, () => measuredOf(layer)(prop));
  const patchOf = (change: Patch) => layerLookPatch(change, overrideStyle(), pageValue);

  const preview = (change: Patch | null) => {
    void page.stageAsk?.('tweak', { ...target, patch: change ? { style: patchOf(change) } : null });
  };
  const write = (change: Patch) => writeStyle(patchOf(change));
  const refresh = async () => {
    const fresh = await page.stageAsk?.('layer', { handle: layer.handle, clip: layer.clip, at: layer.at, n: layer.n, detail: true });
    if (fresh && page.layer?.handle === layer.handle) page.selectLayer(fresh as StageLayer);
  };
  /** Writes an override patch (style keys camel-case, null removes) in one step: with the style that
   *  holds the neighbours in place into this clip, the style alone into the other clips of a look
   *  shared with the texts like it; a refusal takes the preview back. */
  const writeOverride = async (to: Where, patch: { style: Patch; text?: string }, label: string): Promise<string | null> => {
    const clip = clipOf(page, layer.clip);
    if (!clip) { setError(t('inspector.didntTake')); return t('inspector.didntTake'); }
    const here = { clip: layer.clip, at: to.at, ...(to.n !== undefined ? { n: to.n } : {}) };
    const hold = ((await page.stageAsk?.('hold', { ...here, style: patch.style, ...('text' in patch ? { text: patch.text } : {}) })) ?? {}) as Patch;
    const list = applyOverride(clip.overrides, to.at, to.n, { ...patch, style: { ...hold, ...patch.style } });
    const others = lookAlikeEdits(page.film, to.clips.filter((c) => c !== layer.clip), to.at, patch.style);
    const edits = [{ clip: layer.clip, prop: 'overrides', value: list }, ...others];
    const msg = await page.edit([{ op: 'props', edits }], stepLabel(label, edits.map((e) => e.clip)), t('inspector.didntTake'));
    setError(msg);
    if (msg) void page.stageAsk?.('tweak', { ...here, patch: null });
    await refresh();
    return msg;
  };
  const writeStyle = async (style: Patch): Promise<string | null> => {
    if (Object.keys(style).length === 0) { preview(null); return null; }
    // A look set by hand is a style edit of the clip's overrides, as the undo list names it.
    return writeOverride(where, { style }, 'history.stepStyle');
  };
  const frame = (layer as { frame?: { w: number; h: number } }).frame;
  const lookTarget: LookTarget = {
    id: lookId,
    read: measuredOf(layer),
    size: frame && frame.w > 0 && frame.h > 0 ? { w: frame.w, h: frame.h } : null,
    preview,
    write,
  };
  const editor = new LookEditor([lookTarget], lookMemory);
  const boxy = layer.kind === 'box' || layer.kind === 'image';

  const text = layer.kind === 'text';
  // The film page calls the words of an SVG drawing text too; they are painted by `fill`.
  const svgText = text && Boolean(layer.svg);
  const locked = Boolean(clipInfo(page.film, layer.clip, page.info.spans, { w: 1, h: 1 })?.locked);
  const copies = typeof layer.instances === 'number' && layer.instances > 1 ? layer.instances : 0;
  const words = (layer.text as { value?: string } | undefined)?.value;
  const picture = layer.picture as { kind?: string; src?: string; changed?: boolean; at?: string } | undefined;
  const pageSrc = String(clipOf(page, layer.clip)?.src ?? '');
  const KindIcon = LAYER_ICONS[layer.kind] ?? Square;
  return (
    <div className="insp-view" data-view="layer" data-layer={`${layer.clip} ${layer.at}`}>
      <header className="insp-head">
        <div className="insp-head-row">
          <KindIcon size={15} className="insp-kind-icon" data-kind-icon={layer.kind} aria-hidden />
          <strong>{layer.label ?? layer.at}</strong>
        </div>
        <span className="muted">{t(sentKey(`inspector.layerKind.${layer.kind}`))}</span>
        <Breadcrumb page={page} layer={layer} />
        <PropToggle page={page} layer={layer} type="boolean" />
      </header>
      {copies ? (
        <Segmented name="layer-scope" label="" value={all ? 'all' : 'one'}
          choices={[['one', t('inspector.thisCopy').replace('{i}', String(layer.instance ?? layer.n ?? 1))], ['all', t('inspector.allCopies').replace('{n}', String(copies))]]}
          onPick={(v) => { preview(null); setAll(v === 'all'); }} />
      ) : null}
      {alike && alike.count > 1 && layer.kind === 'text' ? (
        <label className="insp-check insp-like" title={t('inspector.allLikeHint')}>
          <input type="checkbox" name="layer-like" checked={like} onChange={(e) => { preview(null); setLike(e.target.checked); }} />
          {alike.count > 1 ? t('inspector.allLikeN').replace('{n}', String(alike.count)) : t('inspector.allLike')}
        </label>
      ) : null}
      {like ? <p className="muted insp-like-hint">{t('inspector.allLikeHint')}</p> : null}
      <Banner text={error} onDismiss={() => setError(null)} />
      {locked ? <p className="insp-note">{t('inspector.lockedTrack')}</p> : null}
      <fieldset disabled={locked} className="insp-fields">
      {typeof words === 'string' && layer.kind === 'text' ? (
        <TextSection words={words} shared={copies && all ? copies : 0} toggle={<PropToggle page={page} layer={layer} type="text" />}
          onPreview={(v) => { void page.stageAsk?.('tweak', { clip: layer.clip, at: own.at, ...(own.n !== undefined ? { n: own.n } : {}), patch: v === null ? null : { text: v } }); }}
          onCommit={(v) => writeOverride(own, { style: {}, text: v }, 'history.stepEdit')} />
      ) : null}
      {picture && !picture.at && (picture.kind === 'img' || picture.kind === 'bg') ? (
        <Section id="picture" title={t('inspector.picture')}
          buttons={<>
            {picture.changed ? <button type="button" name="picture-reset" onClick={() => void writeStyle({ [picture.kind === 'bg' ? 'backgroundImage' : 'content']: null })}>{t('inspector.ownPicture')}</button> : null}
            <PropToggle page={page} layer={layer} type="image" kind={picture.kind} />
          </>}>
          <PictureChooser page={page} src={pageSrc} value={picture.src}
            onPick={(url) => void writeStyle({ [picture.kind === 'bg' ? 'backgroundImage' : 'content']: url })} />
        </Section>
      ) : null}
      <Placement page={page} layer={layer} stage={stage} onError={setError} />
      {text ? <TypographySection page={page} editor={editor} src={pageSrc || undefined} svg={svgText} words={words ?? ''} onError={setError} /> : null}
      <LookSections editor={editor} offer={{ crop: boxy, fit: layer.kind === 'image', corners: boxy || Boolean(layer.style?.backgroundColor), stroke: layer.kind !== 'shape' && !layer.svg,
        fill: layer.kind === 'shape' ? 'shape' : layer.kind === 'box' ? 'box' : layer.style?.backgroundColor ? 'background' : undefined,
        textFill: text ? (svgText ? 'svg' : 'html') : undefined,
        innerShadow: layer.kind === 'box' || (layer.kind === 'text' && Boolean(layer.style?.backgroundColor)), onPicture: maskOnPicture(page) }}
        onError={setError} />
      <LayerAdvanced page={page} clip={layer.clip} at={where.at} n={where.n} writeStyle={writeStyle} />
      </fieldset>
    </div>
  );
}

/** The ◇ button that makes the layer's words, picture or showing a property of its page clip, or
 *  takes that property away again. */
function PropToggle({ page, layer, type, kind }: { page: ProjectPage; layer: StageLayer; type: 'text' | 'image' | 'boolean'; kind?: string }) {
  const t = useWords();
  const clip = clipOf(page, layer.clip);
  if (!clip) return null;
  const list = readProps(clip.attrs?.['data-props']);
  const mine = list.find((p) => p.type === type && p.at === layer.at && (p.n ?? undefined) === layer.n);
  const base = type === 'text' ? wordsName((layer.text as { value?: string } | undefined)?.value ?? '')
    : type === 'image' ? decodeURIComponent(String((layer.picture as { src?: string } | undefined)?.src ?? '').split('/').pop()?.replace(/[?#].*$/, '') ?? '')
      : t('inspector.showName').replace('{name}', layer.label ?? layer.at);
  const title = mine ? t('inspector.propOn').replace('{name}', mine.name)
    : t(type === 'text' ? 'inspector.makeWordsProp' : type === 'image' ? 'inspector.makePictureProp' : 'inspector.makeShowProp');
  const toggle = () => {
    const made: PageProp = { name: uniqueName(base, list.map((p) => p.name)), type, at: layer.at, ...(layer.n !== undefined ? { n: layer.n } : {}), ...(type === 'image' ? { kind: kind === 'bg' ? 'bg' : 'img' } : {}) };
    const next = mine ? list.filter((p) => p !== mine) : [...list, made];
    void page.edit([{ op: 'props', edits: [clipEdit(layer.clip, 'props', propsText(next))] }], stepLabel('history.stepEdit', [layer.clip]), t('inspector.didntTake'));
  };
  return <button type="button" className={`insp-prop-toggle${mine ? ' on' : ''}`} name={`prop-${type}`} title={title} aria-label={title} onClick={toggle}>{mine ? '◆' : '◇'}</button>;
}

/** The clip, then the layer's parents from the outermost, then the layer: clicking the clip selects
 *  it whole, clicking a parent selects that layer. */
function Breadcrumb({ page, layer }: { page: ProjectPage; layer: StageLayer }) {
  const parents = Array.isArray(layer.parents) ? (layer.parents as { loc?: string; label?: string; kind?: string }[]) : [];
  const pick = async (loc: string | undefined) => {
    if (!loc) return;
    const found = await page.stageAsk?.('layer', { clip: layer.clip, loc, detail: true });
    if (found) page.selectLayer(found as StageLayer);
  };
  return (
    <nav className="insp-crumbs muted insp-src">
      <button type="button" data-crumb="clip" onClick={() => page.select([layer.clip])}>{layer.clip}</button>
      {[...parents].reverse().map((p, i) => (
        <span key={i}> › <button type="button" data-crumb="parent" onClick={() => void pick(p.loc)}>{p.label ?? p.kind}</button></span>
      ))}
      <span> › {layer.label ?? layer.at}</span>
    </nav>
  );
}

/** The layer's words: typing previews them on the picture, Enter or leaving writes them, Escape
 *  puts them back; a refusal puts the old words back. */
function TextSection({ words, shared, toggle, onPreview, onCommit }: {
  words: string; shared: number; toggle: ReactNode; onPreview: (v: string | null) => void; onCommit: (v: string) => Promise<string | null>;
}) {
  const t = useWords();
  const [text, setText] = useState(words);
  const [busy, setBusy] = useState(false);
  // The words before this edit began. The stage measures the layer again while the person types,
  // and then reads the previewed words as the layer's own: those must neither replace what is being
  // typed nor count as already written.
  const before = useRef(words);
  const typing = useRef(false);
  useEffect(() => {
    if (typing.current) return;
    before.current = words;
    setText(words);
  }, [words]);
  const change = (v: string) => { typing.current = true; setText(v); onPreview(v); };
  const putBack = () => { typing.current = false; setText(before.current); onPreview(null); };
  const commit = async () => {
    if (!typing.current) return;
    if (text === before.current) { putBack(); return; }
    setBusy(true);
    const msg = await onCommit(text);
    setBusy(false);
    if (msg) { putBack(); return; }
    before.current = text;
    typing.current = false;
  };
  return (
    <Section id="text" title={t('inspector.text')}
      buttons={<>{shared ? <span className="muted">{t('inspector.sharedByCopies').replace('{n}', String(shared))}</span> : null}{toggle}</>}>
      <textarea className={`insp-words${busy ? ' busy' : ''}`} name="layer-text" aria-label={t('inspector.text')} value={text}
        rows={Math.min(6, Math.max(2, text.split('\n').length))}
        onChange={(e) => change(e.target.value)}
        onBlur={() => void commit()}
        onKeyDown={(e) => {
          if (e.key === 'Enter' && !e.shiftKey && !e.nativeEvent.isComposing) { e.preventDefault(); (e.target as HTMLTextAreaElement).blur(); }
          if (e.key === 'Escape') { e.preventDefault(); putBack(); }
        }} />
      <p className="muted">{t('inspector.textHint')}</p>
    </Section>
  );
}

type G = { t: [number, number]; s: number | [number, number]; r: number };
type Geo = { g: { t: [number, number]; s: [number, number]; r: number }; k: number; parentR: number };
type Rect = { x: number; y: number; w: number; h: number };
type PlaceKey = 'x' | 'y' | 'w' | 'h' | 'r' | 'scale';

const pairOf = (s: unknown): [number, number] => (Array.isArray(s) ? [Number(s[0]) || 1, Number(s[1]) || 1] : typeof s === 'number' ? [s, s] : [1, 1]);
const oneOrPair = (s: [number, number]): number | [number, number] => (s[0] === s[1] ? s[0] : s);

/** The layer's place: with the stage's geometry, X and Y of its frame's corner in stage px, W and H
 *  of its frame (scaled about the top-left corner) and its turn (about the centre), else its
 *  offset in page px and its scale in percent; written as the override's `t`, `s` and `r`. */
function Placement({ page, layer, stage, onError }: { page: ProjectPage; layer: StageLayer; stage: Size; onError: (m: string | null) => void }) {
  const t = useWords();
  const geo = layer.geo as Geo | undefined;
  const rect = layer.rect as Rect | undefined;
  // W and H are the sides of the frame the stage outlines (turned, the turned frame's own sides), so
  // that the field and the outline's label never disagree; a record without one has its box.
  const frame = (layer.frame as (Rect & { r?: number }) | undefined) ?? rect;
  const [lock, setLock] = useState(layer.kind === 'text' || layer.kind === 'svgtext');
  if (layer.locked) return null;
  const entry = (clipOf(page, layer.clip)?.overrides ?? []).find((o) => o?.at === layer.at && (o.n ?? undefined) === layer.n);
  const base: Geo['g'] = geo?.g ?? { t: Array.isArray(entry?.t) ? [Number(entry.t[0]) || 0, Number(entry.t[1]) || 0] : [0, 0], s: pairOf(entry?.s), r: Number(entry?.r) || 0 };
  const ref = { handle: layer.handle, clip: layer.clip, at: layer.at, n: layer.n };
  /** The geometry a typed value gives; scales and turns ask the stage for the offset that keeps
   *  their pivot in place (which also shows it). */
  const geometryOf = async (k: PlaceKey, v: number): Promise<G | null> => {
    if (k === 'x' || k === 'y') {
      if (!geo || !rect) return { ...base, t: k === 'x' ? [Math.round(v * 10) / 10, base.t[1]] : [base.t[0], Math.round(v * 10) / 10] };
      return { ...base, t: pageTravel({ geo }, k === 'x' ? v - rect.x : 0, k === 'y' ? v - rect.y : 0) };
    }
    let patch: { s?: number | [number, number]; r?: number };
    if (k === 'r') patch = { r: turnOf(v) };
    else if (k === 'scale') patch = { s: layerScaleOfPercent(v) };
    else {
      const s = frame ? layerScaleEdit(k, v, base.s, frame, lock) : null;
      if (s === null) return null;
      patch = { s };
    }
    const next: G = { ...base, s: patch.s ?? oneOrPair(base.s), r: patch.r ?? base.r };
    if (!geo) return next;
    const pivot = k === 'w' || k === 'h' ? { hx: -1, hy: -1 } : { hx: 0, hy: 0 };
    const moved = await page.stageAsk?.('pivot', { ...ref, base, patch, pivot });
    return Array.isArray(moved) ? { ...next, t: [Number(moved[0]) || 0, Number(moved[1]) || 0] } : next;
  };
  const show = (g: G | null) => { void page.stageAsk?.('paint', { handle: layer.handle, g: g ?? base }); };
  const commit = async (patch: G | null) => {
    const clip = clipOf(page, layer.clip);
    if (!clip) { onError(t('inspector.didntTake')); return; }
    const list = applyOverride(clip.overrides, layer.at, layer.n, patch);
    const msg = await page.edit([{ op: 'props', edits: [{ clip: layer.clip, prop: 'overrides', value: list }] }], stepLabel('history.stepMove', [layer.clip]), t('inspector.didntTake'));
    onError(msg);
    if (msg) void page.stageAsk?.('release', { clip: layer.clip });
    const fresh = await page.stageAsk?.('layer', { ...ref, detail: true });
    if (fresh && page.layer?.handle === layer.handle) page.selectLayer(fresh as StageLayer);
  };
  const scale = pairOf(base.s);
  const shown: Record<PlaceKey, number> = {
    x: geo && rect ? rect.x : base.t[0], y: geo && rect ? rect.y : base.t[1],
    w: frame?.w ?? 0, h: frame?.h ?? 0, r: base.r, scale: scale[0] * 100,
  };
  const field = (k: PlaceKey, label: string, unit: string, spec: Record<string, number> = {}) => (
    <NumberField label={label} name={`layer-${k}`} value={Math.round(shown[k] * 10) / 10} unit={unit} spec={{ unit, ...spec }}
      onPreview={(f) => { if (!f) show(null); else void geometryOf(k, f(shown[k])).then((g) => { if (!geo || k === 'x' || k === 'y') show(g); }); }}
      onCommit={(f) => { void geometryOf(k, f(shown[k])).then((g) => (g ? commit(g) : show(null))); }} />
  );
  const moved = entry && (entry.t !== undefined || entry.s !== undefined || entry.r !== undefined);
  return (
    <Section id="position" title={t('inspector.position')}
      buttons={moved ? <button type="button" onClick={() => void commit(entry.style || entry.text !== undefined ? { t: [0, 0], s: 1, r: 0 } : null)}>{t('inspector.resetPosition')}</button> : null}>
      {geo && rect ? (
        <AlignButtons onAlign={(a) => {
          const { dx, dy } = alignShift(rect, { x: 0, y: 0, w: stage.w, h: stage.h }, a);
          if (Math.round(dx) !== 0 || Math.round(dy) !== 0) void commit({ ...base, s: oneOrPair(base.s), t: pageTravel({ geo }, dx, dy) });
        }} />
      ) : null}
      <div className="insp-grid">
        {field('x', geo ? 'X' : t('inspector.offsetX'), 'px')}
        {field('y', geo ? 'Y' : t('inspector.offsetY'), 'px')}
        {geo && frame ? field('w', 'W', 'px', { min: 1, ref: stage.w }) : null}
        {geo && frame ? field('h', 'H', 'px', { min: 1, ref: stage.h }) : null}
      </div>
      <div className="insp-grid">
        {field('r', t('inspector.rotate'), '°')}
        {geo ? null : field('scale', t('inspector.scale'), '%', { min: 2, max: 5000 })}
        {geo && frame ? (
          <button type="button" className={`insp-lock${lock ? ' on' : ''}`} aria-pressed={lock} name="layer-lock"
            title={lock ? t('inspector.scalesProportionally') : t('inspector.scaleFreely')} aria-label={lock ? t('inspector.scalesProportionally') : t('inspector.scaleFreely')}
            onClick={() => setLock(!lock)}>{lock ? <Link2 size={14} /> : <Link2Off size={14} />}</button>
        ) : null}
      </div>
    </Section>
  );
}

/** The override's own style as CSS text; editing writes the new declarations and removes the dropped ones. */
function LayerAdvanced({ page, clip, at, n, writeStyle }: {
  page: ProjectPage; clip: string; at: string; n: number | undefined; writeStyle: (p: Patch) => Promise<string | null>;
}) {
  const t = useWords();
  const entry = (clipOf(page, clip)?.overrides ?? []).find((o) => o?.at === at && (o.n ?? undefined) === n);
  const style = isObject(entry?.style) ? (entry.style as Record<string, unknown>) : undefined;
  const css = overrideCss(style);
  const [text, setText] = useState(css);
  useEffect(() => setText(css), [css]);
  const commit = () => {
    const patch = overrideCssPatch(style, text);
    if (Object.keys(patch).length > 0) void writeStyle(patch);
  };
  return (
    <Section id="advanced" title={t('inspector.advanced')}
      buttons={style && Object.keys(style).length > 0
        ? <button type="button" onClick={() => void writeStyle(Object.fromEntries(Object.keys(style).map((k) => [k, null])))}>{t('inspector.clearStyle')}</button> : null}>
      <textarea className="insp-css" name="layer-css" aria-label={t('inspector.customCss')} rows={4} value={text} spellCheck={false}
        onChange={(e) => setText(e.target.value)} onBlur={commit}
        onKeyDown={(e) => {
          if (e.key === 'Enter' && (e.metaKey || e.ctrlKey)) { e.preventDefault(); (e.target as HTMLTextAreaElement).blur(); }
          if (e.key === 'Escape') { e.preventDefault(); setText(css); }
        }} />
    </Section>
  );
}

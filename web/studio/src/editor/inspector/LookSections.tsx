// The look sections shared by the clip, clips and layer views: Crop & fill, Mask, Appearance,
// Effects and Adjust. Each reads plain CSS of its targets through the look editor and writes back
// only the forms it can read again (look.ts); a value it cannot read is shown as written by hand.
//
//   <LookSections editor={new LookEditor(targets)} offer={{ crop: true, fit: true, corners: true }} onError={setError} />

import { useEffect, useRef, useState } from 'react';
import { Ban, Circle, Heart, SeparatorHorizontal, Slash, Square, Star, type LucideIcon } from 'lucide-react';
import { useWords } from '../../lib/prefs';
import { MIXED, type FieldChange, type Mixed } from './fields';
import {
  NO_CROP, objectPositionText, readObjectPosition, cornersText, edgeFades, filterValue, readCorners, type Corners as CornerList, holdCrop, insetText, isRatioCrop, maskCss, ratioCrop, readFilters, readInset, readMaskCss, readShadow,
  readInnerShadow, innerShadowCss, readStroke, setFilter, shadowArgs, strokeCss, type Edges, type InnerShadow, type Mask, type MaskShape, type Shadow, type Side, type Stroke,
  addedMaskStroke, maskLook, readMaskStroke, strokePx, strokeUnits, type MaskStroke, type MaskStrokePosition,
} from './look';
import { ColourField, Segmented, SelectList, SliderField } from './widgets';
import { commonTextColour, textColourChange } from './typography';
import { NumberField } from './NumberField';
import { Section } from './Section';
import type { LookChange, LookEditor, LookTarget } from './targets';
import { maskChange, maskEditing, shapedMask } from '../stage/maskEdit';
import type { MaskEditing, MaskOnPicture } from '../page/contracts';
import { sentKey, type WordKey } from '../../lib/words';

export type LookOffer = {
  crop?: boolean; fit?: boolean; corners?: boolean; mask?: boolean; stroke?: boolean;
  /** Which fill the target has: a box's or a text's background, or a shape's `fill`. */
  fill?: 'box' | 'background' | 'shape';
  /** The colour of the words in the Fill section: an HTML text's `color`, an SVG text's `fill`. */
  textFill?: 'html' | 'svg';
  innerShadow?: boolean;
  /** Opens the stage's crop mode on the target, where it offers one. */
  onCrop?: () => void;
  /** Offers editing the mask on the picture (one target only). */
  onPicture?: MaskOnPicture;
};
type Props = { editor: LookEditor; offer: LookOffer; onError: (msg: string | null) => void };

const BLEND_MODES = ['normal', 'multiply', 'screen', 'overlay', 'darken', 'lighten', 'color-dodge', 'color-burn', 'soft-light', 'hard-light',
  'difference', 'exclusion', 'hue', 'saturation', 'color', 'luminosity'];
const SHAPES: MaskShape[] = ['linear', 'mirror', 'ellipse', 'rect', 'star', 'heart'];
const SHAPE_ICONS: Record<MaskShape | 'none', LucideIcon> = {
  none: Ban, linear: Slash, mirror: SeparatorHorizontal, ellipse: Circle, rect: Square, star: Star, heart: Heart,
};
const RATIOS: [string, number][] = [['16:9', 16 / 9], ['9:16', 9 / 16], ['1:1', 1], ['4:3', 4 / 3]];

const num = (v: string | undefined | Mixed) => (v === MIXED || v === undefined ? null : Number.parseFloat(v));

export function LookSections({ editor, offer, onError }: Props) {
  const run = (fn: (t: LookTarget) => LookChange) => { void editor.commit(fn).then(onError); };
  const show = (fn: ((t: LookTarget) => LookChange) | null) => (fn ? editor.preview(fn) : editor.revert());
  const s = { editor, run, show };
  return (
    <>
      {offer.crop ? <CropSection {...s} fit={Boolean(offer.fit)} offerCrop={offer.onCrop} /> : null}
      {offer.mask !== false ? <MaskSection {...s} onPicture={offer.onPicture} /> : null}
      <AppearanceSection {...s} corners={Boolean(offer.corners)} />
      {offer.fill || offer.textFill ? <FillSection {...s} kind={offer.fill} text={offer.textFill} /> : null}
      {offer.stroke !== false ? <StrokeSection {...s} /> : null}
      <EffectsSection {...s} inner={Boolean(offer.innerShadow)} />
      <AdjustSection {...s} />
    </>
  );
}

type S = { editor: LookEditor; run: (fn: (t: LookTarget) => LookChange) => void; show: (fn: ((t: LookTarget) => LookChange) | null) => void };

/** A numeric field over one value of every target, previewing and committing a change function. */
function LookNumber({ s, label, name, value, unit, min, max, step, change }: {
  s: S; label: string; name: string; value: number | Mixed; unit?: string; min?: number; max?: number; step?: number;
  change: (t: LookTarget, f: FieldChange) => LookChange;
}) {
  return (
    <NumberField label={label} name={name} value={value} unit={unit} step={step} spec={{ min, max, unit }}
      onPreview={(f) => s.show(f ? (t) => change(t, f) : null)} onCommit={(f) => s.run((t) => change(t, f))} />
  );
}

/** A slider field over one value of every target, previewing and committing a change function. */
function LookSlider({ s, change, ...field }: {
  s: S; label: string; name: string; value: number | Mixed; min: number; max: number; neutral: number; unit?: string; step?: number;
  fieldMin?: number; fieldMax?: number; placeholder?: string; change: (t: LookTarget, f: FieldChange) => LookChange;
}) {
  return <SliderField {...field} onPreview={(f) => s.show(f ? (t) => change(t, f) : null)} onCommit={(f) => s.run((t) => change(t, f))} />;
}

function CropSection({ fit, offerCrop, ...s }: S & { fit: boolean; offerCrop?: () => void }) {
  const t = useWords();
  const clip = s.editor.common('clip-path');
  const read = clip === MIXED ? null : readInset(clip);
  const radius = num(s.editor.common('border-radius')) ?? 0;
  const one = s.editor.targets.length === 1 ? s.editor.targets[0] : null;
  const sideOf = (tg: LookTarget) => readInset(tg.read('clip-path'))?.crop ?? NO_CROP;
  const setSide = (side: Side) => (tg: LookTarget, f: FieldChange): LookChange => {
    const c = sideOf(tg);
    return { 'clip-path': insetText(holdCrop(c, side, f(c[side])), Number.parseFloat(tg.read('border-radius') ?? '') || 0) };
  };
  const ratios: [string, number][] = one?.aspect ? [['original', one.aspect], ...RATIOS] : RATIOS;
  // An uncropped target is shown at its own shape, not at a ratio its box happens to have.
  const uncropped = read !== null && insetText(read.crop) === null;
  const ratio = !one?.size || !read ? 'free' : uncropped ? (one.aspect ? 'original' : 'free')
    : ratios.find(([, r]) => isRatioCrop(read.crop, one.size!.w, one.size!.h, r))?.[0] ?? 'free';
  const fitValue = s.editor.common('object-fit');
  const position = s.editor.common('object-position');
  const place = position === MIXED ? null : readObjectPosition(position);
  const setPlace = (axis: 'x' | 'y') => (tg: LookTarget, f: FieldChange): LookChange => {
    const p = readObjectPosition(tg.read('object-position'));
    return p ? { 'object-position': objectPositionText({ ...p, [axis]: Math.min(200, Math.max(-100, f(p[axis]))) }) } : {};
  };
  // Reset is offered only when there is something to take back.
  const set = s.editor.targets.some((tg) => {
    const c = readInset(tg.read('clip-path'));
    const fitted = tg.read('object-fit');
    return !c || insetText(c.crop) !== null || (fitted !== undefined && fitted !== 'contain') || objectPositionText(readObjectPosition(tg.read('object-position')) ?? { x: 0, y: 0 }) !== null;
  });
  return (
    <Section id="crop" title={t('inspector.crop')}
      buttons={<>
        {offerCrop ? <button type="button" name="crop-open" onClick={offerCrop}>{t('stage.menu.crop')}</button> : null}
        {set ? <button type="button" name="crop-reset" onClick={() => s.run(() => ({ 'object-fit': null, 'object-position': null, 'clip-path': null, 'border-radius': null }))}>{t('inspector.reset')}</button> : null}
      </>}>
      {fit ? (
        <>
          <p className="muted insp-subhead">{t('inspector.fillsBox')}</p>
          <Segmented name="look-fit" label={t('inspector.fillsBox')} value={fitValue === MIXED ? undefined : fitValue ?? 'contain'}
            choices={[['contain', t('inspector.fitContain')], ['cover', t('inspector.fitCover')], ['fill', t('inspector.fitFill')]]}
            onPick={(v) => s.run(() => ({ 'object-fit': v === 'contain' ? null : v }))} />
        </>
      ) : null}
      {read === null && clip !== MIXED ? <p className="muted">{t('inspector.ownClip')}</p> : (
        <div className="insp-grid">
          {(['top', 'bottom', 'left', 'right'] as Side[]).map((side) => (
            <LookNumber key={side} s={s} label={t(`inspector.crop_${side}`)} name={`crop-${side}`} unit="%" min={0} max={99} step={0.5}
              value={read ? read.crop[side] : MIXED} change={setSide(side)} />
          ))}
        </div>
      )}
      {one?.size && read ? (
        <label className="insp-field">
          <span className="insp-label">{t('inspector.cropShape')}</span>
          <select name="crop-shape" value={ratio} onChange={(e) => {
            const r = ratios.find(([n]) => n === e.target.value);
            s.run(() => ({ 'clip-path': r ? insetText(ratioCrop(one.size!.w, one.size!.h, r[1]), radius) : null }));
          }}>
            <option value="free">{t('inspector.free')}</option>
            {ratios.map(([n]) => <option key={n} value={n}>{n === 'original' ? t('stage.cropOriginal') : n}</option>)}
          </select>
        </label>
      ) : null}
      {fit ? (
        <>
          <p className="muted insp-subhead">{t('inspector.pictureInBox')}</p>
          {place === null && position !== MIXED ? <p className="muted">{t('inspector.byHand')}</p> : (
            <div className="insp-grid">
              <LookNumber s={s} label={t('inspector.horizontalPosition')} name="crop-position-x" unit="%" min={-100} max={200} value={place ? place.x : MIXED} change={setPlace('x')} />
              <LookNumber s={s} label={t('inspector.verticalPosition')} name="crop-position-y" unit="%" min={-100} max={200} value={place ? place.y : MIXED} change={setPlace('y')} />
            </div>
          )}
        </>
      ) : null}
    </Section>
  );
}

/** The mask section's "Edit on picture": a record over the section's latest target, handed to the
 *  page while on and taken back when the section goes or turns to another target. */
function usePictureEditing(one: LookTarget | null, pic: MaskOnPicture | undefined) {
  const latest = useRef(one);
  latest.current = one;
  const picRef = useRef(pic);
  picRef.current = pic;
  const mine = useRef<MaskEditing | null>(null);
  const id = one?.id ?? null;
  useEffect(() => () => {
    if (mine.current && picRef.current?.editing === mine.current) picRef.current.edit(null);
    mine.current = null;
  }, [id]);
  if (!pic || !one) return null;
  const on = pic.editing?.target === one.id;
  return {
    on,
    set: (v: boolean) => {
      if (!v) { pic.edit(null); return; }
      mine.current = maskEditing(one.id, () => latest.current);
      pic.edit(mine.current);
    },
  };
}

function MaskSection(s: S & { onPicture?: MaskOnPicture }) {
  const t = useWords();
  const image = s.editor.common('mask-image');
  const one = s.editor.targets.length === 1 ? s.editor.targets[0] : null;
  const size = one?.size ?? null;
  const read = image === MIXED ? null : readMaskCss(image, size);
  const write = (m: Mask | null) => (tg: LookTarget): LookChange => maskChange(tg, m);
  const mask = read?.mask ?? null;
  const picture = usePictureEditing(one, s.onPicture);
  const pick = (shape: MaskShape | '') => {
    if (!shape) { picture?.set(false); return s.run(write(null)); }
    s.run(write(shapedMask(mask, shape)));
    picture?.set(true);
  };
  const field = (k: keyof Mask, label: string, unit: string, min: number, max: number) => (
    <LookNumber key={k} s={s} label={label} name={`mask-${k}`} unit={unit} min={min} max={max} value={mask ? (mask[k] as number) : MIXED}
      change={(tg, f) => {
        const m = readMaskCss(tg.read('mask-image'), tg.size)?.mask;
        return m ? write({ ...m, [k]: f(m[k] as number) })(tg) : {};
      }} />
  );
  return (
    <Section id="mask" title={t('inspector.mask')}
      buttons={mask ? <>
        {picture ? <button type="button" name="mask-on-picture" aria-pressed={picture.on} className={picture.on ? 'on' : undefined}
          onClick={() => picture.set(!picture.on)}>{t('inspector.editOnPicture')}</button> : null}
        <button type="button" onClick={() => { picture?.set(false); s.run(write(null)); }}>{t('inspector.removeMask')}</button>
      </> : null}>
      {read === null && image !== MIXED ? <p className="muted">{t('inspector.ownMask')}</p> : (
        <>
          <div className="insp-field insp-shapes">
            <span className="insp-label">{t('inspector.maskShape')}</span>
            <div className="insp-seg" role="group" aria-label={t('inspector.maskShape')} data-name="mask-shape">
              {(['', ...SHAPES] as (MaskShape | '')[]).map((x) => {
                const Icon = SHAPE_ICONS[x || 'none'];
                const word = x ? t(`inspector.shape_${x}`) : t('inspector.none');
                const on = image !== MIXED && (mask?.shape ?? '') === x;
                return (
                  <button key={x || 'none'} type="button" data-shape={x || 'none'} aria-pressed={on} title={word} aria-label={word}
                    onClick={() => { if (!on) pick(x); }}><Icon size={14} aria-hidden /></button>
                );
              })}
            </div>
          </div>
          {mask ? (
            <>
              <div className="insp-grid">
                {field('x', 'X', '%', -500, 600)}
                {field('y', 'Y', '%', -500, 600)}
                {['ellipse', 'rect', 'star', 'heart'].includes(mask.shape) ? field('w', 'W', '%', 0.5, 1000) : null}
                {['ellipse', 'rect', 'star', 'heart'].includes(mask.shape) ? field('h', 'H', '%', 0.5, 1000) : null}
                {mask.shape === 'mirror' ? field('h', t('inspector.band'), '', 0.5, 1000) : null}
                {mask.shape !== 'ellipse' ? field('rotate', t('inspector.rotate'), '°', -100000, 100000) : null}
                {mask.shape === 'rect' ? field('radius', t('inspector.radius'), '', 0, 500) : null}
              </div>
              {['linear', 'mirror', 'ellipse', 'rect'].includes(mask.shape) ? (
                <LookSlider s={s} label={t('inspector.feather')} name="mask-feather" min={0} max={50} fieldMax={100} neutral={0} value={mask.feather}
                  change={(tg, f) => {
                    const m = readMaskCss(tg.read('mask-image'), tg.size)?.mask;
                    return m ? write({ ...m, feather: f(m.feather) })(tg) : {};
                  }} />
              ) : null}
              <label className="insp-check">
                <input type="checkbox" name="mask-invert" checked={mask.invert} onChange={(e) => s.run(write({ ...mask, invert: e.target.checked }))} />
                {t('inspector.invert')}
              </label>
              <MaskStrokeFields s={s} size={size} />
            </>
          ) : null}
        </>
      )}
    </Section>
  );
}

/** The stroke around the mask: drawn by the mask stroke filter and, for its outer part, a layer of
 *  the mask; every change is written with the mask it outlines. */
function MaskStrokeFields({ s, size }: { s: S; size: { w: number; h: number } | null }) {
  const t = useWords();
  const filter = s.editor.common('filter');
  const read = filter === MIXED ? null : readMaskStroke(filter);
  const set = (patch: ((was: MaskStroke) => Partial<MaskStroke>) | null) => (tg: LookTarget): LookChange => {
    const mask = readMaskCss(tg.read('mask-image'), tg.size)?.mask;
    const was = readMaskStroke(tg.read('filter'));
    if (!mask || was === 'hand') return {};
    return maskLook(tg.read, tg.size, mask, patch === null ? null : { ...(was ?? addedMaskStroke(tg.size)), ...patch(was ?? addedMaskStroke(tg.size)) });
  };
  const positions: [MaskStrokePosition, string][] = [['inside', t('inspector.inside')], ['center', t('inspector.center')], ['outside', t('inspector.outside')]];
  return (
    <div className="insp-effect" data-effect="mask-stroke">
      <div className="insp-buttons"><span>{t('inspector.stroke')}</span>
        {read === null && filter !== MIXED ? <button type="button" name="mask-stroke-add" onClick={() => s.run(set(() => ({})))}>{t('inspector.addStroke')}</button> : null}
        {read && read !== 'hand' ? <button type="button" name="mask-stroke-remove" onClick={() => s.run(set(null))}>{t('inspector.remove')}</button> : null}
      </div>
      {read === 'hand' ? <p className="muted">{t('inspector.byHand')}</p> : null}
      {read && read !== 'hand' ? (
        <>
          <ColourField label={t('inspector.strokeColor')} name="mask-stroke-color" value={read.color}
            onPreview={(c) => s.show(c ? set(() => ({ color: c })) : null)} onCommit={(c) => s.run(set(() => ({ color: c })))} />
          <Segmented name="mask-stroke-position" label={t('inspector.strokePosition')} value={read.position} choices={positions}
            onPick={(v) => s.run(set(() => ({ position: v })))} />
          <LookNumber s={s} label={t('inspector.strokeWidth')} name="mask-stroke-width" unit="px" min={0} max={1000} value={strokePx(read.width, size)}
            change={(tg, f) => set((was) => ({ width: strokeUnits(f(strokePx(was.width, tg.size)), tg.size) }))(tg)} />
        </>
      ) : null}
    </div>
  );
}

function AppearanceSection({ corners, ...s }: S & { corners: boolean }) {
  const t = useWords();
  const shared = s.editor.common('border-radius');
  const independent = shared !== MIXED && (() => { const c = readCorners(shared); return Boolean(c && c.some((v) => v !== c[0])); })();
  const opacity = num(s.editor.common('opacity'));
  const opacityValue = s.editor.common('opacity') === MIXED ? MIXED : (opacity ?? 1) * 100;
  const blend = s.editor.common('mix-blend-mode');
  return (
    <Section id="appearance" title={t('inspector.appearance')}>
      <LookSlider s={s} label={t('inspector.opacity')} name="look-opacity" unit="%" min={0} max={100} neutral={100} value={opacityValue === MIXED ? MIXED : Math.round(opacityValue * 10) / 10}
        change={(tg, f) => {
          const v = f((Number.parseFloat(tg.read('opacity') ?? '1') || 0) * 100);
          return { opacity: v >= 100 ? null : String(Math.round(v * 10) / 1000) };
        }} />
      {corners ? <Corners {...s} /> : null}
      {corners && !independent ? (
        <LookNumber s={s} label={t('inspector.radius')} name="look-radius" unit="px" min={0} max={100000}
          value={s.editor.common('border-radius') === MIXED ? MIXED : num(s.editor.common('border-radius')) ?? 0}
          change={(tg, f) => {
            const r = Math.round(f(Number.parseFloat(tg.read('border-radius') ?? '0') || 0) * 10) / 10;
            const crop = readInset(tg.read('clip-path'));
            const out: LookChange = { 'border-radius': r > 0 ? `${r}px` : null };
            if (crop && insetText(crop.crop)) out['clip-path'] = insetText(crop.crop, r);
            return out;
          }} />
      ) : null}
      <SelectList label={t('inspector.blend')} name="look-blend" value={blend === MIXED ? MIXED : blend ?? 'normal'} other={blend === MIXED ? t('inspector.mixed') : '—'}
        choices={BLEND_MODES.map((m) => [m, t(sentKey(`inspector.blend_${m.replace(/-/g, '_')}`))] as [string, string])}
        onPreview={(m) => s.show(m ? () => ({ 'mix-blend-mode': m === 'normal' ? null : m }) : null)}
        onPick={(m) => s.run(() => ({ 'mix-blend-mode': m === 'normal' ? null : m }))} />
    </Section>
  );
}

/** The corners toggle and, while it is on (or the corners differ), the four corner fields; a crop
 *  rounds all its corners alike, so it keeps the toggle off. */
function Corners(s: S) {
  const t = useWords();
  const shared = s.editor.common('border-radius');
  const read = shared === MIXED ? null : readCorners(shared);
  const differ = Boolean(read && read.some((v) => v !== read[0]));
  const cropped = s.editor.targets.some((tg) => { const c = readInset(tg.read('clip-path')); return Boolean(c && insetText(c.crop)); });
  const [on, setOn] = useState(differ);
  const open = (on || differ) && !cropped;
  const corner = (i: 0 | 1 | 2 | 3) => (tg: LookTarget, f: FieldChange): LookChange => {
    const c = readCorners(tg.read('border-radius')) ?? [0, 0, 0, 0];
    const next = [...c] as CornerList;
    next[i] = f(c[i]);
    return { 'border-radius': cornersText(next) };
  };
  const names: [0 | 1 | 2 | 3, WordKey][] = [[0, 'inspector.topLeft'], [1, 'inspector.topRight'], [2, 'inspector.bottomRight'], [3, 'inspector.bottomLeft']];
  return (
    <>
      <label className="insp-check" title={cropped ? t('inspector.cropCorners') : undefined}>
        <input type="checkbox" name="look-corners" checked={open} disabled={cropped || differ} onChange={(e) => setOn(e.target.checked)} />
        {t('inspector.independentCorners')}
      </label>
      {open ? (
        <div className="insp-grid">
          {names.map(([i, key]) => (
            <LookNumber key={i} s={s} label={t(key)} name={`look-corner-${i}`} unit="px" min={0} max={100000}
              value={read ? read[i] : MIXED} change={corner(i)} />
          ))}
        </div>
      ) : null}
    </>
  );
}

const ADJUST: [string, WordKey, number, number, string][] = [
  ['brightness', 'inspector.brightness', -100, 100, ''], ['contrast', 'inspector.contrast', -100, 100, ''], ['saturate', 'inspector.saturation', -100, 100, ''],
  ['hue-rotate', 'inspector.hue', -180, 180, '°'], ['grayscale', 'inspector.grayscale', 0, 100, '%'],
];

function AdjustSection(s: S) {
  const t = useWords();
  const filter = s.editor.common('filter');
  const list = filter === MIXED ? null : readFilters(filter);
  const fn = (name: string) => (tg: LookTarget, f: FieldChange): LookChange => {
    const l = readFilters(tg.read('filter'));
    if (!l) return {};
    const v = f(filterValue(l, name) ?? 0);
    return { filter: setFilter(tg.read('filter'), name, v) || null };
  };
  return (
    <Section id="adjust" title={t('inspector.adjust')}
      buttons={list ? <button type="button" onClick={() => s.run((tg): LookChange => {
        let text: string | null = tg.read('filter') ?? '';
        for (const [name] of ADJUST) text = text === null ? null : setFilter(text, name, 0);
        return text === null ? {} : { filter: text || null };
      })}>{t('inspector.reset')}</button> : null}>
      {filter !== MIXED && list === null ? <p className="muted">{t('inspector.ownFilter')}</p> : (
        <>
          {ADJUST.map(([name, word, min, max, unit]) => {
            const v = list ? filterValue(list, name) : MIXED;
            return <LookSlider key={name} s={s} label={t(word)} name={`adjust-${name}`} unit={unit} min={min} max={max} neutral={0} value={v ?? MIXED}
              placeholder={v === null ? t('inspector.custom') : undefined} change={fn(name)} />;
          })}
        </>
      )}
    </Section>
  );
}

function EffectsSection({ inner, ...s }: S & { inner: boolean }) {
  const t = useWords();
  const filter = s.editor.common('filter');
  const list = filter === MIXED ? null : readFilters(filter);
  const blur = list ? filterValue(list, 'blur') : null;
  const backdrop = s.editor.common('backdrop-filter');
  const bd = backdrop === MIXED ? null : /^blur\((\d*\.?\d+)px\)$/.exec(backdrop ?? '');
  const image = s.editor.common('mask-image');
  const read = image === MIXED ? null : readMaskCss(image, s.editor.targets[0]?.size ?? null);
  const [adding, setAdding] = useState(false);
  const shadow = list ? readShadow(list) : null;
  const boxShadow = s.editor.common('box-shadow');
  const insetShadow = inner && boxShadow !== MIXED ? readInnerShadow(boxShadow) : null;
  const anyFade = read && (read.fades.top || read.fades.right || read.fades.bottom || read.fades.left);
  const add = (fn: (tg: LookTarget) => LookChange) => () => { setAdding(false); s.run(fn); };
  const offer = (shown: unknown, word: WordKey, fn: (tg: LookTarget) => LookChange) =>
    (shown ? <button type="button" onClick={add(fn)}>{t(word)}</button> : null);
  return (
    <Section id="effects" title={t('inspector.effects')}
      buttons={<button type="button" aria-label={t('inspector.addEffect')} onClick={() => setAdding(!adding)}>+</button>}>
      {adding ? (
        <div className="insp-buttons">
          {offer(list && !shadow && !list.some((f) => f.name === 'drop-shadow'), 'inspector.shadow',
            (tg) => ({ filter: setFilter(tg.read('filter'), 'drop-shadow', '0px 8px 24px #00000073') || null }))}
          {offer(inner && insetShadow === null, 'inspector.innerShadow', () => ({ 'box-shadow': 'inset 0px 4px 12px 0px #00000066' }))}
          {offer(list && !list.some((f) => f.name === 'blur'), 'inspector.layerBlur', (tg) => ({ filter: setFilter(tg.read('filter'), 'blur', 4) || null }))}
          {offer(!bd, 'inspector.backgroundBlur', () => ({ 'backdrop-filter': 'blur(8px)' }))}
          {offer(read && !anyFade, 'inspector.fadeEdges', setFades({ top: false, right: false, bottom: false, left: true }, 15))}
        </div>
      ) : null}
      {shadow ? <ShadowEffect s={s} shadow={shadow} /> : null}
      {insetShadow && insetShadow !== 'hand' ? <InnerShadowEffect s={s} shadow={insetShadow} /> : null}
      {insetShadow === 'hand' ? <p className="muted">{t('inspector.byHand')}</p> : null}
      {list && blur !== 0 && blur !== null ? (
        <LookSlider s={s} label={t('inspector.layerBlur')} name="effect-blur" unit="px" min={0} max={40} fieldMax={1000} neutral={0} value={blur}
          change={(tg, f) => ({ filter: setFilter(tg.read('filter'), 'blur', f(filterValue(readFilters(tg.read('filter')) ?? [], 'blur') ?? 0)) || null })} />
      ) : null}
      {bd ? (
        <LookSlider s={s} label={t('inspector.backgroundBlur')} name="effect-backdrop" unit="px" min={0} max={40} fieldMax={1000} neutral={0} value={Number(bd[1])}
          change={(tg, f) => {
            const v = Math.round(f(Number(/^blur\((\d*\.?\d+)px\)$/.exec(tg.read('backdrop-filter') ?? '')?.[1] ?? 0)) * 10) / 10;
            return { 'backdrop-filter': v > 0 ? `blur(${v}px)` : null };
          }} />
      ) : null}
      {anyFade && read ? <FadeEffect s={s} fades={read.fades} size={read.fadeSize} /> : null}
      {filter !== MIXED && list === null ? <p className="muted">{t('inspector.byHand')}</p> : null}
      {!adding && !shadow && !insetShadow && !(blur && blur !== 0) && !bd && !anyFade ? <p className="muted">{t('inspector.noEffects')}</p> : null}
    </Section>
  );
}

/** The change that fades the chosen edges by `size` %, the target's mask kept after them. */
const setFades = (e: Edges, size: number) => (tg: LookTarget): LookChange => {
  const r = readMaskCss(tg.read('mask-image'), tg.size);
  return r ? maskCss(r.mask, tg.size, edgeFades(e, size), r.stroke) : {};
};

function ShadowEffect({ s, shadow }: { s: S; shadow: Shadow }) {
  const t = useWords();
  const set = (k: keyof Shadow, v: (was: Shadow) => number | string) => (tg: LookTarget): LookChange => {
    const sh = readShadow(readFilters(tg.read('filter')) ?? []);
    return sh ? { filter: setFilter(tg.read('filter'), 'drop-shadow', shadowArgs({ ...sh, [k]: v(sh) })) || null } : {};
  };
  const num = (k: 'x' | 'y' | 'blur', label: string) => (
    <LookNumber s={s} label={label} name={`shadow-${k}`} unit="px" min={k === 'blur' ? 0 : undefined} value={shadow[k]}
      change={(tg, f) => set(k, (was) => f(was[k]))(tg)} />
  );
  return (
    <div className="insp-effect" data-effect="shadow">
      <div className="insp-buttons"><span>{t('inspector.shadow')}</span>
        <button type="button" onClick={() => s.run((tg) => ({ filter: setFilter(tg.read('filter'), 'drop-shadow', 0) || null }))}>{t('inspector.remove')}</button></div>
      <div className="insp-grid">{num('x', 'X')}{num('y', 'Y')}{num('blur', t('inspector.shadowBlur'))}</div>
      <ColourField label={t('inspector.shadowColor')} name="shadow-color" value={shadow.color} onCommit={(c) => s.run(set('color', () => c))} />
    </div>
  );
}

function InnerShadowEffect({ s, shadow }: { s: S; shadow: InnerShadow }) {
  const t = useWords();
  const set = (patch: (was: InnerShadow) => Partial<InnerShadow>) => (tg: LookTarget): LookChange => {
    const cur = readInnerShadow(tg.read('box-shadow'));
    return cur && cur !== 'hand' ? { 'box-shadow': innerShadowCss({ ...cur, ...patch(cur) }) } : {};
  };
  return (
    <div className="insp-effect" data-effect="inner-shadow">
      <div className="insp-buttons"><span>{t('inspector.innerShadow')}</span>
        <button type="button" onClick={() => s.run(() => ({ 'box-shadow': null }))}>{t('inspector.remove')}</button></div>
      <div className="insp-grid">
        {(['x', 'y', 'blur', 'spread'] as const).map((k) => (
          <LookNumber key={k} s={s} label={k === 'x' ? 'X' : k === 'y' ? 'Y' : t(`inspector.inner_${k}`)} name={`inner-${k}`} unit="px"
            min={k === 'blur' ? 0 : undefined} value={shadow[k]} change={(tg, f) => set((was) => ({ [k]: f(was[k]) }))(tg)} />
        ))}
      </div>
      <ColourField label={t('inspector.shadowColor')} name="inner-color" value={shadow.color} onCommit={(c) => s.run(set(() => ({ color: c })))} />
    </div>
  );
}

function FadeEffect({ s, fades, size }: { s: S; fades: Edges; size: number }) {
  const t = useWords();
  return (
    <>
      <div className="insp-buttons">
        {(['top', 'right', 'bottom', 'left'] as (keyof Edges)[]).map((e) => (
          <label key={e} className="insp-check">
            <input type="checkbox" name={`fade-${e}`} checked={fades[e]} onChange={(ev) => s.run(setFades({ ...fades, [e]: ev.target.checked }, size))} />
            {t(`inspector.edge_${e}`)}
          </label>
        ))}
      </div>
      <LookNumber s={s} label={t('inspector.fadeSize')} name="fade-size" unit="%" min={0.5} max={50} value={size}
        change={(tg, f) => {
          const r = readMaskCss(tg.read('mask-image'), tg.size);
          return r ? maskCss(r.mask, tg.size, edgeFades(r.fades, f(r.fadeSize)), r.stroke) : {};
        }} />
    </>
  );
}

const STROKE_ADDED: Stroke = { width: 2, style: 'solid', color: '#ffffff', position: 'inside', fromBorder: false };

function StrokeSection(s: S) {
  const t = useWords();
  const one = s.editor.targets[0];
  const read = s.editor.targets.length > 0 ? readStroke((p) => (s.editor.common(p) === MIXED ? undefined : (s.editor.common(p) as string | undefined))) : null;
  // What a crop, a mask or faded edges cut away hides a stroke drawn past the edge.
  const cut = s.editor.targets.some((tg) => {
    const c = readInset(tg.read('clip-path'));
    return !c || insetText(c.crop) !== null || (tg.read('mask-image') ?? 'none') !== 'none';
  });
  const positions: ['inside' | 'center' | 'outside', string][] = [['inside', t('inspector.inside')], ['center', t('inspector.center')], ['outside', t('inspector.outside')]];
  const set = (patch: Partial<Stroke> | null) => (tg: LookTarget): LookChange => {
    const cur = readStroke(tg.read);
    if (cur === 'hand') return {};
    if (patch === null) return strokeCss(null, cur?.fromBorder);
    return strokeCss({ ...(cur ?? STROKE_ADDED), ...patch, fromBorder: false }, cur?.fromBorder);
  };
  return (
    <Section id="stroke" title={t('inspector.stroke')}
      buttons={read === null
        ? <button type="button" onClick={() => s.run(set({}))}>{t('inspector.addStroke')}</button>
        : read !== 'hand' ? <button type="button" onClick={() => s.run(set(null))}>{t('inspector.remove')}</button> : null}>
      {read === 'hand' ? <p className="muted">{t('inspector.byHand')}</p> : null}
      {read && read !== 'hand' && one ? (
        <>
          <ColourField label={t('inspector.strokeColor')} name="stroke-color" value={read.color} onCommit={(c) => s.run(set({ color: c }))} />
          <Segmented name="stroke-position" label={t('inspector.strokePosition')} value={read.position}
            choices={cut ? positions.filter(([p]) => p === 'inside' || p === read.position) : positions}
            onPick={(v) => s.run(set({ position: v }))} />
          {cut && read.position !== 'inside' ? <p className="muted">{t('inspector.strokeCut')}</p> : null}
          <LookNumber s={s} label={t('inspector.strokeWidth')} name="stroke-width" unit="px" min={0} max={1000} value={read.width}
            change={(tg, f) => { const cur = readStroke(tg.read); return cur && cur !== 'hand' ? set({ width: f(cur.width) })(tg) : {}; }} />
          <Segmented name="stroke-style" label={t('inspector.strokeStyle')} value={read.style}
            choices={[['solid', t('inspector.solid')], ['dashed', t('inspector.dashed')], ['dotted', t('inspector.dotted')]]}
            onPick={(v) => s.run(set({ style: v }))} />
        </>
      ) : null}
    </Section>
  );
}

const CLEAR = /^(transparent|rgba\(0, 0, 0, 0\)|#0000|#00000000|none)$/i;

/** The colour of the words (when `text`), then the background, box or shape fill (when `kind`). */
function FillSection({ kind, text, ...s }: S & { kind?: 'box' | 'background' | 'shape'; text?: 'html' | 'svg' }) {
  const t = useWords();
  const prop = kind === 'shape' ? 'fill' : 'background-color';
  const v = kind ? s.editor.common(prop) : undefined;
  const has = kind !== undefined && v !== undefined && (v === MIXED || !CLEAR.test(v.trim()));
  const svg = text === 'svg';
  return (
    <Section id="fill" title={t('inspector.fill')}
      buttons={has && kind !== 'shape'
        ? <button type="button" onClick={() => s.run(() => ({ [prop]: 'transparent' }))}>{t('inspector.removeFill')}</button>
        : !has && kind === 'box' ? <button type="button" onClick={() => s.run(() => ({ [prop]: '#ffffff' }))}>{t('inspector.addFill')}</button> : null}>
      {text ? (
        <ColourField label={svg ? t('inspector.fill') : t('inspector.color')} name="layer-color" value={commonTextColour(s.editor, svg)}
          onPreview={(c) => s.show(c ? textColourChange(c, svg) : null)} onCommit={(c) => s.run(textColourChange(c, svg))} />
      ) : null}
      {has ? (
        <ColourField label={kind === 'background' ? t('inspector.background') : t('inspector.fill')} name="fill-color" value={v as string | typeof MIXED}
          onPreview={(c) => s.show(c ? () => ({ [prop]: c }) : null)} onCommit={(c) => s.run(() => ({ [prop]: c }))} />
      ) : null}
    </Section>
  );
}

// The Typography section over one text layer or several (a group): font, weight, size, spacing and
// the text options. Every change goes through the look editor, so that each is worked out from what
// each layer held before its preview however often the stage measures it, and a field whose layers
// differ shows "Mixed" and changes each one from its own value.
//
//   <TypographySection page={page} editor={editor} src="shots/a.html" svg={false} onError={setError} />

import { useEffect, useState } from 'react';
import { AlignCenter, AlignJustify, AlignLeft, AlignRight } from 'lucide-react';
import { useWords } from '../../lib/prefs';
import type { ProjectPage } from '../page/page';
import { MIXED } from './fields';
import { COMMON_SIZES, declareProjectFaces, installedFonts, projectFonts, pushRecentFont, weightChoices, type FontOption } from './fonts';
import { FontPicker } from './FontPicker';
import { NumberField } from './NumberField';
import { Section } from './Section';
import type { ChangeFn, LookChange, LookEditor } from './targets';
import { fontChange, sizeChange, textValues } from './typography';
import { LengthField, Segmented, SelectList } from './widgets';

const ALIGN_ICONS = {
  left: <AlignLeft size={14} aria-hidden />, center: <AlignCenter size={14} aria-hidden />,
  right: <AlignRight size={14} aria-hidden />, justify: <AlignJustify size={14} aria-hidden />,
};

const CJK = /[\u3040-\u30ff\u3400-\u9fff\uac00-\ud7af]/;

/** `src` is the page file whose own fonts the picker lists first (none: the project's); `svg` leaves
 *  out what SVG text does not have (line height, alignment, case, decoration); `words` are the
 *  layers' words, whose script orders the computer's families. */
export function TypographySection({ page, editor, src, svg, words, onError }: {
  page: ProjectPage; editor: LookEditor; src: string | undefined; svg: boolean; words: string; onError: (m: string | null) => void;
}) {
  const t = useWords();
  const v = textValues(editor);
  const preview = (fn: ChangeFn | null) => (fn ? editor.preview(fn) : editor.revert());
  const run = (fn: ChangeFn) => { void editor.commit(fn).then(onError); };
  const write = (change: LookChange) => run(() => change);
  const family = v.family === MIXED ? '' : v.family;
  const folder = page.reply?.folder ?? '';
  const [mine, setMine] = useState<FontOption[]>([]);
  const [known, setKnown] = useState<FontOption | null>(null);
  useEffect(() => {
    let live = true;
    void installedFonts().then((l) => { if (live) setKnown(family ? [...mine, ...l].find((f) => f.family.toLowerCase() === family.toLowerCase()) ?? null : null); });
    return () => { live = false; };
  }, [family, mine]);
  useEffect(() => {
    let live = true;
    void projectFonts(page.id, src).then((l) => {
      if (!live) return;
      setMine(l);
      declareProjectFaces(folder, l);
    });
    return () => { live = false; };
  }, [page.id, folder, src]);
  const weights = weightChoices(known);
  const weightKey = v.weight === MIXED || v.italic === MIXED ? '' : `${v.weight}${v.italic ? 'i' : ''}`;
  const listed = weights.some((w) => `${w.weight}${w.italic ? 'i' : ''}` === weightKey);
  const shown = <T,>(x: T | typeof MIXED) => (x === MIXED ? undefined : x);
  return (
    <Section id="typography" title={t('inspector.typography')}>
      <FontPicker family={family} cjkFirst={CJK.test(words)} shown={v.family === MIXED ? t('inspector.mixed') : undefined} project={mine} disabled={!page.stageAsk}
        onPreview={(f) => preview(f ? fontChange(f) : null)}
        onPick={(f) => {
          pushRecentFont(f.family);
          run(fontChange(f));
        }} />
      <div className="insp-grid">
        <NumberField label={t('inspector.size')} name="layer-size" value={v.size} unit="px" spec={{ min: 1, max: 5000 }}
          onPreview={(f) => preview(f ? sizeChange(f) : null)}
          onCommit={(f) => run(sizeChange(f))} />
        <label className="insp-field">
          <span className="insp-label">{t('inspector.weight')}</span>
          <select value={weightKey} aria-label={t('inspector.weight')} name="layer-weight"
            onChange={(e) => {
              const c = weights.find((w) => `${w.weight}${w.italic ? 'i' : ''}` === e.target.value);
              if (c) write({ 'font-weight': String(c.weight), 'font-style': c.italic ? 'italic' : 'normal' });
            }}>
            {listed ? null : <option value={weightKey}>{weightKey === '' ? t('inspector.mixed') : String(v.weight)}</option>}
            {weights.map((w) => <option key={`${w.weight}${w.italic}`} value={`${w.weight}${w.italic ? 'i' : ''}`}>{w.label}</option>)}
          </select>
        </label>
      </div>
      <SelectList label={t('inspector.commonSizes')} name="layer-common-size" value={v.size === MIXED ? MIXED : String(v.size)} other="—"
        choices={COMMON_SIZES.map((n) => [String(n), String(n)] as [string, string])}
        onPreview={(n) => preview(n ? () => ({ 'font-size': `${n}px` }) : null)}
        onPick={(n) => write({ 'font-size': `${n}px` })} />
      <div className="insp-grid">
        {svg ? null : (
          <LengthField label={t('inspector.lineHeight')} name="layer-line-height" css={v.lineHeight} kind="lineHeight"
            placeholder={v.lineHeight === MIXED ? t('inspector.mixed') : t('inspector.auto')}
            onCommit={(c) => write({ 'line-height': c })} />
        )}
        <LengthField label={t('inspector.letterSpacing')} name="layer-letter-spacing" css={v.letterSpacing} kind="letterSpacing"
          placeholder={v.letterSpacing === MIXED ? t('inspector.mixed') : '0'}
          onCommit={(c) => write({ 'letter-spacing': c })} />
      </div>
      {svg ? null : (
        <>
          <Segmented name="align" label={t('inspector.alignment')} value={shown(v.align)}
            choices={[['left', t('inspector.alignLeft')], ['center', t('inspector.alignCenter')], ['right', t('inspector.alignRight')], ['justify', t('inspector.justify')]]}
            icons={ALIGN_ICONS} onPick={(a) => write({ 'text-align': a })} />
          <Segmented name="case" label={t('inspector.case')} value={shown(v.transform)}
            choices={[['none', t('inspector.asTyped')], ['uppercase', t('inspector.uppercase')], ['lowercase', t('inspector.lowercase')], ['capitalize', t('inspector.titleCase')]]}
            onPick={(c) => write({ 'text-transform': c === 'none' ? null : c })} />
          <Segmented name="decoration" label={t('inspector.decoration')} value={shown(v.decoration)}
            choices={[['none', t('inspector.none')], ['underline', t('inspector.underline')], ['line-through', t('inspector.strikethrough')]]}
            onPick={(d) => write({ 'text-decoration-line': d === 'none' ? null : d })} />
        </>
      )}
    </Section>
  );
}

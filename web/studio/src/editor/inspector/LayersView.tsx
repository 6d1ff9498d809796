// The inspector's view of a layer group (several layers selected on the stage): how many and of
// which kinds, the group rectangle's X, Y, W and H (moving or scaling every member through the
// stage), Typography and the colour of the words when every member is a text, and the look sections
// over every member, whose commit patches each member's override style in one edit.
//
//   <LayersView page={page} layers={page.layers} stage={stage} />

import { useRef, useState } from 'react';
import { useWords } from '../../lib/prefs';
import type { ProjectPage } from '../page/page';
import type { StageLayer } from '../page/contracts';
import { stepLabel } from '../timeline/actions';
import type { Size } from '../stage/geometry';
import { groupRect } from '../stage/group';
import { clipById } from './clipEdits';
import { shortError } from './errors';
import { LookSections } from './LookSections';
import { NumberField } from './NumberField';
import { Banner } from './Banner';
import { Section } from './Section';
import type { LookMemory } from './targets';
import { groupLookEditor } from './groupLook';
import { TypographySection } from './Typography';
import { sentKey } from '../../lib/words';

type Rect = { x: number; y: number; w: number; h: number };
type Member = StageLayer & { rect?: Rect; frame?: { w: number; h: number } };

export function LayersView({ page, layers, stage }: { page: ProjectPage; layers: Member[]; stage: Size }) {
  const t = useWords();
  const [error, setError] = useState<string | null>(null);
  const clips = [...new Set(layers.map((l) => l.clip))];
  const kinds = [...new Set(layers.map((l) => t(sentKey(`inspector.layerKind.${l.kind}`))))].join(' · ');
  const locked = layers.some((l) => l.locked);
  // What the members held before a preview outlives the renders that a preview causes.
  const memory = useRef<LookMemory>(new Map()).current;
  const editor = groupLookEditor(layers, {
    film: page.film, memory, ask: page.stageAsk,
    edit: async (ops) => {
      const msg = await page.edit(ops, stepLabel('history.stepEdit', clips), t('inspector.didntTake'));
      setError(msg ? shortError(msg, t('inspector.didntTake')) : null);
      return msg;
    },
  });
  const every = (kinds: string[]) => layers.every((l) => kinds.includes(l.kind));
  // Typography and the colour of the words only when every member is a text of the page's own (not
  // the words of an SVG drawing, which are painted otherwise).
  const texts = layers.every((l) => l.kind === 'text' && !l.svg);
  const srcs = [...new Set(layers.map((l) => clipById(page.film, l.clip)?.src).filter((s): s is string => typeof s === 'string'))];
  const shown = (m: string | null) => setError(m ? shortError(m, t('inspector.didntTake')) : null);
  const rects = layers.flatMap((l) => (l.rect ? [{ rect: l.rect }] : []));
  const g = page.geometry?.kind === 'group' ? page.geometry : null;
  const box = g ?? (rects.length ? groupRect(rects) : null);
  const place = async (to: { x?: number; y?: number; w?: number; h?: number }) => {
    const msg = (await page.stageControl?.placeLayers(to)) ?? null;
    setError(msg ? shortError(msg, t('inspector.didntTake')) : null);
  };
  const field = (k: 'x' | 'y' | 'w' | 'h', label: string, ref: number) => (
    <NumberField label={label} name={`layers-${k}`} value={Math.round(box![k] * 10) / 10} unit="px" spec={{ unit: 'px', ref, ...(k === 'w' || k === 'h' ? { min: 1 } : {}) }}
      onCommit={(f) => { const v = f(box![k]); if (v !== box![k]) void place({ [k]: v }); }} />
  );
  return (
    <div className="insp-view" data-view="layers">
      <header className="insp-head">
        <strong>{t('inspector.layersSelected').replace('{n}', String(layers.length))}</strong>
        <span className="muted">{kinds}</span>
      </header>
      <Banner text={error} onDismiss={() => setError(null)} />
      <fieldset disabled={locked} className="insp-fields">
        {box ? (
          <Section id="position" title={t('inspector.position')}>
            <div className="insp-grid">
              {field('x', 'X', stage.w)}
              {field('y', 'Y', stage.h)}
              {field('w', 'W', stage.w)}
              {field('h', 'H', stage.h)}
            </div>
            <p className="insp-note">{t('inspector.layersHint')}</p>
          </Section>
        ) : null}
        {texts ? <TypographySection page={page} editor={editor} src={srcs.length === 1 ? srcs[0] : undefined} svg={false}
          words={layers.map((l) => (l.text as { value?: string } | undefined)?.value ?? '').join(' ')} onError={shown} /> : null}
        <LookSections editor={editor} onError={shown} offer={{
          mask: false, corners: every(['box', 'image']), stroke: !layers.some((l) => l.kind === 'shape'), innerShadow: every(['box']),
          textFill: texts ? 'html' : undefined,
        }} />
      </fieldset>
    </div>
  );
}

// The inspector's view of a layer group (several layers selected on the stage): how many and of
// which kinds, the group rectangle's X, Y, W and H (moving or scaling every member through the
// stage), and the look sections over every member, whose commit patches each member's override
// style in one edit.
//
//   <LayersView page={page} layers={page.layers} stage={stage} />

import { useRef, useState } from 'react';
import { useWords } from '../../lib/prefs';
import type { ProjectPage, StageLayer } from '../shell/page';
import { stepLabel } from '../timeline/actions';
import type { Size } from '../stage/geometry';
import { groupRect } from '../stage/group';
import { overridesEdit } from '../stage/groupMenu';
import { clipById } from './clipEdits';
import { shortError } from './errors';
import { camelOf, layerLookPatch } from './look';
import { LookSections } from './LookSections';
import { NumberField } from './NumberField';
import { Banner } from './Banner';
import { Section } from './Section';
import { LookEditor, type ChangeFn, type LookChange, type LookMemory, type LookTarget } from './targets';

type Rect = { x: number; y: number; w: number; h: number };
type Member = StageLayer & { rect?: Rect; frame?: { w: number; h: number } };
type Written = { layer: Member; patch: { style: Record<string, string | null> } };

const isObject = (v: unknown): v is Record<string, any> => typeof v === 'object' && v !== null && !Array.isArray(v);

/** A look editor whose targets' writes are gathered and sent as one edit once every target had its say. */
class GroupLookEditor extends LookEditor {
  constructor(targets: LookTarget[], memory: LookMemory, private batch: Written[], private send: (w: Written[]) => Promise<string | null>) {
    super(targets, memory);
  }
  override async commit(fn: ChangeFn): Promise<string | null> {
    this.batch.length = 0;
    await super.commit(fn);
    const written = this.batch.splice(0);
    return written.length ? this.send(written) : null;
  }
}

export function LayersView({ page, layers, stage }: { page: ProjectPage; layers: Member[]; stage: Size }) {
  const t = useWords();
  const [error, setError] = useState<string | null>(null);
  const clips = [...new Set(layers.map((l) => l.clip))];
  const kinds = [...new Set(layers.map((l) => t(`inspector.layerKind.${l.kind}`)))].join(' · ');
  const locked = layers.some((l) => l.locked);
  const target = (l: Member) => ({ clip: l.clip, at: l.at, ...(l.n !== undefined ? { n: l.n } : {}) });
  const overrideStyle = (l: Member): Record<string, string> => {
    const list = clipById(page.film, l.clip)?.overrides;
    const e = Array.isArray(list) ? list.find((o: any) => o?.at === l.at && (o.n ?? undefined) === l.n) : null;
    return isObject(e?.style) ? e.style : {};
  };
  const patchOf = (l: Member, change: LookChange) => layerLookPatch(change, overrideStyle(l), (prop) => l.style?.[camelOf(prop)]);
  const send = async (written: Written[]): Promise<string | null> => {
    const op = overridesEdit(page.film, written);
    if (!op) return null;
    const msg = await page.edit([op], stepLabel('history.stepEdit', clips));
    setError(msg ? shortError(msg) : null);
    if (msg) for (const w of written) void page.stageAsk?.('tweak', { ...target(w.layer), patch: null });
    return msg;
  };
  const batch: Written[] = [];
  const targets: LookTarget[] = layers.map((l) => ({
    id: `${l.clip} ${l.at} ${l.n ?? ''}`,
    read: (prop) => l.style?.[camelOf(prop)],
    size: l.frame && l.frame.w > 0 && l.frame.h > 0 ? { w: l.frame.w, h: l.frame.h } : null,
    preview: (change) => { void page.stageAsk?.('tweak', { ...target(l), patch: change ? { style: patchOf(l, change) } : null }); },
    write: async (change) => {
      batch.push({ layer: l, patch: { style: patchOf(l, change) } });
      return null;
    },
  }));
  // What the members held before a preview outlives the renders that a preview causes.
  const memory = useRef<LookMemory>(new Map()).current;
  const editor = new GroupLookEditor(targets, memory, batch, send);
  const every = (kinds: string[]) => layers.every((l) => kinds.includes(l.kind));

  const rects = layers.flatMap((l) => (l.rect ? [{ rect: l.rect }] : []));
  const g = page.geometry?.kind === 'group' ? page.geometry : null;
  const box = g ?? (rects.length ? groupRect(rects) : null);
  const place = async (to: { x?: number; y?: number; w?: number; h?: number }) => {
    const msg = (await page.stageControl?.placeLayers(to)) ?? null;
    setError(msg ? shortError(msg) : null);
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
        <LookSections editor={editor} onError={(m) => setError(m ? shortError(m) : null)} offer={{
          mask: false, corners: every(['box', 'image']), stroke: !layers.some((l) => l.kind === 'shape'), innerShadow: every(['box']),
        }} />
      </fieldset>
    </div>
  );
}

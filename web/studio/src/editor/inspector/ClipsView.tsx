// The inspector's view of several clips: how many and of which kinds, their union box moved by X and
// Y, their volume (mixed while it differs, a relative text moving each by its own level) and the look
// sections when every one is a page or a video. Each commit is one edit of every clip that changed.
//
//   <ClipsView page={page} picked={[{ block, lane }, …]} stage={stage} />

import { useState } from 'react';
import { useWords } from '../../lib/prefs';
import type { ProjectPage } from '../shell/page';
import { stepLabel } from '../timeline/actions';
import type { TimelineBlock, TimelineLane } from '../timeline/lanes';
import { clipInfo } from '../stage/Stage';
import { boundsOf, boxValue, frameOf, transformOf, type Size } from '../stage/geometry';
import { clipEdit } from './clipEdits';
import { clipTarget } from './ClipView';
import { shortError } from './errors';
import { DB_MAX, DB_MIN, commonValue, dbOfVolume, soundEdit } from './fields';
import { LookSections } from './LookSections';
import { NumberField } from './NumberField';
import { Banner } from './Banner';
import { Section } from './Section';
import { LookEditor, type LookTarget } from './targets';

type Picked = { block: TimelineBlock; lane: TimelineLane | undefined };

export function ClipsView({ page, picked, stage }: { page: ProjectPage; picked: Picked[]; stage: Size }) {
  const t = useWords();
  const [error, setError] = useState<string | null>(null);
  const ids = picked.map((p) => p.block.clipId!).filter(Boolean);
  const locked = picked.some((p) => p.lane?.locked);
  const write = async (edits: ReturnType<typeof clipEdit>[], label = 'history.stepEdit') => {
    if (edits.length === 0) return;
    const msg = await page.edit([{ op: 'props', edits }], stepLabel(label, ids));
    setError(msg ? shortError(msg) : null);
  };
  const kinds = [...new Set(picked.map((p) => t(`inspector.kind.${p.block.kind}`)))].join(' · ');
  const placed = ids.map((id) => clipInfo(page.film, id, page.info.spans, stage)).filter((c) => c && (c.kind === 'page' || c.kind === 'video'));
  const sounding = picked.every((p) => ['voice', 'music', 'sfx'].includes(p.block.kind) || p.block.ownAudio);
  const targets = placed.length === ids.length
    ? placed.map((c) => {
      const tr = transformOf(c!.kind, c!.own, stage, c!.clip.box);
      return clipTarget(page, c!.id, { w: c!.own.w * tr.scaleX, h: c!.own.h * tr.scaleY });
    }).filter((x): x is LookTarget => x !== null)
    : [];
  return (
    <div className="insp-view" data-view="clips">
      <header className="insp-head">
        <strong>{t('inspector.clipsSelected').replace('{n}', String(picked.length))}</strong>
        <span className="muted">{kinds}</span>
      </header>
      <Banner text={error} onDismiss={() => setError(null)} />
      {locked ? <p className="insp-note">{t('inspector.lockedTrack')}</p> : null}
      <fieldset disabled={locked} className="insp-fields">
        {placed.length > 0 ? <UnionPlace placed={placed as NonNullable<(typeof placed)[number]>[]} stage={stage} write={write} /> : null}
        {sounding ? <Volumes picked={picked} write={write} /> : null}
        {targets.length === ids.length && targets.length > 0
          ? <LookSections editor={new LookEditor(targets)} offer={{ mask: false }} onError={(m) => setError(m ? shortError(m) : null)} /> : null}
      </fieldset>
    </div>
  );
}

type Write = (edits: ReturnType<typeof clipEdit>[], label?: string) => Promise<void>;

function UnionPlace({ placed, stage, write }: { placed: NonNullable<ReturnType<typeof clipInfo>>[]; stage: Size; write: Write }) {
  const t = useWords();
  const items = placed.map((c) => ({ c, tr: transformOf(c.kind, c.own, stage, c.clip.box) }));
  const rects = items.map(({ c, tr }) => boundsOf(frameOf(tr, c.own)));
  const x0 = Math.min(...rects.map((r) => r.x));
  const y0 = Math.min(...rects.map((r) => r.y));
  const move = (dx: number, dy: number) => {
    const edits = items.map(({ c, tr }) => ({ c, was: boxValue(tr, c.own), now: boxValue({ ...tr, x: tr.x + dx, y: tr.y + dy }, c.own) }))
      .filter((e) => JSON.stringify(e.was) !== JSON.stringify(e.now))
      .map((e) => clipEdit(e.c.id, 'box', e.now));
    void write(edits, 'history.stepMove');
  };
  const r3 = (v: number) => Math.round(v * 1000) / 1000;
  return (
    <Section id="position" title={t('inspector.position')}>
      <div className="insp-grid">
        <NumberField label="X" name="clips-x" value={r3(x0)} unit="px" spec={{ ref: stage.w }} onCommit={(f) => move(f(x0) - x0, 0)} />
        <NumberField label="Y" name="clips-y" value={r3(y0)} unit="px" spec={{ ref: stage.h }} onCommit={(f) => move(0, f(y0) - y0)} />
      </div>
    </Section>
  );
}

function Volumes({ picked, write }: { picked: Picked[]; write: Write }) {
  const t = useWords();
  const levels = picked.map((p) => dbOfVolume(p.block.volume ?? 1));
  const common = commonValue(levels);
  return (
    <Section id="sound" title={t('inspector.sound')}>
      <NumberField label={t('inspector.volume')} name="clips-volume" value={common} unit="dB" spec={{ unit: 'dB', min: DB_MIN, max: DB_MAX }}
        onCommit={(f) => {
          const edits = picked.flatMap((p, i) => {
            const b = p.block;
            const e = soundEdit(f(levels[i]), { inFilm: Boolean(b.loc), volume: b.volume, gainDb: b.gainDb });
            return e && b.clipId ? [clipEdit(b.clipId, e.prop, e.value)] : [];
          });
          void write(edits);
        }} />
    </Section>
  );
}

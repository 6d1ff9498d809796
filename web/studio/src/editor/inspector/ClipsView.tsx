// The inspector's view of several clips: how many and of which kinds, their union box aligned,
// distributed, moved, scaled and turned, their fades, their volume (mixed while it differs, a
// relative text moving each by its own level) and the look sections when every one is a page or a
// video. Each commit is one edit of every clip that changed.
//
//   <ClipsView page={page} picked={[{ block, lane }, …]} stage={stage} />

import { useRef, useState } from 'react';
import { useWords } from '../../lib/prefs';
import type { ProjectPage } from '../page/page';
import { propStepLabel } from '../page/steps';
import type { TimelineBlock, TimelineLane } from '../timeline/lanes';
import { clipInfo } from '../stage/model';
import { boundsOf, boxValue, frameOf, transformOf, type Size, type Transform } from '../stage/geometry';
import { alignShift, clipById, clipEdit, distributeShifts, fadePair, scaledAbout, turnOf, unionBox } from './clipEdits';
import { clipFade } from '@film-doc';
import { AlignButtons } from './ClipView';
import { clipTarget, placesOnStage } from './clipTarget';
import { shortError } from './errors';
import { DB_MAX, DB_MIN, commonValue, dbOfVolume, soundEdit } from './fields';
import { LookSections } from './LookSections';
import { NumberField } from './NumberField';
import { Banner } from './Banner';
import { Section } from './Section';
import { SliderField } from './widgets';
import { LookEditor, type LookMemory, type LookTarget } from './targets';

type Picked = { block: TimelineBlock; lane: TimelineLane | undefined };

export function ClipsView({ page, picked, stage }: { page: ProjectPage; picked: Picked[]; stage: Size }) {
  const t = useWords();
  const [error, setError] = useState<string | null>(null);
  const lookMemory = useRef<LookMemory>(new Map()).current;
  const ids = picked.map((p) => p.block.clipId!).filter(Boolean);
  const locked = picked.some((p) => p.lane?.locked);
  const write = async (edits: ReturnType<typeof clipEdit>[]) => {
    if (edits.length === 0) return;
    const msg = await page.edit([{ op: 'props', edits }], propStepLabel(edits, picked.flatMap((p) => (p.lane ? [p.lane] : []))), t('inspector.didntTake'));
    setError(msg ? shortError(msg, t('inspector.didntTake')) : null);
  };
  const kinds = [...new Set(picked.map((p) => t(`inspector.kind.${p.block.kind}`)))].join(' · ');
  const placed = ids.map((id) => clipInfo(page.film, id, page.info.spans, stage)).filter((c) => c && placesOnStage(c.kind));
  const sounding = picked.every((p) => ['voice', 'music', 'sfx'].includes(p.block.kind) || p.block.ownAudio);
  const targets = placed.length === ids.length
    ? placed.map((c) => {
      const tr = transformOf(c!.kind, c!.own, stage, c!.clip.box);
      return clipTarget(page, c!.id, { w: c!.own.w * tr.scaleX, h: c!.own.h * tr.scaleY }, t('inspector.didntTake'));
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
        {picked.every((p) => p.block.loc) ? <GroupFades page={page} picked={picked} write={write} /> : null}
        {sounding ? <Volumes picked={picked} write={write} /> : null}
        {targets.length === ids.length && targets.length > 0
          ? <LookSections editor={new LookEditor(targets, lookMemory)} offer={{ mask: false }} onError={(m) => setError(m ? shortError(m, t('inspector.didntTake')) : null)} /> : null}
      </fieldset>
    </div>
  );
}

type Write = (edits: ReturnType<typeof clipEdit>[]) => Promise<void>;

function UnionPlace({ placed, stage, write }: { placed: NonNullable<ReturnType<typeof clipInfo>>[]; stage: Size; write: Write }) {
  const t = useWords();
  const items = placed.map((c) => ({ c, tr: transformOf(c.kind, c.own, stage, c.clip.box) }));
  const rects = items.map(({ c, tr }) => boundsOf(frameOf(tr, c.own)));
  const u = unionBox(rects);
  /** Writes the clips whose box changed, each given its new transform. */
  const place = (next: (tr: Transform, i: number) => Transform) => {
    const edits = items.map(({ c, tr }, i) => ({ c, was: boxValue(tr, c.own), now: boxValue(next(tr, i), c.own) }))
      .filter((e) => JSON.stringify(e.was) !== JSON.stringify(e.now))
      .map((e) => clipEdit(e.c.id, 'box', e.now));
    void write(edits);
  };
  const shifted = (shifts: { dx: number; dy: number }[]) => place((tr, i) => ({ ...tr, x: tr.x + shifts[i].dx, y: tr.y + shifts[i].dy }));
  const turns = commonValue(items.map(({ tr }) => tr.rotate));
  const r3 = (v: number) => Math.round(v * 1000) / 1000;
  const scaleTo = (v: number, side: 'w' | 'h') => {
    const k = v / u[side];
    if (k > 0 && Number.isFinite(k) && k !== 1) place((tr) => scaledAbout(tr, k, u));
  };
  return (
    <Section id="position" title={t('inspector.position')}>
      <AlignButtons onAlign={(a) => shifted(rects.map((r) => alignShift(r, u, a)))} />
      {items.length >= 3 ? (
        <div className="insp-seg" role="group" aria-label={t('inspector.distribute')}>
          <button type="button" name="distribute-x" onClick={() => shifted(distributeShifts(rects, 'x'))}>{t('inspector.distributeX')}</button>
          <button type="button" name="distribute-y" onClick={() => shifted(distributeShifts(rects, 'y'))}>{t('inspector.distributeY')}</button>
        </div>
      ) : null}
      <div className="insp-grid">
        <NumberField label="X" name="clips-x" value={r3(u.x)} unit="px" spec={{ ref: stage.w }} onCommit={(f) => shifted(rects.map(() => ({ dx: f(u.x) - u.x, dy: 0 })))} />
        <NumberField label="Y" name="clips-y" value={r3(u.y)} unit="px" spec={{ ref: stage.h }} onCommit={(f) => shifted(rects.map(() => ({ dx: 0, dy: f(u.y) - u.y })))} />
        <NumberField label="W" name="clips-w" value={r3(u.w)} unit="px" spec={{ ref: stage.w, min: 1 }} onCommit={(f) => scaleTo(f(u.w), 'w')} />
        <NumberField label="H" name="clips-h" value={r3(u.h)} unit="px" spec={{ ref: stage.h, min: 1 }} onCommit={(f) => scaleTo(f(u.h), 'h')} />
        <NumberField label={t('inspector.rotate')} name="clips-rotate" value={turns} unit="°" spec={{ unit: '°' }}
          onCommit={(f) => place((tr) => ({ ...tr, rotate: turnOf(f(tr.rotate)) }))} />
      </div>
    </Section>
  );
}

/** Fade in and out of every film clip: mixed while they differ, each side held in its own clip. */
function GroupFades({ page, picked, write }: { page: ProjectPage; picked: Picked[]; write: Write }) {
  const t = useWords();
  const fps = page.fps || 30;
  const rows = picked.map(({ block }) => ({ block, old: (clipFade(clipById(page.film, block.clipId!)) ?? [0, 0]) as [number, number], length: (block.endMs - block.startMs) / 1000 }));
  const side = (k: 0 | 1, label: string) => (
    <NumberField label={label} name={k === 0 ? 'clips-fade-in' : 'clips-fade-out'} value={commonValue(rows.map((r) => r.old[k]))} unit="s" step={1 / fps}
      spec={{ time: { fps }, min: 0, unit: 's' }}
      onCommit={(f) => {
        const edits = rows.flatMap(({ block, old, length }) => {
          const pair = fadePair(k, f(old[k]), old, length);
          return pair[0] === old[0] && pair[1] === old[1] ? [] : [clipEdit(block.clipId!, 'fade', pair[0] > 0 || pair[1] > 0 ? pair : undefined)];
        });
        void write(edits);
      }} />
  );
  return (
    <Section id="fades" title={t('inspector.fades')}>
      <div className="insp-grid">{side(0, t('inspector.fadeIn'))}{side(1, t('inspector.fadeOut'))}</div>
    </Section>
  );
}

function Volumes({ picked, write }: { picked: Picked[]; write: Write }) {
  const t = useWords();
  const levels = picked.map((p) => dbOfVolume(p.block.volume ?? 1));
  const common = commonValue(levels);
  return (
    <Section id="sound" title={t('inspector.sound')}>
      <SliderField label={t('inspector.volume')} name="clips-volume" value={common} unit="dB" min={DB_MIN} max={DB_MAX} neutral={0} step={0.1}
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

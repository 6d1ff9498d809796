// The inspector's view with nothing selected: the film's title, size and length, its stage shape
// (the shorter side kept; "Original" takes the footage's shape) and size (tried in the preview while
// a side is scrubbed, written as one `stage` edit through the edit store), its frame rate and what
// it holds.
//
//   <FilmView page={page} lanes={lanes} stage={stage} />

import { useState } from 'react';
import { useWords } from '../../lib/prefs';
import { RATES } from '../../lib/rates';
import type { ProjectPage } from '../page/page';
import type { TimelineLane } from '../timeline/lanes';
import { timecode } from '../timeline/scale';
import type { Size } from '../stage/geometry';
import { SHAPES, TALL_SHAPES, WIDE_SHAPES, heldStage, shapeOf } from './filmStage';
import { NumberField } from './NumberField';
import { canvasOps, sizeOfShape } from '../page/canvas';
import { applyOpsLocally } from '../filmops';
import { Section } from './Section';

/** A stage's sides as a ratio of whole numbers. */
function ratioText(s: Size): string {
  const gcd = (a: number, b: number): number => (b === 0 ? a : gcd(b, a % b));
  const g = gcd(s.w, s.h) || 1;
  return `${s.w / g}:${s.h / g}`;
}

// The choice of the footage's own shape, where the film has footage of a known size.
const ORIGINAL = 'original';
const sameShape = (a: Size, b: Size) => Math.abs((a.w / a.h) / (b.w / b.h) - 1) <= 0.005;
// A shape's size held as a typed stage is: even sides, neither over four times the other.
const heldShape = (s: Size) => heldStage(s.w, s.h, 'h');

export function FilmView({ page, lanes, stage }: { page: ProjectPage; lanes: TimelineLane[]; stage: Size }) {
  const t = useWords();
  const fps = page.fps || 30;
  const blocks = lanes.flatMap((l) => l.blocks);
  const endMs = Math.max(0, ...blocks.map((b) => b.endMs));
  // After a new shape the person may hand the agent the request to lay the film out again.
  const [reshaped, setReshaped] = useState(false);
  const [copied, setCopied] = useState(false);
  // The clips keep their places relative to the stage; the film's own size sends nothing.
  const opsFor = (s: Size) => canvasOps(page.film, stage, s, {
    own: (c) => {
      const span = (page.info.spans ?? []).find((x) => x?.id === c.id && (x.w ?? 0) > 0 && (x.h ?? 0) > 0);
      const fact = page.facts.get(String(c.src ?? ''));
      // Found only with both sides positive.
      return span ? { w: span.w!, h: span.h! } : fact?.w && fact?.h ? { w: fact.w, h: fact.h } : null;
    },
    reflows: (c) => page.facts.get(String(c.src ?? ''))?.reflows === true,
  });
  const setStage = async (s: Size) => {
    const ops = opsFor(s);
    page.tryFilm(null);
    if (!ops.length) return;
    const msg = await page.edit(ops, 'history.stepEdit');
    if (!msg) { setReshaped(true); setCopied(false); }
  };
  // A size being tried (a side scrubbed) shows in the preview without being saved.
  const tryStage = (s: Size | null) => {
    const ops = s ? opsFor(s) : [];
    page.tryFilm(ops.length > 0 && page.film ? applyOpsLocally(page.film, ops) : null);
  };
  const footage = page.footage;
  const original = footage?.w && footage?.h ? { w: footage.w, h: footage.h } : null;
  const shape = shapeOf(stage) ?? (original && sameShape(stage, original) ? ORIGINAL : 'custom');
  const shapeSize = (name: string) => {
    if (name === ORIGINAL) return original ? heldShape(sizeOfShape(original.w / original.h, stage)) : null;
    const r = SHAPES.find(([n]) => n === name);
    return r ? heldShape(sizeOfShape(r[1], stage)) : null;
  };
  const request = t('inspector.layoutRequest').replace('{ratio}', shape === 'custom' || shape === ORIGINAL ? ratioText(stage) : shape).replace('{size}', `${stage.w} × ${stage.h}`);
  const rateTaken = !(typeof page.settings?.fps === 'number' && page.settings.fps > 0) && footage !== null;
  return (
    <div className="insp-view" data-view="film">
      <header className="insp-head">
        <strong>{page.name || t('inspector.film')}</strong>
        <span className="muted">{stage.w} × {stage.h} · {timecode(endMs, fps)}</span>
      </header>
      <Section id="stage" title={t('inspector.stage')}>
        <label className="insp-field">
          <span className="insp-label">{t('inspector.stageShape')}</span>
          <select name="stage-shape" value={shape} onChange={(e) => {
            const s = shapeSize(e.target.value);
            if (s) void setStage(s);
          }}>
            {original ? <option value={ORIGINAL}>{t('inspector.original')}</option> : null}
            {shape === 'custom' ? <option value="custom">{t('inspector.custom')}</option> : null}
            <optgroup label={t('inspector.wide')}>{WIDE_SHAPES.map(([n]) => <option key={n} value={n}>{n}</option>)}</optgroup>
            <optgroup label={t('inspector.tall')}>{TALL_SHAPES.map(([n]) => <option key={n} value={n}>{n}</option>)}</optgroup>
          </select>
        </label>
        <div className="insp-grid">
          <NumberField label={t('inspector.width')} name="stage-w" value={stage.w} unit="px" step={8} spec={{ min: 16, max: 8192 }}
            onPreview={(f) => tryStage(f ? heldStage(f(stage.w), stage.h, 'h') : null)}
            onCommit={(f) => void setStage(heldStage(f(stage.w), stage.h, 'h'))} />
          <NumberField label={t('inspector.height')} name="stage-h" value={stage.h} unit="px" step={8} spec={{ min: 16, max: 8192 }}
            onPreview={(f) => tryStage(f ? heldStage(stage.w, f(stage.h), 'w') : null)}
            onCommit={(f) => void setStage(heldStage(stage.w, f(stage.h), 'w'))} />
        </div>
        {reshaped ? (
          <details className="insp-ask" data-ask="">
            <summary>{t('inspector.askLayout')}</summary>
            <p>{request}</p>
            <button type="button" name="copy-request" onClick={() => {
              void navigator.clipboard?.writeText(request).then(() => setCopied(true), () => setCopied(false));
            }}>{copied ? t('inspector.copiedRequest') : t('inspector.copyRequest')}</button>
          </details>
        ) : null}
      </Section>
      <Section id="rate" title={t('inspector.frameRate')}>
        <label className="insp-field">
          <span className="insp-label">fps</span>
          <select name="film-fps" value={String(RATES.find((r) => Math.abs(r - fps) < 0.01) ?? '')}
            onChange={(e) => void page.patchSettings({ fps: Number(e.target.value) })}>
            {RATES.some((r) => Math.abs(r - fps) < 0.01) ? null : <option value="">{fps}</option>}
            {RATES.map((r) => <option key={r} value={r}>{r}</option>)}
          </select>
        </label>
        <p className="muted" data-rate-note data-note={rateTaken ? 'footage' : 'rate'}>{t(rateTaken ? 'inspector.rateFromFootage' : 'inspector.rateNote')}</p>
      </Section>
      <Section id="contents" title={t('inspector.contents')}>
        <dl className="facts">
          <dt>{t('inspector.duration')}</dt><dd>{timecode(endMs, fps)}</dd>
          <dt>{t('inspector.tracks')}</dt><dd>{Array.isArray(page.film?.tracks) ? page.film!.tracks.length : 0}</dd>
          <dt>{t('inspector.clips')}</dt><dd>{blocks.filter((b) => b.clipId).length}</dd>
        </dl>
      </Section>
      <p className="muted">{t('inspector.filmHint')}</p>
    </div>
  );
}

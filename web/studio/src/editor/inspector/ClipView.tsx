// The inspector's view of one clip: its header, the refusal of its last edit, its position and size
// on the stage, its timing and speed, and its sound. Each commit is one `props` edit through the
// page's edit store, so film.html follows and undo takes it back.
//
//   <ClipView page={page} block={block} lane={lane} lanes={lanes} stage={stage} />

import { useEffect, useRef, useState, type PointerEvent as ReactPointerEvent } from 'react';
import { AppWindow, AudioLines, Film, Image, TriangleAlert } from 'lucide-react';
import { useWords } from '../../lib/prefs';
import { ContextMenu, type MenuAt, type MenuItem } from '../../lib/ui/ContextMenu';
import type { ProjectPage } from '../page/page';
import { stepLabel } from '../timeline/actions';
import { propStepLabel } from '../page/steps';
import type { TimelineBlock, TimelineLane } from '../timeline/lanes';
import { timelinePrefs } from '../timeline/prefs';
import { timecode } from '../timeline/scale';
import { canChangeSpeed } from '../timeline/speed';
import { clipInfo } from '../stage/model';
import { boundsOf, boxValue, frameOf, transformOf, type Size } from '../stage/geometry';
import { alignShift, changeWords, classText, clipById, type Align, clipEdit, durationEnd, fadePair, inPointEdits, inPointMost, longestSeconds, placeEdit, sourceDrag, type PlaceField, type SourceGrip } from './clipEdits';
import { linksOf, toEditTracks } from '../timeline/lanes';
import { trimEdges } from '../timeline/gestures';
import { clipFade } from '@film-doc';
import { DB_MAX, DB_MIN, dbOfVolume, heldSpeed, lengthText, sliderOfSpeed, soundEdit, speedFloorOf, speedOfSlider } from './fields';
import { LookSections } from './LookSections';
import { Properties } from './Properties';
import { NumberField } from './NumberField';
import { maskOnPicture } from '../stage/maskEdit';
import { LookEditor, type LookMemory, customCss, withCustomCss } from './targets';
import { Banner } from './Banner';
import { clipTarget, placesOnStage } from './clipTarget';
import { Segmented, SliderField, useSliderCommit } from './widgets';
import { LOCAL, readLocal, writeLocal } from '../../lib/storage';
import { Section } from './Section';
import { timingPlan, type TimingChange } from './timingPlan';
import { shortError } from './errors';
import type { FilmOverride } from '../filmops';

type Props = {
  page: ProjectPage; block: TimelineBlock; lane: TimelineLane | undefined; lanes: TimelineLane[]; stage: Size;
  replaceItems?: (clipId: string) => MenuItem[];
};

const SOUND_KINDS = ['voice', 'music', 'sfx'];

export function ClipView({ page, block, lane, lanes, stage, replaceItems }: Props) {
  const t = useWords();
  const [error, setError] = useState<string | null>(null);
  const id = block.clipId;
  const locked = Boolean(lane?.locked);
  const fps = page.fps || 30;
  // A property edit is named by what it changes; the timing fallbacks bring their own label.
  const write = async (edits: ReturnType<typeof clipEdit>[], label?: string) => {
    if (!id || edits.length === 0) return;
    const msg = await page.edit([{ op: 'props', edits }], label ? stepLabel(label, [id]) : propStepLabel(edits, lanes), t('inspector.didntTake'));
    setError(msg ? shortError(msg, t('inspector.didntTake')) : null);
  };
  // Start, speed and length go through the timeline's own gestures, as a drag of the block would.
  const timed: Timed = async (change, label, plain) => {
    if (!id) return;
    const prefs = timelinePrefs();
    const links = linksOf(page.film);
    const plan = timingPlan(toEditTracks(lanes, links), links, block, change, { magnet: prefs.magnet, linkage: prefs.linkage, fps });
    if (plan === null) return write(plain, label);
    if (plan.ops.length === 0) return;
    const msg = await page.edit(plan.ops, stepLabel(label, [id]), t('inspector.didntTake'));
    setError(msg ? shortError(msg, t('inspector.didntTake')) : null);
  };
  const tc = (ms: number) => timecode(ms, fps);
  return (
    <div className="insp-view" data-view="clip" data-clip={id ?? ''}>
      <ClipHead block={block} badge={lane?.badge} times={`${tc(block.startMs)} – ${tc(block.endMs)}`}
        replace={id && block.loc && !locked && replaceItems ? () => replaceItems(id) : null} />
      <Banner text={error} onDismiss={() => setError(null)} />
      {!id ? <p className="muted">{t('inspector.cantEdit')}</p> : null}
      {locked ? <p className="insp-note">{t('inspector.lockedTrack')}</p> : null}
      {id ? (
        <fieldset disabled={locked} className="insp-fields">
          {block.kind === 'mg' && block.loc ? <Properties page={page} id={id} write={write} /> : null}
          <Placement page={page} id={id} stage={stage} write={write} />
          <ClipLook page={page} id={id} stage={stage} onError={setError} />
          <Timing block={block} lane={lane} fps={fps} write={write} timed={timed} />
          {block.sourceDurMs !== undefined && block.anchor.resize === 'end' && !block.anchor.still && block.kind !== 'mg'
            ? <SourceBar page={page} block={block} lanes={lanes} fps={fps} onError={(m) => setError(m ? shortError(m, t('inspector.didntTake')) : null)} /> : null}
          {canChangeSpeed(block) ? <Speed block={block} lane={lane} timed={timed} /> : null}
          {SOUND_KINDS.includes(block.kind) || block.ownAudio ? <Sound block={block} write={write} /> : null}
          {block.kind === 'mg' ? <PageChanges page={page} id={id} write={write} /> : null}
          {block.loc ? <Fades page={page} block={block} fps={fps} write={write} /> : null}
          <Advanced page={page} id={id} write={write} />
        </fieldset>
      ) : null}
    </div>
  );
}

type Write = (edits: ReturnType<typeof clipEdit>[], label?: string) => Promise<void>;
/** A typed timing value through the timeline's rules; `plain` is its edit where they leave it alone. */
type Timed = (change: TimingChange, label: string, plain: ReturnType<typeof clipEdit>[]) => Promise<void>;

const KIND_ICONS = { page: AppWindow, video: Film, image: Image, audio: AudioLines };
/** Which kind a clip is drawn as: a still is a picture, every sound is audio. (Subtitles are no
 *  timeline block of their own: their cues have the subtitle panel.) */
const iconKindOf = (b: TimelineBlock): keyof typeof KIND_ICONS =>
  b.kind === 'mg' ? 'page' : b.kind === 'video' ? (b.anchor.still ? 'image' : 'video') : 'audio';

/** The clip's kind icon, name, kind and times, its file, its track's badge, and Replace with the
 *  entries the timeline's own menu offers. */
function ClipHead({ block, badge, times, replace }: { block: TimelineBlock; badge?: string; times: string; replace: (() => MenuItem[]) | null }) {
  const t = useWords();
  const [menu, setMenu] = useState<{ at: MenuAt; items: MenuItem[] } | null>(null);
  const kind = iconKindOf(block);
  const Icon = KIND_ICONS[kind];
  const word = kind === 'image' ? t('inspector.layerKind.image') : t(`inspector.kind.${block.kind}`);
  return (
    <header className="insp-head insp-clip-head">
      <div className="insp-head-row">
        <Icon size={15} className="insp-kind-icon" data-kind-icon={kind} aria-label={word} />
        <strong>{block.title || block.clipId || word}</strong>
        {badge ? <span className="insp-badge" data-badge={badge}>{badge}</span> : null}
        {replace ? (
          <button type="button" name="clip-replace" className="insp-replace" onClick={(e) => {
            const r = (e.currentTarget as HTMLElement).getBoundingClientRect();
            setMenu({ at: { x: r.left, y: r.bottom + 2 }, items: replace() });
          }}>{t('inspector.replace')}</button>
        ) : null}
      </div>
      <span className="muted">{word} · {times}</span>
      <span className="muted insp-src">{block.src}</span>
      {menu ? <ContextMenu at={menu.at} items={menu.items.length > 0 ? menu.items : [{ label: t('timeline.tools.noReplace'), disabled: true, onSelect: () => {} }]}
        onClose={() => setMenu(null)} /> : null}
    </header>
  );
}

function Placement({ page, id, stage, write }: { page: ProjectPage; id: string; stage: Size; write: Write }) {
  const t = useWords();
  const c = clipInfo(page.film, id, page.info.spans, stage);
  const [lock, setLock] = useState(true);
  if (!c || !placesOnStage(c.kind)) return null;
  const tr = transformOf(c.kind, c.own, stage, c.clip.box);
  const isPage = c.kind === 'page';
  const commit = (field: PlaceField, v: number) => {
    const next = placeEdit(field, v, tr, c.own, { lock: isPage || lock });
    const value = boxValue(next, c.own);
    if (JSON.stringify(value) === JSON.stringify(boxValue(tr, c.own))) return;
    void write([clipEdit(id, 'box', value)]);
  };
  const preview = (field: PlaceField) => (f: ((v: number) => number) | null) => {
    const box = f ? boxValue(placeEdit(field, f(current[field]), tr, c.own, { lock: isPage || lock }), c.own) : null;
    void page.stageAsk?.('place', { clip: id, box });
  };
  const current: Record<PlaceField, number> = {
    x: Math.round(tr.x * 1000) / 1000, y: Math.round(tr.y * 1000) / 1000,
    w: Math.round(c.own.w * tr.scaleX * 1000) / 1000, h: Math.round(c.own.h * tr.scaleY * 1000) / 1000, rotate: tr.rotate,
  };
  const field = (k: PlaceField, label: string, ref?: number, unit = 'px') => (
    <NumberField key={k} label={label} name={`clip-${k}`} value={current[k]} unit={unit} spec={{ ref, ...(k === 'w' || k === 'h' ? { min: 1 } : {}) }}
      onPreview={preview(k)} onCommit={(f) => commit(k, f(current[k]))} />
  );
  return (
    <Section id="position" title={t('inspector.position')}
      buttons={c.clip.box ? <button type="button" onClick={() => void write([clipEdit(id, 'box', undefined)])}>{t('inspector.resetTransform')}</button> : null}>
      <AlignButtons onAlign={(a) => {
        const { dx, dy } = alignShift(boundsOf(frameOf(tr, c.own)), { x: 0, y: 0, w: stage.w, h: stage.h }, a);
        if (Math.round(dx) !== 0 || Math.round(dy) !== 0) void write([clipEdit(id, 'box', boxValue({ ...tr, x: tr.x + dx, y: tr.y + dy }, c.own))]);
      }} />
      <div className="insp-grid">
        {field('x', 'X', stage.w)}
        {field('y', 'Y', stage.h)}
        {field('w', 'W', stage.w)}
        {field('h', 'H', stage.h)}
      </div>
      <div className="insp-grid">
        {field('rotate', t('inspector.rotate'), undefined, '°')}
        {isPage ? null : (
          <label className="insp-check">
            <input type="checkbox" checked={lock} onChange={(e) => setLock(e.target.checked)} />
            {t('inspector.aspectLock')}
          </label>
        )}
      </div>
    </Section>
  );
}

function ClipLook({ page, id, stage, onError }: { page: ProjectPage; id: string; stage: Size; onError: (m: string | null) => void }) {
  const t = useWords();
  const lookMemory = useRef<LookMemory>(new Map()).current;
  const c = clipInfo(page.film, id, page.info.spans, stage);
  if (!c || !placesOnStage(c.kind)) return null;
  const tr = transformOf(c.kind, c.own, stage, c.clip.box);
  const found = clipTarget(page, id, { w: c.own.w * tr.scaleX, h: c.own.h * tr.scaleY }, t('inspector.didntTake'));
  if (!found) return null;
  const target = c.own.w > 0 && c.own.h > 0 ? { ...found, aspect: c.own.w / c.own.h } : found;
  return <LookSections editor={new LookEditor([target], lookMemory)} offer={{
    crop: true, fit: c.kind !== 'page', corners: true, onPicture: maskOnPicture(page),
    onCrop: c.kind !== 'page' && page.stageControl && !c.locked ? () => { page.stageControl?.cropClip(id); } : undefined,
  }} onError={(m) => onError(m ? shortError(m, t('inspector.didntTake')) : null)} />;
}

function Timing({ block, lane, fps, write, timed }: { block: TimelineBlock; lane: TimelineLane | undefined; fps: number; write: Write; timed: Timed }) {
  const t = useWords();
  const id = block.clipId!;
  const magnetOnMain = timelinePrefs().magnet && Boolean(lane?.main);
  const start = (block.startMs - block.anchor.parentStartMs) / 1000;
  const length = (block.endMs - block.startMs) / 1000;
  const frame = 1 / fps;
  const time = { time: { fps } };
  const hasInPoint = block.kind !== 'mg' && block.sourceDurMs !== undefined && !block.anchor.still;
  const inMost = hasInPoint ? inPointMost(block) : 0;
  const playsAll = hasInPoint && inMost === 0 && block.anchor.trimFrom === 0;
  // Times show as timecodes unless the person chose seconds.
  const [shown, setShown] = useState(readLocal(LOCAL.inspectorTime) === 'seconds' ? 'seconds' : 'timecode');
  const fmt = (s: number) => (shown === 'seconds' ? String(Math.round(s * 1000) / 1000) : timecode(s * 1000, fps));
  return (
    <Section id="timing" title={t('inspector.timing')}
      buttons={<Segmented name="time-shown" label={t('inspector.timing')} value={shown}
        choices={[['timecode', t('inspector.tc')], ['seconds', t('inspector.secondsShort')]]}
        titles={{ timecode: t('inspector.tcHint'), seconds: t('inspector.seconds') }}
        onPick={(v) => { writeLocal(LOCAL.inspectorTime, v); setShown(v); }} />}>
      <div className="insp-grid">
        <NumberField label={t('inspector.start')} name="clip-start" value={start} spec={{ ...time, min: 0 }} step={frame} format={fmt}
          onCommit={(f) => {
            const v = f(start);
            if (v !== start) void timed({ prop: 'at', value: v }, 'history.stepMove', [clipEdit(id, 'at', v)]);
          }} />
        <NumberField label={t('inspector.duration')} name="clip-duration" value={length} step={frame} format={fmt}
          spec={{ ...time, min: frame, max: longestSeconds(block, magnetOnMain) }}
          onCommit={(f) => {
            const v = f(length);
            if (v !== length) void timed({ prop: 'length', value: v }, 'history.stepTrim', [clipEdit(id, 'end', durationEnd(block, v))]);
          }} />
        {hasInPoint ? (
          <NumberField label={t('inspector.inPoint')} name="clip-in" value={block.anchor.trimFrom} step={frame} format={fmt} spec={{ ...time, min: 0, max: inMost }}
            disabled={playsAll}
            onCommit={(f) => {
              const e = inPointEdits(block, f(block.anchor.trimFrom));
              if (e) void write([clipEdit(id, 'start', e.start), clipEdit(id, 'end', e.end)]);
            }} />
        ) : null}
      </div>
      {hasInPoint && playsAll ? <p className="muted" data-note="in-point">{t('inspector.inPointAll')}</p> : null}
    </Section>
  );
}

function Speed({ block, lane, timed }: { block: TimelineBlock; lane: TimelineLane | undefined; timed: Timed }) {
  const t = useWords();
  const id = block.clipId!;
  const speed = block.speed ?? 1;
  const lengthMs = block.endMs - block.startMs;
  const floor = speedFloorOf({
    magnet: timelinePrefs().magnet, mainTrack: Boolean(lane?.main), lengthMs, speed,
    roomMs: block.nextMs !== undefined ? block.nextMs - block.startMs : undefined,
  });
  const [drag, setDrag] = useState<number | null>(null);
  const commit = (s: number) => {
    const v = heldSpeed(s, floor);
    setDrag(null);
    if (v !== speed) void timed({ prop: 'speed', value: v }, 'history.stepSpeed', [clipEdit(id, 'speed', v)]);
  };
  const shown = drag ?? speed;
  // Positions on the slider are speeds on its log scale; a short press is no drag.
  const speedSlider = useSliderCommit((p) => commit(speedOfSlider(p)), () => commit(1), 3);
  return (
    <Section id="speed" title={t('inspector.speed')}
      buttons={<>
        <span className="muted">{lengthText(lengthMs)}{drag !== null ? ` → ${lengthText((lengthMs * speed) / drag)}` : ''}</span>
        {speed !== 1 ? <button type="button" name="speed-reset" title={t('inspector.speedReset')} aria-label={t('inspector.speedReset')} onClick={() => commit(1)}>1×</button> : null}
      </>}>
      <div className="insp-slider">
        <input type="range" min={0} max={1} step={0.001} value={sliderOfSpeed(shown)} aria-label={t('inspector.speed')} name="speed-slider"
          onChange={(e) => setDrag(speedOfSlider(Number(e.target.value)))} {...speedSlider} />
        <NumberField label="×" name="clip-speed" value={speed} unit="×" step={0.1} spec={{ unit: '×' }} onCommit={(f) => commit(f(speed))} />
      </div>
      {floor > 0.1 ? <p className="muted">{t('inspector.speedFloor').replace('{n}', String(floor))}</p> : null}
    </Section>
  );
}

/** The source file as a bar with the clip's used part on it: dragging the part slips it (another
 *  stretch of the file in the same place), dragging an end trims it through the timeline's trim
 *  rule; each drag commits on release, in whole frames of source time. */
function SourceBar({ page, block, lanes, fps, onError }: {
  page: ProjectPage; block: TimelineBlock; lanes: TimelineLane[]; fps: number; onError: (m: string | null) => void;
}) {
  const t = useWords();
  const bar = useRef<HTMLDivElement>(null);
  const id = block.clipId!;
  const speed = block.speed ?? 1;
  const sourceS = block.sourceDurMs! / 1000;
  const was = { in: block.anchor.trimFrom, out: block.anchor.trimFrom + ((block.endMs - block.startMs) / 1000) * speed };
  const [drag, setDrag] = useState<{ grip: SourceGrip; x0: number; used: { in: number; out: number } } | null>(null);
  const used = drag?.used ?? was;
  const pct = (s: number) => `${(Math.min(Math.max(s / sourceS, 0), 1) * 100).toFixed(3)}%`;
  const down = (grip: SourceGrip) => (e: ReactPointerEvent<HTMLElement>) => {
    if (e.button !== 0) return;
    e.preventDefault();
    e.stopPropagation();
    // The bar takes the whole drag, so that its one release commits once.
    bar.current?.setPointerCapture?.(e.pointerId);
    setDrag({ grip, x0: e.clientX, used: was });
  };
  const move = (e: ReactPointerEvent<HTMLElement>) => {
    const w = bar.current?.getBoundingClientRect().width ?? 0;
    if (!drag || !(w > 0)) return;
    setDrag({ ...drag, used: sourceDrag(drag.grip, ((e.clientX - drag.x0) / w) * sourceS, was, sourceS, fps) });
  };
  const up = async () => {
    const d = drag;
    setDrag(null);
    if (!d || (d.used.in === was.in && d.used.out === was.out)) return;
    let msg: string | null = null;
    if (d.grip === 'slip') {
      const e = inPointEdits(block, d.used.in);
      const edits = e ? [clipEdit(id, 'start', e.start), clipEdit(id, 'end', e.end)] : [];
      if (e) msg = await page.edit([{ op: 'props', edits }], propStepLabel(edits, lanes), t('inspector.didntTake'));
    } else {
      const deltaMs = (((d.grip === 'start' ? d.used.in - was.in : d.used.out - was.out) * 1000) / speed);
      const prefs = timelinePrefs();
      const plan = trimEdges(toEditTracks(lanes, linksOf(page.film)), [{ id, kind: d.grip }], deltaMs, { magnet: prefs.magnet, linkage: prefs.linkage, fps });
      if (plan.ops.length > 0) msg = await page.edit(plan.ops, stepLabel('history.stepTrim', [id]), t('inspector.didntTake'));
    }
    onError(msg);
  };
  const handlers = { onPointerMove: move, onPointerUp: () => void up(), onPointerCancel: () => setDrag(null) };
  const tc = (s: number) => timecode(s * 1000, fps);
  return (
    <Section id="source" title={t('inspector.sourceFile')}>
      <div className="insp-source" ref={bar} aria-label={t('inspector.sourceFile')} data-source-bar="" {...handlers}>
        <div className="insp-source-used" data-grip="slip" style={{ left: pct(used.in), width: `calc(${pct(used.out)} - ${pct(used.in)})` }}
          onPointerDown={down('slip')}>
          <span className="insp-source-end start" data-grip="start" title={t('inspector.trimStart')} onPointerDown={down('start')} />
          <span className="insp-source-end end" data-grip="end" title={t('inspector.trimEnd')} onPointerDown={down('end')} />
        </div>
      </div>
      <div className="insp-source-times muted"><span>{tc(used.in)} – {tc(used.out)}</span><span>{tc(sourceS)}</span></div>
    </Section>
  );
}

function Sound({ block, write }: { block: TimelineBlock; write: Write }) {
  const t = useWords();
  const id = block.clipId!;
  const volume = block.volume ?? 1;
  const db = dbOfVolume(volume);
  const commit = (v: number) => {
    const e = soundEdit(v, { inFilm: Boolean(block.loc), volume: block.volume, gainDb: block.gainDb });
    if (e) void write([clipEdit(id, e.prop, e.value)]);
  };
  return (
    <Section id="sound" title={t('inspector.sound')}>
      <SliderField label={t('inspector.volume')} name="clip-volume" value={db} unit="dB" min={DB_MIN} max={DB_MAX} neutral={0} step={0.1}
        onCommit={(f) => commit(f(db))} />
    </Section>
  );
}

function Fades({ page, block, fps, write }: { page: ProjectPage; block: TimelineBlock; fps: number; write: Write }) {
  const t = useWords();
  const id = block.clipId!;
  const clip = findClip(page, id);
  const old = (clipFade(clip) ?? [0, 0]) as [number, number];
  const length = (block.endMs - block.startMs) / 1000;
  const side = (k: 0 | 1, label: string) => (
    <NumberField label={label} name={k === 0 ? 'clip-fade-in' : 'clip-fade-out'} value={old[k]} unit="s" step={1 / fps}
      spec={{ time: { fps }, min: 0, max: length, unit: 's' }}
      onCommit={(f) => {
        const pair = fadePair(k, f(old[k]), old, length);
        if (pair[0] !== old[0] || pair[1] !== old[1]) void write([clipEdit(id, 'fade', pair[0] > 0 || pair[1] > 0 ? pair : undefined)]);
      }} />
  );
  return (
    <Section id="fades" title={t('inspector.fades')}>
      <div className="insp-grid">{side(0, t('inspector.fadeIn'))}{side(1, t('inspector.fadeOut'))}</div>
    </Section>
  );
}

const findClip = (page: ProjectPage, id: string) => clipById(page.film, id);

function Advanced({ page, id, write }: { page: ProjectPage; id: string; write: Write }) {
  const t = useWords();
  const clip = findClip(page, id);
  const was = typeof clip?.class === 'string' ? clip.class : '';
  const [text, setText] = useState(was);
  const style = typeof clip?.style === 'string' ? clip.style : undefined;
  const css = customCss(style);
  const [cssText, setCssText] = useState(css);
  useEffect(() => setCssText(css), [css]);
  const commitCss = () => {
    const next = withCustomCss(style, cssText);
    if ((next ?? '') !== (style ?? '')) void write([clipEdit(id, 'style', next)]);
  };
  return (
    <Section id="advanced" title={t('inspector.advanced')}>
      <label className="insp-field">
        <span className="insp-label">{t('inspector.classes')}</span>
        <input type="text" name="clip-class" value={text} aria-label={t('inspector.classes')}
          onChange={(e) => setText(e.target.value)}
          onKeyDown={(e) => { if (e.key === 'Enter') (e.target as HTMLInputElement).blur(); if (e.key === 'Escape') setText(was); }}
          onBlur={() => {
            const next = classText(text);
            if ((next ?? '') !== was) void write([clipEdit(id, 'class', next)]);
          }} />
      </label>
      <textarea className="insp-css" name="clip-css" aria-label={t('inspector.customCss')} rows={3} value={cssText} spellCheck={false}
        onChange={(e) => setCssText(e.target.value)} onBlur={commitCss}
        onKeyDown={(e) => {
          if (e.key === 'Enter' && (e.metaKey || e.ctrlKey)) { e.preventDefault(); (e.target as HTMLTextAreaElement).blur(); }
          if (e.key === 'Escape') { e.preventDefault(); setCssText(css); }
        }} />
    </Section>
  );
}

/** The selectors of a page clip's changes whose element the page no longer has, asked of the stage
 *  once a second while the list is shown. */
function useLostOverrides(page: ProjectPage, id: string, shown: boolean): string[] {
  const [lost, setLost] = useState<string[]>([]);
  useEffect(() => {
    if (!shown) return;
    let live = true;
    const ask = async () => {
      const got = await page.stageAsk?.('lostOverrides', { clip: id }).catch(() => null);
      const mine = Array.isArray(got) ? (got as { clip?: string; lost?: unknown }[]).find((r) => r?.clip === id) : undefined;
      const next = Array.isArray(mine?.lost) ? mine!.lost.filter((s): s is string => typeof s === 'string') : [];
      if (live) setLost((was) => (was.join('\n') === next.join('\n') ? was : next));
    };
    void ask();
    const timer = setInterval(() => void ask(), 1000);
    return () => { live = false; clearInterval(timer); };
  }, [page, id, shown]);
  return lost;
}

function PageChanges({ page, id, write }: { page: ProjectPage; id: string; write: Write }) {
  const t = useWords();
  const own = findClip(page, id)?.overrides;
  const list: FilmOverride[] = Array.isArray(own) ? own : [];
  const rows = list.map((e, i) => ({ e, i })).filter((r): r is { e: FilmOverride & { at: string }; i: number } => r.e && typeof r.e === 'object' && typeof r.e.at === 'string');
  const lost = useLostOverrides(page, id, rows.length > 0);
  if (rows.length === 0) return null;
  return (
    <Section id="changes" title={t('inspector.changes')}>
      <ul className="insp-changes">
        {rows.map(({ e, i }) => (
          <li key={i} data-at={e.at} data-lost={lost.includes(e.at) ? '' : undefined}>
            <span>{e.at}{typeof e.n === 'number' ? ` [${e.n}]` : ''} · {lost.includes(e.at)
              ? <span className="insp-lost"><TriangleAlert size={12} aria-hidden /> {t('inspector.lostInPage')}</span>
              : changeWords(e).map((w) => t(`inspector.change_${w}`)).join(', ')}</span>
            <button type="button" onClick={() => {
              const next = list.filter((_, j) => j !== i);
              void write([clipEdit(id, 'overrides', next.length > 0 ? next : undefined)]);
            }}>{t('inspector.undoChange')}</button>
          </li>
        ))}
      </ul>
    </Section>
  );
}

const ALIGNS: Align[] = ['left', 'center', 'right', 'top', 'middle', 'bottom'];
// Marks, not words: the buttons' titles name them in the person's language.
const ALIGN_MARKS: Record<Align, string> = { left: '⇤', center: '↔', right: '⇥', top: '⤒', middle: '↕', bottom: '⤓' };

/** Six buttons that align to the stage's edges and centres. */
export function AlignButtons({ onAlign }: { onAlign: (a: Align) => void }) {
  const t = useWords();
  return (
    <div className="insp-seg" role="group" aria-label={t('inspector.align')}>
      {ALIGNS.map((a) => <button key={a} type="button" data-align={a} title={t(`inspector.align_${a}`)} aria-label={t(`inspector.align_${a}`)} onClick={() => onAlign(a)}>{ALIGN_MARKS[a]}</button>)}
    </div>
  );
}

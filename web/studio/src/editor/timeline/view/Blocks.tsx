// The blocks of the timeline's rows: title strip, film strip of thumbnails or waveform, missing media,
// selection frame and trim handles. Only what the view passes is drawn; the view decides which
// blocks are near enough to the panel to exist at all.
//
//   <Block b={block} x={{ left, width }} sel={true} look={look} />

import { memo, startTransition, useEffect, useRef, useState, useSyncExternalStore } from 'react';
import type { TimelineBlock } from '../lanes';
import { PictureQueue, RETRIES, retryDelayMs, thumbSlots, type Slot } from '../pictures';
import { barPx, clipBandPx, waveCanvas, waveColumns, type Wave, type WaveColours, type WaveDraws, type WaveStore } from '../waves';
import { volumeAtY, volumeLabel, volumeLineY } from '../volume';
import { speedText } from '../speed';
import { FadeHandle, type FadeLook } from './fades';
import { blockTitle } from './blockTitle';
import { blockMarks, draftMarks } from '../../draftMarks';

const TITLE_PX = 15;
const SOUND_BAND_PX = 15;

/** What every block of a view shares: the picture and wave sources and the scale. */
export type Look = FadeLook & {
  pxPerMs: number;
  thumbUrl: (b: TimelineBlock, sourceMs: number) => string | null;
  waveUrl: (b: TimelineBlock) => string | null;
  missing: (b: TimelineBlock) => boolean;
  /** What troubles a block's media: "missing", "decode" (it cannot play here), another word while it
   *  is being reconnected; null when nothing does. */
  trouble?: (b: TimelineBlock) => string | null;
  pictures: PictureQueue;
  /** An edit of the film is on its way: page pictures wait for film.html to hold it. */
  pagesHeld?: boolean;
  waves: WaveStore;
  /** The drawing budget the waveforms share, their colours per theme, and the current theme. */
  waveDraws: WaveDraws;
  waveColours: WaveColours;
  theme: string;
  words: { noLength: string; mediaNotFound: string; volume: string; trouble: Record<'noLength' | 'missing' | 'decode' | 'other', string> };
  /** Sets a sound block's level (select mode only). */
  onVolume?: (b: TimelineBlock, volume: number) => void;
};

const lengthText = (ms: number, noLength?: boolean, word = 'no length') => {
  if (noLength) return word;
  const s = ms / 1000;
  return `${s < 1 ? s.toFixed(2) : s.toFixed(1)}s`;
};

function Thumb({ url, page, left, queue }: { url: string; page: boolean; left: number; queue: PictureQueue }) {
  // The picture shown and the address it was asked at (kept on the element for tests).
  const at = (u: string) => { const from = queue.shown(u); return from ? { url: u, from } : null; };
  const [shown, setShown] = useState(() => at(url));
  const [tries, setTries] = useState(0);
  useEffect(() => {
    const known = at(url);
    if (known) { setShown(known); return; }
    let live = true;
    let timer: ReturnType<typeof setTimeout> | undefined;
    // A loaded picture is shown in a transition, so that pictures arriving one after another do not
    // keep interrupting the blocks being laid out again at a new zoom.
    queue.load(url, page).then((ok) => {
      if (!live) return;
      if (ok) startTransition(() => setShown(at(url)));
      else if (tries < RETRIES) timer = setTimeout(() => live && setTries((n) => n + 1), retryDelayMs(tries + 1));
    });
    return () => { live = false; if (timer) clearTimeout(timer); queue.drop(url); };
  }, [url, page, queue, tries]);
  // The earlier picture stays until the new one has loaded.
  if (!shown) return null;
  return <img className="timeline-thumb" src={shown.from} data-src={shown.url} alt="" draggable={false} style={{ left }} />;
}

function Wave({ url, b, look, width, height, fromPx }: { url: string; b: TimelineBlock; look: Look; width: number; height: number; fromPx: number }) {
  const ref = useRef<HTMLCanvasElement>(null);
  const [, redraw] = useState(0);
  useEffect(() => look.waves.subscribe(() => startTransition(() => redraw((n) => n + 1))), [look.waves]);
  const wave = look.waves.get(url);
  useEffect(() => {
    const c = ref.current;
    if (!c || !wave) return;
    // Drawn in a later frame within the drawing budget; the canvas is its own key.
    look.waveDraws.ask(c, () => paintWave(c, wave, { b, pxPerMs: look.pxPerMs, width, height, fromPx, colours: look.waveColours.of(look.theme, c) }));
    return () => look.waveDraws.cancel(c);
  }, [wave, width, height, fromPx, look.pxPerMs, b.inMs, b.speed, b.volume, look.theme]);
  if (!wave) return null;
  return <canvas ref={ref} className="timeline-wave" style={{ left: fromPx, width, height }} aria-hidden="true" />;
}

function paintWave(c: HTMLCanvasElement, wave: Wave, o: { b: TimelineBlock; pxPerMs: number; width: number; height: number; fromPx: number; colours: { wave: string; clip: string } }) {
  const size = waveCanvas(o.width, o.height, globalThis.devicePixelRatio || 1);
  c.width = size.w;
  c.height = size.h;
  const ctx = c.getContext('2d');
  if (!ctx) return;
  ctx.setTransform(size.w / size.columns, 0, 0, size.dpr, 0, 0);
  const speed = o.b.speed ?? 1;
  const fromMs = o.b.inMs + (o.fromPx / o.pxPerMs) * speed;
  const toMs = fromMs + (o.width / o.pxPerMs) * speed;
  const bars = waveColumns(wave, { fromMs, toMs }, size.columns, o.b.volume ?? 1);
  const h = o.height;
  ctx.fillStyle = o.colours.wave;
  for (let i = 0; i < size.columns; i++) {
    const bar = barPx(bars[i], h);
    ctx.fillRect(i, h - bar, 1, bar);
  }
  ctx.fillStyle = o.colours.clip;
  for (let i = 0; i < size.columns; i++) {
    const band = clipBandPx(bars[i], h);
    if (band > 0) ctx.fillRect(i, h - barPx(bars[i], h), 1, band);
  }
}

// The level line of a sound block: dragged up or down it sets the level, committed on release. A
// press that does not move is a press on the block (it selects it, through the rows' own handler).
const VOLUME_DRAG_PX = 3;

function VolumeLine({ b, top, height, look }: { b: TimelineBlock; top: number; height: number; look: Look }) {
  const [dragging, setDragging] = useState<number | null>(null);
  const v = dragging ?? b.volume ?? 1;
  const onDown = (e: React.PointerEvent<HTMLDivElement>) => {
    if (e.button !== 0) return;
    const area = e.currentTarget.parentElement!;
    const y0 = e.clientY;
    let moved = false;
    const levelAt = (y: number) => volumeAtY(y - (area.getBoundingClientRect().top + top), height);
    const move = (m: PointerEvent) => {
      if (!moved && Math.abs(m.clientY - y0) < VOLUME_DRAG_PX) return;
      moved = true;
      setDragging(levelAt(m.clientY));
    };
    const end = (u: PointerEvent) => {
      window.removeEventListener('pointermove', move, true);
      window.removeEventListener('pointerup', end, true);
      window.removeEventListener('pointercancel', end, true);
      setDragging(null);
      if (!moved || u.type !== 'pointerup') return;
      const next = levelAt(u.clientY);
      if (Math.abs(next - (b.volume ?? 1)) > 1e-9) look.onVolume?.(b, next);
    };
    window.addEventListener('pointermove', move, true);
    window.addEventListener('pointerup', end, true);
    window.addEventListener('pointercancel', end, true);
  };
  return (
    <div className={`timeline-volume${dragging !== null ? ' dragging' : ''}`} style={{ top: top + volumeLineY(v, height) - 3 }}
      onPointerDown={onDown}>
      {dragging !== null ? <span className="timeline-volume-label">{volumeLabel(v, look.words.volume)}</span> : null}
    </div>
  );
}

/** The numbers of the chat draft's references to this block's clip, in its top corner. */
function DraftBadges({ b }: { b: TimelineBlock }) {
  const marks = useSyncExternalStore(draftMarks.subscribe, draftMarks.get);
  const ns = blockMarks(marks, b);
  if (ns.length === 0) return null;
  return (
    <span className="timeline-draft-marks" data-draft-marks={ns.join(' ')}>
      {ns.map((n) => <span key={n} className="draft-badge">{n}</span>)}
    </span>
  );
}

/** Below this width a block is drawn bare: no title, film strip or waveform would show in it. */
const BARE_PX = 24;

type BlockProps = {
  b: TimelineBlock;
  left: number;
  width: number;
  top: number;
  height: number;
  selected: boolean;
  state: '' | 'dragging' | 'gone' | 'landed';
  look: Look;
  /** The block's pixels that are near the panel (for thumbnails and waves), in block coordinates. */
  nearFrom: number;
  nearTo: number;
  locked?: boolean;
  /** In speed mode: the speed the block shows, with speed handles at both edges. */
  speedShown?: number;
  /** The block's fades (ms) when it shows fade handles. */
  fadeIn?: number;
  fadeOut?: number;
};

// Where the fade handles sit: at the top of a video's sound band, 4 px above the bottom of pages and
// stills, just under a sound's title strip.
function handleTop(b: TimelineBlock, height: number): number {
  if (b.kind === 'voice' || b.kind === 'sfx' || b.kind === 'music') return TITLE_PX;
  if (b.kind === 'video' && !b.anchor.still) return height - SOUND_BAND_PX - 4;
  return height - 4 - 8;
}

// Props are plain values so that a block whose place and look did not change is not drawn again.
export const Block = memo(function Block({ b, left, width, top, height, selected, state, look, nearFrom, nearTo, locked, speedShown, fadeIn, fadeOut }: BlockProps) {
  const at = { left, width, top, height };
  const near = { fromPx: nearFrom, toPx: nearTo };
  const speedy = speedShown !== undefined;
  const cls = `timeline-block kind-${b.kind}${selected ? ' selected' : ''}${b.off ? ' off' : ''}${b.pending ? ' pending' : ''}${state ? ` ${state}` : ''}${speedy ? ' speed-mode' : ''}`;
  const handles = speedy ? (
    <>
      <div className="timeline-speed-handle start" data-speed-edge="start" aria-hidden="true" />
      <div className="timeline-speed-handle end" data-speed-edge="end" aria-hidden="true" />
    </>
  ) : null;
  const trouble = b.pending ? null : look.trouble?.(b) ?? (look.missing(b) ? 'missing' : null);
  const title = blockTitle(b, trouble, look.words.trouble);
  const fades = fadeIn !== undefined && fadeOut !== undefined && !speedy ? (
    <>
      <FadeHandle b={b} edge="in" fadeMs={fadeIn} otherMs={fadeOut} widthPx={width} top={handleTop(b, height)} look={look} />
      <FadeHandle b={b} edge="out" fadeMs={fadeOut} otherMs={fadeIn} widthPx={width} top={handleTop(b, height)} look={look} />
    </>
  ) : null;
  const fadeAreas = fadeIn !== undefined && fadeOut !== undefined ? (
    <>
      {fadeIn > 0 ? <div className="timeline-fade-area in" style={{ width: Math.min(width, fadeIn * look.pxPerMs) }} aria-hidden="true" /> : null}
      {fadeOut > 0 ? <div className="timeline-fade-area out" style={{ width: Math.min(width, fadeOut * look.pxPerMs) }} aria-hidden="true" /> : null}
    </>
  ) : null;
  if (width < BARE_PX) {
    return <div className={cls} data-clip={b.clipId} data-block={b.id} title={title} style={{ left, width, top, height }}>{handles}{fades}<DraftBadges b={b} /></div>;
  }
  // A pending block's file may not be in the project yet: it shows no media and no trouble.
  const missing = trouble === 'missing';
  const page = b.kind === 'mg';
  const pictured = (b.kind === 'video' || page) && !missing && !b.pending;
  const sound = b.kind === 'voice' || b.kind === 'sfx' || b.kind === 'music';
  const waved = (sound || (b.kind === 'video' && b.ownAudio)) && !missing && !b.pending;
  const waveUrl = waved ? look.waveUrl(b) : null;
  const fromPx = Math.max(0, near.fromPx);
  const toPx = Math.min(at.width, near.toPx);
  const slots: Slot[] = pictured
    ? thumbSlots(b, look.pxPerMs, { fromPx: b.startMs * look.pxPerMs + fromPx, toPx: b.startMs * look.pxPerMs + toPx }, page)
    : [];
  const bodyH = at.height - TITLE_PX;
  return (
    <div className={cls} data-clip={b.clipId} data-block={b.id} title={title} data-trouble={trouble ?? undefined}
      style={{ left: at.left, width: at.width, top: at.top, height: at.height }}>
      <div className="timeline-block-title">
        <span className="timeline-block-name">{b.title}</span>
        {at.width >= 64 ? <span className="timeline-block-len">{lengthText(b.endMs - b.startMs, b.noLength, look.words.noLength)}</span> : null}
        {speedy && at.width >= 96 ? <span className="timeline-block-speed">{speedText(speedShown)}</span> : null}
      </div>
      {slots.length > 0 && bodyH > 4 ? (
        <div className="timeline-strip" style={{ height: b.ownAudio ? bodyH - SOUND_BAND_PX : bodyH }}>
          {slots.map((s) => {
            const url = look.thumbUrl(b, s.sourceMs);
            return url ? <Thumb key={s.leftPx} url={url} page={page} left={s.leftPx} queue={look.pictures} /> : null;
          })}
        </div>
      ) : null}
      {waveUrl && toPx > fromPx && bodyH > 4 ? (
        <div className="timeline-wave-band" style={{ height: sound ? bodyH : SOUND_BAND_PX }}>
          <Wave url={waveUrl} b={b} look={look} width={toPx - fromPx} height={sound ? bodyH : SOUND_BAND_PX} fromPx={fromPx} />
        </div>
      ) : null}
      {missing && at.width >= 64 ? <div className="timeline-missing">{look.words.mediaNotFound}</div> : null}
      {look.onVolume && b.clipId && !locked && at.width > 18 && (sound || (b.kind === 'video' && b.ownAudio && !b.silent)) ? (
        <VolumeLine b={b} top={TITLE_PX} height={bodyH} look={look} />
      ) : null}
      {fadeAreas}
      {handles}
      {fades}
      <DraftBadges b={b} />
    </div>
  );
});

// The player bar under the picture (time, play/pause, the Playback menu, full screen); in full
// screen the controls over the picture take its place (FullScreenControls.tsx).
//
//   <PlayerBar transport={tr} fps={30} hint={(id) => keys.hint(id)} target={() => viewerEl} subtitles={hasCues} />

import { useEffect, useRef, useState, useSyncExternalStore } from 'react';
import { Gauge, Maximize, Pause, Play, Repeat } from 'lucide-react';
import { useWords } from '../../lib/prefs';
import { PLAY_RATES } from '../preview/playline';
import type { Clock, Transport } from './transport';
import { barTime } from './barTime';
import { FullScreenControls } from './FullScreenControls';

const rateText = (r: number) => `${r}×`;

/** The rate of the list nearest to a rate. */
const nearestRate = (r: number) => PLAY_RATES.reduce((a, b) => (Math.abs(b - r) < Math.abs(a - r) ? b : a), 1 as number);

function useTransport(tr: Transport) {
  useSyncExternalStore(tr.subscribe, tr.snapshot);
}

// The time that follows the clock on every frame while playing.
function RunningTime({ tr, fps, format }: { tr: Transport; fps: number; format: (ms: number) => string }) {
  const el = useRef<HTMLSpanElement>(null);
  useEffect(() => {
    if (!tr.playing) return;
    let raf = 0;
    const on = () => {
      if (el.current) el.current.textContent = format(tr.timeMs());
      raf = requestAnimationFrame(on);
    };
    raf = requestAnimationFrame(on);
    return () => cancelAnimationFrame(raf);
  }, [tr.playing, fps]);
  return <span ref={el} className="player-now">{format(tr.playing ? tr.timeMs() : tr.playheadMs)}</span>;
}

function PlaybackMenu({ tr, loopHint, onClose }: { tr: Transport; loopHint: string; onClose: () => void }) {
  const t = useWords();
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const away = (e: PointerEvent) => { if (!box.current?.contains(e.target as Node)) onClose(); };
    const key = (e: KeyboardEvent) => { if (e.key === 'Escape') { e.stopPropagation(); onClose(); } };
    window.addEventListener('pointerdown', away, true);
    window.addEventListener('keydown', key, true);
    window.addEventListener('resize', onClose);
    window.addEventListener('blur', onClose);
    return () => {
      window.removeEventListener('pointerdown', away, true);
      window.removeEventListener('keydown', key, true);
      window.removeEventListener('resize', onClose);
      window.removeEventListener('blur', onClose);
    };
  }, [onClose]);
  const near = nearestRate(tr.rate);
  return (
    <div className="player-menu" ref={box} aria-label={t('player.playback')}>
      <div className="player-menu-title">{t('player.playback')}</div>
      <label className="player-switch">
        <input type="checkbox" role="switch" checked={tr.loop} onChange={() => tr.toggleLoop()} />
        <span>{t(tr.range ? 'player.loopRange' : 'player.loop')}</span>
        {loopHint ? <kbd>{loopHint}</kbd> : null}
      </label>
      <div className="player-menu-title">{t('player.speed')}</div>
      <div className="player-rates">
        {PLAY_RATES.map((r) => (
          <button type="button" key={r} className={r === near ? 'on' : ''} aria-pressed={r === near} onClick={() => tr.setRate(r)}>{rateText(r)}</button>
        ))}
      </div>
    </div>
  );
}

type BarProps = {
  transport: Transport;
  fps: number;
  hint: (action: 'play-pause' | 'loop') => string;
  /** The element that goes full screen (the viewer). */
  target: () => HTMLElement | null;
  clock: () => Clock | null;
  extra?: React.ReactNode;
  /** Whether the film has subtitles (the full-screen controls then offer their switch). */
  subtitles?: boolean;
};

export function PlayerBar({ transport: tr, fps, hint, target, clock, extra, subtitles = false }: BarProps) {
  const t = useWords();
  useTransport(tr);
  const [menu, setMenu] = useState(false);
  const [full, setFull] = useState(false);
  // Whether the subtitles show over the full-screen picture; kept for the next time.
  const [subtitlesOn, setSubtitlesOn] = useState(true);
  useEffect(() => {
    const on = () => setFull(Boolean(document.fullscreenElement) && document.fullscreenElement === target());
    document.addEventListener('fullscreenchange', on);
    return () => document.removeEventListener('fullscreenchange', on);
  }, [target]);
  const toggleFull = () => {
    if (document.fullscreenElement) void document.exitFullscreen().catch(() => {});
    else void target()?.requestFullscreen().catch(() => {});
  };
  const format = (ms: number) => barTime(ms, tr.lengthMs, fps);
  const long = tr.lengthMs > 0;
  const playHint = hint('play-pause');
  const face = tr.loop ? <Repeat size={14} aria-hidden="true" /> : tr.rate !== 1 ? <span>{rateText(tr.rate)}</span> : <Gauge size={14} aria-hidden="true" />;
  return (
    <>
      <div className="player-bar" data-playing={tr.playing ? '' : undefined} data-shuttle={tr.shuttle} data-rate={tr.rate}
        data-loop={tr.loop ? '' : undefined} data-range={tr.range ? `${tr.range.startMs}-${tr.range.endMs}` : undefined}>
        <div className="player-time">
          <RunningTime tr={tr} fps={fps} format={format} /> / <span>{format(tr.lengthMs)}</span>
        </div>
        <div className="player-middle">
          <button type="button" className="player-play" disabled={!long} onClick={() => tr.togglePlay()}
            title={`${t(tr.playing ? 'player.pause' : 'player.play')}${playHint ? ` (${playHint})` : ''}`}
            aria-label={t(tr.playing ? 'player.pause' : 'player.play')}>
            {tr.playing ? <Pause size={16} aria-hidden="true" /> : <Play size={16} aria-hidden="true" />}
          </button>
        </div>
        <div className="player-right">
          {extra}
          <span className="player-menu-anchor">
            <button type="button" className="player-playback" aria-label={t('player.playback')} title={t('player.playback')}
              aria-expanded={menu} onClick={() => setMenu(!menu)}>{face}</button>
            {menu ? <PlaybackMenu tr={tr} loopHint={hint('loop')} onClose={() => setMenu(false)} /> : null}
          </span>
          <button type="button" aria-label={t('player.fullScreen')} title={t('player.fullScreen')} onClick={toggleFull}>
            <Maximize size={14} aria-hidden="true" />
          </button>
        </div>
      </div>
      {full ? <FullScreenControls tr={tr} clock={clock} subtitles={subtitles ? [subtitlesOn, setSubtitlesOn] : null} onExit={toggleFull} /> : null}
    </>
  );
}

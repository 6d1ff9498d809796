// The player bar under the picture (time, play/pause, the Playback menu, full screen) and the
// full-screen controls over the picture (seek bar, play, volume, time, speed, exit) with their keys.
//
//   <PlayerBar transport={tr} fps={30} hint={(id) => keys.hint(id)} target={() => viewerEl} />

import { useEffect, useRef, useState, useSyncExternalStore } from 'react';
import { Gauge, Maximize, Minimize, Pause, Play, Repeat, Settings, Volume1, Volume2, VolumeX } from 'lucide-react';
import { useWords } from '../../lib/prefs';
import { PLAY_RATES } from '../preview/playline';
import type { Clock, Transport } from './transport';
import { barTime } from './barTime';

const rateText = (r: number) => `${r}×`;
const minSec = (ms: number) => {
  const s = Math.max(0, Math.floor(ms / 1000));
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
};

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
};

export function PlayerBar({ transport: tr, fps, hint, target, clock, extra }: BarProps) {
  const t = useWords();
  useTransport(tr);
  const [menu, setMenu] = useState(false);
  const [full, setFull] = useState(false);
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
      {full ? <FullScreenControls tr={tr} fps={fps} clock={clock} onExit={toggleFull} /> : null}
    </>
  );
}

function FullScreenControls({ tr, clock, onExit }: { tr: Transport; fps: number; clock: () => Clock | null; onExit: () => void }) {
  const t = useWords();
  useTransport(tr);
  const [shown, setShown] = useState(true);
  const [settings, setSettings] = useState<'closed' | 'main' | 'rates'>('closed');
  const [, redraw] = useState(0);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const wake = () => {
    setShown(true);
    if (timer.current) clearTimeout(timer.current);
    timer.current = setTimeout(() => setShown(false), 2500);
  };
  useEffect(() => {
    const move = () => wake();
    const key = (e: KeyboardEvent) => {
      if (e.ctrlKey || e.altKey || e.metaKey) return;
      const el = e.target as HTMLElement | null;
      if (el?.closest?.('input:not([type=range]), textarea, [contenteditable="true"]')) return;
      const k = e.key.toLowerCase();
      if (!['k', 'm', 'f'].includes(k)) return;
      e.preventDefault();
      e.stopImmediatePropagation();
      wake();
      if (e.repeat) return;
      if (k === 'k') tr.togglePlay();
      else if (k === 'm') { const c = clock(); c?.setMuted?.(!c.muted); redraw((n) => n + 1); }
      else onExit();
    };
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerdown', move);
    window.addEventListener('keydown', key, true);
    wake();
    return () => {
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerdown', move);
      window.removeEventListener('keydown', key, true);
      if (timer.current) clearTimeout(timer.current);
    };
  }, [tr, clock, onExit]);
  const visible = shown || !tr.playing || settings !== 'closed';
  const c = clock();
  const volume = c?.volume ?? 1;
  const muted = Boolean(c?.muted) || volume === 0;
  const VolumeIcon = muted ? VolumeX : volume < 0.5 ? Volume1 : Volume2;
  const now = tr.playing ? tr.timeMs() : tr.playheadMs;
  return (
    <div className={`player-full${visible ? '' : ' hidden'}`} data-shown={visible ? '' : undefined}>
      <input type="range" className="player-seek" aria-label={t('player.seek')} min={0} max={Math.max(1, Math.round(tr.lengthMs))}
        value={Math.round(now)} onChange={(e) => tr.scrubPreview(Number(e.target.value))}
        onPointerUp={(e) => tr.scrubCommit(Number((e.target as HTMLInputElement).value))} />
      <div className="player-full-row">
        <button type="button" aria-label={t(tr.playing ? 'player.pauseK' : 'player.playK')} title={t(tr.playing ? 'player.pauseK' : 'player.playK')} onClick={() => tr.togglePlay()}>
          {tr.playing ? <Pause size={16} aria-hidden="true" /> : <Play size={16} aria-hidden="true" />}
        </button>
        <span className="player-volume">
          <button type="button" aria-label={t(muted ? 'player.unmute' : 'player.mute')} title={t(muted ? 'player.unmute' : 'player.mute')}
            onClick={() => { c?.setMuted?.(!c.muted); redraw((n) => n + 1); }}>
            <VolumeIcon size={16} aria-hidden="true" />
          </button>
          <input type="range" aria-label={t('player.volume')} min={0} max={100} value={Math.round((c?.muted ? 0 : volume) * 100)}
            onChange={(e) => { c?.setVolume?.(Number(e.target.value) / 100); redraw((n) => n + 1); }} />
        </span>
        <span className="player-full-time">{minSec(now)} / {minSec(tr.lengthMs)}</span>
        <span className="grow" />
        <span className="player-menu-anchor">
          <button type="button" aria-label={t('player.settings')} title={t('player.settings')} onClick={() => setSettings(settings === 'closed' ? 'main' : 'closed')}>
            <Settings size={16} aria-hidden="true" />
          </button>
          {settings === 'main' ? (
            <div className="player-menu">
              <button type="button" onClick={() => setSettings('rates')}>{t('player.playbackSpeed')} · {tr.rate === 1 ? t('player.normal') : rateText(tr.rate)}</button>
            </div>
          ) : settings === 'rates' ? (
            <div className="player-menu">
              {PLAY_RATES.map((r) => (
                <button type="button" key={r} aria-pressed={r === tr.rate} onClick={() => { tr.setRate(r); setSettings('closed'); }}>
                  {r === tr.rate ? '✓ ' : ''}{r === 1 ? t('player.normal') : rateText(r)}
                </button>
              ))}
            </div>
          ) : null}
        </span>
        <button type="button" aria-label={t('player.exitFullScreen')} title={t('player.exitFullScreen')} onClick={onExit}>
          <Minimize size={16} aria-hidden="true" />
        </button>
      </div>
    </div>
  );
}

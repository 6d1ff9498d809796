// The controls over the picture while the viewer is full screen: the seek bar, play/pause, the
// volume, the time, the subtitles switch, the settings menu with the playback speed and the exit,
// their keys (k, m, c, f), and the picture itself, a click on which toggles play. They show on a
// pointer move or press and hide 2.5 s after the last one while playing.
//
//   {full ? <FullScreenControls tr={tr} clock={clock} subtitles={has ? [on, setOn] : null} onExit={leave} /> : null}

import { useEffect, useRef, useState, useSyncExternalStore } from 'react';
import { Captions, Minimize, Pause, Play, Settings, Volume1, Volume2, VolumeX } from 'lucide-react';
import { useWords } from '../../lib/prefs';
import { PLAY_RATES } from '../preview/playline';
import type { Clock, Transport } from './transport';
import { minSec } from './barTime';

const HIDE_MS = 2500;
/** The volume slider's track, and the room at each of its ends that still belongs to it. */
const VOLUME_TRACK_PX = 52;
const VOLUME_ROOM_PX = 7;

const rateText = (r: number) => `${r}×`;
const clamp01 = (v: number) => Math.min(1, Math.max(0, v));

/** A press and drag on a bar: `at` reads the value under the pointer, `preview` follows the press
 *  and each move, `commit` takes the release's value, or the last one seen when the drag is
 *  cancelled (the system took the pointer away). */
function useDrag(at: (clientX: number) => number, preview: (v: number) => void, commit: (v: number) => void) {
  const last = useRef<number | null>(null);
  const [dragging, setDragging] = useState(false);
  const end = (v: number | null) => {
    if (last.current === null) return;
    last.current = null;
    setDragging(false);
    if (v !== null) commit(v);
  };
  return {
    dragging,
    handlers: {
      onPointerDown: (e: React.PointerEvent<HTMLElement>) => {
        if (e.button !== 0) return;
        e.preventDefault();
        e.currentTarget.focus();
        e.currentTarget.setPointerCapture?.(e.pointerId);
        last.current = at(e.clientX);
        setDragging(true);
        preview(last.current);
      },
      onPointerMove: (e: React.PointerEvent<HTMLElement>) => {
        if (last.current === null) return;
        last.current = at(e.clientX);
        preview(last.current);
      },
      onPointerUp: (e: React.PointerEvent<HTMLElement>) => end(last.current === null ? null : at(e.clientX)),
      onPointerCancel: () => end(last.current),
      onLostPointerCapture: () => end(last.current),
    },
  };
}

/** The film's position as a bar: red for the part played, thicker with a handle under the pointer
 *  or while dragged, the time under the pointer above it. */
function SeekBar({ tr, nowMs }: { tr: Transport; nowMs: number }) {
  const t = useWords();
  const bar = useRef<HTMLDivElement>(null);
  const [hover, setHover] = useState<{ x: number; ms: number } | null>(null);
  const len = tr.lengthMs;
  const at = (clientX: number) => {
    const r = bar.current!.getBoundingClientRect();
    return r.width > 0 ? clamp01((clientX - r.left) / r.width) * len : 0;
  };
  const { dragging, handlers } = useDrag(at, (ms) => tr.scrubPreview(ms), (ms) => tr.scrubCommit(ms));
  const point = (e: React.PointerEvent<HTMLElement>) => {
    const r = bar.current!.getBoundingClientRect();
    setHover({ x: Math.min(r.width, Math.max(0, e.clientX - r.left)), ms: at(e.clientX) });
  };
  const key = (e: React.KeyboardEvent) => {
    if (e.ctrlKey || e.altKey || e.metaKey) return;
    const by = e.shiftKey ? 10 : 1;
    if (e.key === 'ArrowLeft' || e.key === 'ArrowRight') tr.step(e.key === 'ArrowLeft' ? -by : by);
    else if (e.key === 'Home') tr.seekPaused(0);
    else if (e.key === 'End') tr.seekPaused(len);
    else return;
    e.preventDefault();
    e.stopPropagation();
  };
  const share = len > 0 ? clamp01(nowMs / len) * 100 : 0;
  return (
    <div ref={bar} className="player-seek" role="slider" tabIndex={0} aria-label={t('player.seek')}
      aria-valuemin={0} aria-valuemax={Math.round(len)} aria-valuenow={Math.round(nowMs)} aria-valuetext={`${minSec(nowMs)} / ${minSec(len)}`}
      data-active={hover || dragging ? '' : undefined} data-dragging={dragging ? '' : undefined}
      {...handlers}
      onPointerMove={(e) => { point(e); handlers.onPointerMove(e); }}
      onPointerLeave={() => setHover(null)} onKeyDown={key}>
      <div className="player-seek-track"><div className="player-seek-played" style={{ width: `${share}%` }} /></div>
      <div className="player-seek-handle" style={{ left: `${share}%` }} />
      {hover ? <span className="player-seek-tip" data-seek-tip="" style={{ left: hover.x }}>{minSec(hover.ms)}</span> : null}
    </div>
  );
}

/** The mute button and, while the pointer is over them, the volume slider sliding out beside it. */
function Volume({ clock, redraw }: { clock: () => Clock | null; redraw: () => void }) {
  const t = useWords();
  const track = useRef<HTMLDivElement>(null);
  const c = clock();
  const volume = c?.volume ?? 1;
  const silent = Boolean(c?.muted) || volume === 0;
  const Icon = silent ? VolumeX : volume < 0.5 ? Volume1 : Volume2;
  const set = (v: number) => {
    const k = clock();
    k?.setVolume?.(v);
    // A volume chosen while muted is meant to be heard.
    if (k?.muted && v > 0) k.setMuted?.(false);
    redraw();
  };
  const at = (clientX: number) => {
    const r = track.current!.getBoundingClientRect();
    return clamp01((clientX - r.left) / VOLUME_TRACK_PX);
  };
  const { dragging, handlers } = useDrag(at, set, set);
  const shown = c?.muted ? 0 : volume;
  const key = (e: React.KeyboardEvent) => {
    if (e.key !== 'ArrowLeft' && e.key !== 'ArrowRight') return;
    e.preventDefault();
    e.stopPropagation();
    set(clamp01(shown + (e.key === 'ArrowLeft' ? -0.1 : 0.1)));
  };
  return (
    <span className="player-volume" data-dragging={dragging ? '' : undefined}>
      <button type="button" aria-label={t(silent ? 'player.unmute' : 'player.mute')} title={t(silent ? 'player.unmute' : 'player.mute')}
        onClick={() => { c?.setMuted?.(!c.muted); redraw(); }}>
        <Icon size={16} aria-hidden="true" />
      </button>
      <span className="player-volume-slide">
        <div className="player-volume-slider" role="slider" tabIndex={0} aria-label={t('player.volume')}
          aria-valuemin={0} aria-valuemax={100} aria-valuenow={Math.round(shown * 100)}
          style={{ padding: `0 ${VOLUME_ROOM_PX}px` }} {...handlers} onKeyDown={key}>
          <div ref={track} className="player-volume-track" style={{ width: VOLUME_TRACK_PX }}>
            <div className="player-volume-level" style={{ width: `${shown * 100}%` }} />
          </div>
        </div>
      </span>
    </span>
  );
}

/** The settings button and its menu: "Playback speed" with the current rate, then the rates. */
function SettingsMenu({ tr, page, setPage }: { tr: Transport; page: 'closed' | 'main' | 'rates'; setPage: (p: 'closed' | 'main' | 'rates') => void }) {
  const t = useWords();
  const name = (r: number) => (r === 1 ? t('player.normal') : rateText(r));
  return (
    <span className="player-menu-anchor" data-full-settings="">
      <button type="button" aria-label={t('player.settings')} title={t('player.settings')} aria-expanded={page !== 'closed'}
        onClick={() => setPage(page === 'closed' ? 'main' : 'closed')}>
        <Settings size={16} aria-hidden="true" />
      </button>
      {page === 'main' ? (
        <div className="player-menu player-full-menu" role="menu" aria-label={t('player.settings')}>
          <button type="button" role="menuitem" onClick={() => setPage('rates')}>
            <span>{t('player.playbackSpeed')}</span><span className="muted">{name(tr.rate)}</span>
          </button>
        </div>
      ) : page === 'rates' ? (
        <div className="player-menu player-full-menu" role="menu" aria-label={t('player.playbackSpeed')}>
          {PLAY_RATES.map((r) => (
            <button type="button" role="menuitemradio" key={r} aria-checked={r === tr.rate} onClick={() => { tr.setRate(r); setPage('closed'); }}>
              <span className="player-tick" aria-hidden="true">{r === tr.rate ? '✓' : ''}</span><span>{name(r)}</span>
            </button>
          ))}
        </div>
      ) : null}
    </span>
  );
}

/** Draws again on every animation frame while the transport plays, so the bar and time follow. */
function useFrames(tr: Transport) {
  const [, draw] = useState(0);
  useEffect(() => {
    if (!tr.playing) return;
    let raf = 0;
    const on = () => { draw((n) => n + 1); raf = requestAnimationFrame(on); };
    raf = requestAnimationFrame(on);
    return () => cancelAnimationFrame(raf);
  }, [tr, tr.playing]);
}

export function FullScreenControls({ tr, clock, subtitles, onExit }: {
  tr: Transport; clock: () => Clock | null;
  /** Whether the film's subtitles show, and its change; null when the film has none. */
  subtitles: [boolean, (on: boolean) => void] | null;
  onExit: () => void;
}) {
  const t = useWords();
  useSyncExternalStore(tr.subscribe, tr.snapshot);
  useFrames(tr);
  const [shown, setShown] = useState(true);
  const [settings, setSettings] = useState<'closed' | 'main' | 'rates'>('closed');
  const [, redrawn] = useState(0);
  const redraw = () => redrawn((n) => n + 1);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const menuOpen = useRef(false);
  menuOpen.current = settings !== 'closed';
  // The press that closed the settings menu is not also a click on the picture.
  const closedByPress = useRef(false);
  // The page draws these anew each time; the keys and timers set up once read the latest.
  const latest = useRef({ subtitles, clock, onExit });
  latest.current = { subtitles, clock, onExit };
  useEffect(() => {
    const wake = () => {
      setShown(true);
      if (timer.current) clearTimeout(timer.current);
      timer.current = setTimeout(() => setShown(false), HIDE_MS);
    };
    const press = (e: PointerEvent) => {
      wake();
      const inMenu = (e.target as Element | null)?.closest?.('[data-full-settings]');
      closedByPress.current = menuOpen.current && !inMenu;
      if (closedByPress.current) setSettings('closed');
    };
    const key = (e: KeyboardEvent) => {
      if (e.ctrlKey || e.altKey || e.metaKey) return;
      const el = e.target as HTMLElement | null;
      if (el?.closest?.('input, textarea, select, [contenteditable=""], [contenteditable="true"]')) return;
      const k = e.key.toLowerCase();
      if (!['k', 'm', 'c', 'f'].includes(k) || (k === 'c' && !latest.current.subtitles)) return;
      e.preventDefault();
      e.stopImmediatePropagation();
      wake();
      if (e.repeat) return;
      if (k === 'k') tr.togglePlay();
      else if (k === 'm') { const c = latest.current.clock(); c?.setMuted?.(!c.muted); redrawn((n) => n + 1); }
      else if (k === 'c') { const s = latest.current.subtitles; s?.[1](!s[0]); }
      else latest.current.onExit();
    };
    window.addEventListener('pointermove', wake);
    window.addEventListener('pointerdown', press, true);
    window.addEventListener('keydown', key, true);
    wake();
    return () => {
      window.removeEventListener('pointermove', wake);
      window.removeEventListener('pointerdown', press, true);
      window.removeEventListener('keydown', key, true);
      if (timer.current) clearTimeout(timer.current);
    };
  }, [tr]);
  const visible = shown || !tr.playing || settings !== 'closed';
  const now = tr.playing ? tr.timeMs() : tr.playheadMs;
  const subsOn = subtitles?.[0] ?? false;
  return (
    <>
      <div className="player-full-picture" data-full-picture="" aria-hidden="true"
        onClick={() => { if (closedByPress.current) closedByPress.current = false; else tr.togglePlay(); }} />
      <div className={`player-full${visible ? '' : ' hidden'}`} data-shown={visible ? '' : undefined}
        data-subtitles={subtitles ? (subsOn ? 'on' : 'off') : undefined}>
        <SeekBar tr={tr} nowMs={now} />
        <div className="player-full-row">
          <button type="button" aria-label={t(tr.playing ? 'player.pauseK' : 'player.playK')} title={t(tr.playing ? 'player.pauseK' : 'player.playK')} onClick={() => tr.togglePlay()}>
            {tr.playing ? <Pause size={16} aria-hidden="true" /> : <Play size={16} aria-hidden="true" />}
          </button>
          <Volume clock={clock} redraw={redraw} />
          <span className="player-full-time">{minSec(now)} / {minSec(tr.lengthMs)}</span>
          <span className="grow" />
          {subtitles ? (
            <button type="button" className={`player-subtitles${subsOn ? ' on' : ''}`} aria-pressed={subsOn} aria-label={t('player.subtitles')} title={t('player.subtitles')}
              onClick={() => subtitles[1](!subsOn)}>
              <Captions size={16} aria-hidden="true" />
            </button>
          ) : null}
          <SettingsMenu tr={tr} page={settings} setPage={setSettings} />
          <button type="button" aria-label={t('player.exitFullScreen')} title={t('player.exitFullScreen')} onClick={onExit}>
            <Minimize size={16} aria-hidden="true" />
          </button>
        </div>
      </div>
    </>
  );
}

// A saved version shown over the viewer in place of the project's film: the studio's copy of that
// version played by the film page itself, with a play button, a position bar, the files the copy
// lacks, and the way back to the current film (its button or Escape).
//
//   {feed.previewing ? <VersionPreviewView shown={feed.previewing} label="v2" fps={30} onBack={() => feed.endPreview()} /> : null}
import { useEffect, useRef, useState } from 'react';
import { ArrowLeft, Pause, Play } from 'lucide-react';
import { useWords } from '../../lib/prefs';
import { format } from '../../lib/words';
import { fittedRect } from '../preview/layout';
import { Preview, type PreviewHandle } from '../preview/Preview';
import type { Sound } from '../preview/sound';
import { useSoundEngine } from '../preview/useSoundEngine';
import { timecode } from '../timeline/scale';
import { useBoxSize } from '../shell/sizes';
import type { VersionPreview } from '../page/versions';

/** How often the position shown follows the play clock while playing. */
const POSITION_MS = 200;

export function VersionPreviewView({ shown, label, fps, fallbackStage, onBack }: {
  shown: VersionPreview; label: string; fps: number; fallbackStage: { w: number; h: number }; onBack: () => void;
}) {
  const t = useWords();
  const preview = useRef<PreviewHandle | null>(null);
  const engine = useSoundEngine(preview);
  const [areaRef, area] = useBoxSize<HTMLDivElement>();
  const [duration, setDuration] = useState(0);
  const [now, setNow] = useState(0);
  const [playing, setPlaying] = useState(false);
  const w = Number(shown.doc?.stage?.w), h = Number(shown.doc?.stage?.h);
  const stage = w > 0 && h > 0 ? { w, h } : fallbackStage;
  const fit = fittedRect(stage, area.w, area.h);

  useEffect(() => engine.onPlaying(setPlaying), [engine]);
  useEffect(() => {
    if (!playing) return;
    const timer = setInterval(() => setNow(engine.time), POSITION_MS);
    return () => clearInterval(timer);
  }, [engine, playing]);
  useEffect(() => {
    const key = (e: KeyboardEvent) => {
      if (e.key !== 'Escape' || e.defaultPrevented) return;
      if ((e.target as HTMLElement | null)?.closest?.('input, textarea, [role="dialog"], [role="alertdialog"], [role="menu"]')) return;
      onBack();
    };
    window.addEventListener('keydown', key);
    return () => window.removeEventListener('keydown', key);
  }, [onBack]);

  const seek = (s: number) => {
    engine.seek(s);
    setNow(engine.time);
  };
  return (
    <div className="version-view" data-version-preview={shown.commit} data-duration={duration}>
      <div className="version-view-head">
        {/* First, where the versions panel never covers it. */}
        <button type="button" onClick={onBack}><ArrowLeft size={14} aria-hidden="true" />{t('versions.backToFilm')}</button>
        <strong className="grow">{format(t('versions.previewing'), { name: label })}</strong>
      </div>
      {shown.missing.length > 0 ? <div className="version-view-note">{format(t('versions.previewMissing'), { n: shown.missing.length })}</div> : null}
      <div className="version-view-area" ref={areaRef}>
        {area.w > 0 && shown.folder ? (
          <div className="version-view-picture" style={{ left: fit.x, top: fit.y, width: fit.w, height: fit.h }}>
            <Preview ref={preview} folder={shown.folder} stage={stage} time={() => engine.time} fps={fps}
              onInfo={(facts) => {
                setDuration(facts.duration);
                engine.load(new URL(shown.folder, location.href).origin, facts.sounds as Sound[], facts.duration);
              }} />
          </div>
        ) : null}
      </div>
      <div className="version-view-bar">
        <button type="button" aria-label={t(playing ? 'versions.pause' : 'versions.play')} onClick={() => (playing ? engine.pause() : engine.play())}>
          {playing ? <Pause size={14} aria-hidden="true" /> : <Play size={14} aria-hidden="true" />}
        </button>
        <input type="range" min={0} max={duration || 0} step={0.01} value={Math.min(now, duration)} aria-label={t('versions.position')}
          onChange={(e) => seek(Number(e.target.value))} />
        <span>{timecode(now * 1000, fps)} / {timecode(duration * 1000, fps)}</span>
      </div>
    </div>
  );
}

// The rest of the subtitle style in the subtitles panel, each written to the project's style file as
// it changes (and remembered for the next new project): the size (percent of the frame's short edge,
// with the small, medium and large presets as ticks), the place of the line nearest the frame's edge
// (across and down, in percent of the frame), the word being said lit up (karaoke: its colour, a box
// behind it, or a colour and a little growth) and the fade of each line in and out.
import { useState } from 'react';
import {
  FILM_SUBTITLE_KARAOKE_DEFAULT, FILM_SUBTITLE_KARAOKE_MODES, FILM_SUBTITLE_SIZE_PCT, FILM_SUBTITLE_SIZE_PCT_MAX,
  FILM_SUBTITLE_SIZE_PCT_MIN, parseFilmSubtitleStyle,
} from '@film-subtitle';
import { useWords } from '../../lib/prefs';
import { format, sentKey } from '../../lib/words';
import type { FilmCaptions } from './captions';

const clamp = (x: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, x));

export function SubtitleStyle({ captions, onProblem }: { captions: FilmCaptions; onProblem: (text: string) => void }) {
  const t = useWords();
  const style = parseFilmSubtitleStyle(captions.style ?? {});
  const write = (change: (s: Record<string, unknown>) => Record<string, unknown>) =>
    void captions.setStyle(change).catch((e) => onProblem(e instanceof Error ? e.message : String(e)));
  const setSize = (v: number) => {
    if (!Number.isFinite(v)) return;
    const sizePct = Math.round(clamp(v, FILM_SUBTITLE_SIZE_PCT_MIN, FILM_SUBTITLE_SIZE_PCT_MAX) * 10) / 10;
    write((s) => ({ ...s, font: { ...(s.font as object | undefined), sizePct } }));
  };
  // A field left empty while typing writes nothing.
  const setPos = (axis: 'x' | 'y', text: string) => {
    const v = Number(text);
    if (text.trim() === '' || !Number.isFinite(v)) return;
    const pos = { ...style.pos, [axis]: Math.round(clamp(v, 0, 100) * 10) / 1000 };
    write((s) => ({ ...s, pos }));
  };
  const karaoke = style.karaoke;
  const setKaraoke = (mode: string, color = karaoke?.color ?? FILM_SUBTITLE_KARAOKE_DEFAULT.color) =>
    write((s) => ({ ...s, karaoke: mode ? { mode, color } : null }));
  const pct = (x: number) => String(Math.round(x * 1000) / 10);
  return (
    <div className="subtitle-style">
      <label className="subtitle-field">
        <span>{t('captions.size')}</span>
        <input type="range" min={FILM_SUBTITLE_SIZE_PCT_MIN} max={FILM_SUBTITLE_SIZE_PCT_MAX} step={0.1} list="subtitle-size-ticks"
          value={style.font.sizePct} aria-label={t('captions.size')} onChange={(e) => setSize(Number(e.target.value))} />
        <output>{format(t('captions.sizeValue'), { n: style.font.sizePct.toFixed(1) })}</output>
        <datalist id="subtitle-size-ticks">
          {Object.values(FILM_SUBTITLE_SIZE_PCT).map((v) => <option key={v} value={v} />)}
        </datalist>
      </label>
      <div className="subtitle-field" role="group" aria-label={t('captions.position')} title={t('captions.dragHint')}>
        <span>{t('captions.position')}</span>
        <span className="subtitle-place">
          <PercentField label={t('captions.across')} value={pct(style.pos.x)} onText={(v) => setPos('x', v)} />
          <PercentField label={t('captions.down')} value={pct(style.pos.y)} onText={(v) => setPos('y', v)} />
        </span>
      </div>
      <label className="subtitle-field">
        <span>{t('captions.karaoke')}</span>
        <select value={karaoke?.mode ?? ''} aria-label={t('captions.karaoke')} onChange={(e) => setKaraoke(e.target.value)}>
          <option value="">{t('captions.karaokeOff')}</option>
          {FILM_SUBTITLE_KARAOKE_MODES.map((m) => <option key={m} value={m}>{t(sentKey(`captions.karaokeModes.${m}`))}</option>)}
        </select>
        {karaoke && /^#[0-9a-f]{6}$/i.test(karaoke.color) ? (
          <input type="color" className="subtitle-color" value={karaoke.color} aria-label={t('captions.karaokeColor')}
            title={t('captions.karaokeColor')} onChange={(e) => setKaraoke(karaoke.mode, e.target.value)} />
        ) : null}
      </label>
      <label className="subtitle-field">
        <span>{t('captions.fade')}</span>
        <input type="range" min={0} max={1000} step={50} value={style.fadeMs} aria-label={t('captions.fade')}
          onChange={(e) => write((s) => ({ ...s, fadeMs: clamp(Number(e.target.value) || 0, 0, 1000) }))} />
        <output>{style.fadeMs > 0 ? format(t('captions.fadeValue'), { ms: style.fadeMs }) : t('captions.karaokeOff')}</output>
      </label>
    </div>
  );
}

/** A percent field that can be emptied while typing: what it shows is the person's text until it
 *  loses focus, the stored value after. */
function PercentField({ label, value, onText }: { label: string; value: string; onText: (text: string) => void }) {
  const [draft, setDraft] = useState<string | null>(null);
  return (
    <label className="subtitle-number">{label}
      <input type="number" min={0} max={100} step={1} value={draft ?? value} aria-label={label}
        onChange={(e) => { setDraft(e.target.value); onText(e.target.value); }} onBlur={() => setDraft(null)} />%
    </label>
  );
}

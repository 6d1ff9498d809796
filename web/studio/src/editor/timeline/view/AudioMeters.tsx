// The audio meters beside the timeline: a 44 px column with the left and right levels on a −60 to
// 0 dBFS scale (faint peak, solid RMS, a peak-hold mark), a clip lamp per channel that a click
// resets, and the loudest held peak at the top, refreshed every 250 ms while playing.
//
//   <AudioMeters levels={() => engine.levels()} playing={() => engine.playing} words={t} />

import { useEffect, useRef, useState } from 'react';
import { FLOOR_DB, freshMeter, meterColour, meterStep, peakText, type Meter } from '../meters';
import type { Words, WordsIn } from '../../../lib/words';

type Props = { levels: () => { left: Float32Array; right: Float32Array } | null; playing: () => boolean; words: Words };

const COLOURS = { green: '#3fbf6f', yellow: '#e8c547', red: '#e5484d' };
const BAR_W = 8;

export function AudioMeters({ levels, playing, words: t }: Props) {
  const canvas = useRef<HTMLCanvasElement>(null);
  const meters = useRef<[Meter, Meter]>([freshMeter(), freshMeter()]);
  const [readout, setReadout] = useState(FLOOR_DB);
  const [lamps, setLamps] = useState<[boolean, boolean]>([false, false]);
  const source = useRef({ levels, playing });
  source.current = { levels, playing };
  useEffect(() => {
    let frame = 0;
    let last = performance.now();
    let shown = 0;
    const tick = (now: number) => {
      const dt = Math.min(250, now - last);
      last = now;
      const on = source.current.playing();
      const got = on ? source.current.levels() : null;
      const [l, r] = meters.current;
      meters.current = [meterStep(l, got?.left ?? null, dt, on, now), meterStep(r, got?.right ?? null, dt, on, now)];
      draw(canvas.current, meters.current);
      const lit: [boolean, boolean] = [meters.current[0].clipped, meters.current[1].clipped];
      setLamps((was) => (was[0] === lit[0] && was[1] === lit[1] ? was : lit));
      if (on && now - shown >= 250) { shown = now; setReadout(Math.max(meters.current[0].held, meters.current[1].held)); }
      frame = requestAnimationFrame(tick);
    };
    frame = requestAnimationFrame(tick);
    return () => cancelAnimationFrame(frame);
  }, []);
  const reset = (i: 0 | 1) => {
    meters.current[i] = { ...meters.current[i], clipped: false };
    setLamps((was) => (i === 0 ? [false, was[1]] : [was[0], false]));
  };
  const w = (k: WordsIn<'timeline.tools'>) => t(`timeline.tools.${k}`);
  return (
    <div className="audio-meters" title={w('meters')} role="group" aria-label={w('meters')}>
      <span className={`audio-meters-readout${readout > -0.05 ? ' hot' : ''}`} title={w('loudestPeak')} data-peak={readout.toFixed(1)}>{peakText(readout)}</span>
      <span className="audio-meters-lamps">
        {([0, 1] as const).map((i) => (
          <button key={i} type="button" className={`clip-lamp${lamps[i] ? ' on' : ''}`} data-clipped={lamps[i] ? '' : undefined}
            title={w('clipped')} aria-label={w('clipped')} onClick={() => reset(i)} />
        ))}
      </span>
      <canvas ref={canvas} className="audio-meters-bars" width={44} height={120} />
    </div>
  );
}

/** The two bars and their scale: a tick every 6 dB, a label every 12 dB. */
function draw(c: HTMLCanvasElement | null, m: [Meter, Meter]) {
  const g = c?.getContext('2d');
  if (!c || !g) return;
  const h = c.clientHeight || c.height;
  if (c.height !== h) c.height = h;
  const y = (db: number) => Math.round(((0 - Math.max(FLOOR_DB, db)) / -FLOOR_DB) * (h - 4)) + 2;
  g.clearRect(0, 0, c.width, c.height);
  g.fillStyle = 'rgba(127,127,127,.6)';
  g.font = '8px sans-serif';
  for (let db = 0; db >= FLOOR_DB; db -= 6) {
    g.fillRect(2 * BAR_W + 6, y(db), 3, 1);
    if (db % 12 === 0) g.fillText(String(-db), 2 * BAR_W + 11, y(db) + 3);
  }
  m.forEach((ch, i) => {
    const x = 2 + i * (BAR_W + 2);
    g.globalAlpha = 0.35;
    g.fillStyle = COLOURS[meterColour(ch.peak)];
    g.fillRect(x, y(ch.peak), BAR_W, h - 2 - y(ch.peak));
    g.globalAlpha = 1;
    g.fillStyle = COLOURS[meterColour(ch.rms)];
    g.fillRect(x, y(ch.rms), BAR_W, h - 2 - y(ch.rms));
    if (ch.held > FLOOR_DB) { g.fillStyle = COLOURS[meterColour(ch.held)]; g.fillRect(x, y(ch.held), BAR_W, 2); }
  });
  c.dataset.levels = `${m[0].peak.toFixed(1)} ${m[1].peak.toFixed(1)}`;
}
